// Starting programs from an argument vector with posix_spawn (no shell), no descriptor of the
// caller inherited, default signal handling. SpawnDetached starts a program the caller does not
// wait for (streams on /dev/null, reaped later by ReapDetachedChildren); RunCaptured starts one
// and waits for it: input through a pipe, output and errors captured within limits, a time-out
// that kills the program's whole process group. Any thread may call any of them; the list of
// detached children is shared by the process, a captured run keeps all its state to itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tw::platform::spawn {

// Starts argv[0] with argv: a name with a "/" is used as it stands, one without is searched
// on PATH. 0 (pid set) or the errno value of the failure (ENOENT, EACCES, ENOEXEC, EINVAL for
// an empty vector); the children that have ended meanwhile are reaped first.
int SpawnDetached(const std::vector<std::string>& argv, pid_t& pid);
// The same with input on the program's standard input through a pipe, which is closed once
// the input is written: a program that reads it to its end sees the whole text. The write
// waits at most inputTimeout for the program to take it (a program that ends or closes its
// input first just gets less); a text of at most 64 KiB never waits.
int SpawnDetached(const std::vector<std::string>& argv, pid_t& pid, const std::string& input,
                  std::chrono::milliseconds inputTimeout = std::chrono::milliseconds(10000));

// Reaps that child of SpawnDetached if it has ended, without waiting: true when it has ended
// (or is no child of SpawnDetached), false while it runs.
bool ReapDetachedChild(pid_t pid);

// Reaps every child of SpawnDetached that has ended, without waiting; returns how many still
// run. It waits for those children by their ids only, so it never takes a child of RunCaptured.
int ReapDetachedChildren();

// The interpreter line of a script ("#!" then the interpreter's path and at most one
// argument, as the kernel reads it): out gets the path and the argument. false when the file
// cannot be read or does not begin with one.
bool ReadInterpreterLine(const std::string& path, std::vector<std::string>& out);

// The program a name stands for, as a start would find it: a name with a "/" when it is an
// executable file, one without the first executable file of that name on the caller's PATH.
// "" when there is none.
std::string FindProgram(const std::string& name);

// What RunCaptured starts and how long it lets it run.
struct RunRequest {
    // argv[0] is the program: a name with a "/" is used as it stands (a relative one from
    // WorkingFolder, when given), one without is searched on the caller's PATH (not on a PATH
    // given in Environment).
    std::vector<std::string> Argv;
    // Added to the caller's environment, or replacing a variable of the same name there (a
    // later one of the same name wins). The caller's is read as it stands, as getenv reads it.
    std::vector<std::pair<std::string, std::string>> Environment;
    // The program's working folder; empty: the caller's.
    std::string WorkingFolder;
    // Written to the program's standard input, which is then closed (an empty string: closed at
    // once). A program that does not read it all is not waited for on its account.
    std::string Input;
    // The most bytes of standard output and of standard error kept, each apart; what passes
    // the limit is read and dropped, so the program never blocks on a full pipe.
    size_t OutputLimit = 64 * 1024;
    size_t ErrorLimit = 64 * 1024;
    // From the start: then the program's process group gets SIGTERM, and SIGKILL after
    // KillGrace. 0 or less: no limit.
    std::chrono::milliseconds Timeout{30000};
    std::chrono::milliseconds KillGrace{500};
    // Asked at least every StopPoll while the program runs (empty: never); true ends the run
    // as the time-out does.
    std::function<bool()> StopRequested;
    std::chrono::milliseconds StopPoll{100};
};

enum class RunFailure {
    None,           // the program started (whatever became of it)
    Request,        // EINVAL: an empty vector or program name, a variable name empty or with "="
    WorkingFolder,  // the folder cannot be used (ENOENT, ENOTDIR, EACCES)
    Resources,      // no pipes (EMFILE, ENFILE)
    Program,        // posix_spawn refused the program (ENOENT, EACCES, ENOEXEC, E2BIG, ...)
};

struct RunResult {
    RunFailure Failure = RunFailure::None;
    int StartError = 0;  // the errno value of the failure; 0 when the program started
    pid_t Pid = -1;      // the program's id, also that of its process group and session
    // How the program ended: by exit (ExitCode) or by a signal (Signal). Neither only when its
    // status was lost to a reaper elsewhere in the process (SIGCHLD ignored).
    bool Exited = false;
    int ExitCode = -1;
    int Signal = 0;
    // The time-out was reached and the process group was killed; the status above is still the
    // program's own (it may have ended before, leaving another member of its group to hold
    // the pipes).
    bool TimedOut = false;
    // The stop test asked for the end (TimedOut is set too).
    bool Stopped = false;
    std::string Output;      // standard output, at most OutputLimit bytes
    bool OutputCut = false;  // more was written and dropped
    std::string Error;       // standard error, at most ErrorLimit bytes
    bool ErrorCut = false;
    size_t InputWritten = 0;  // bytes of Input the pipe took before the program closed it
    std::chrono::milliseconds Elapsed{0};
};

// Runs the program and waits until it has ended and closed its standard output and error (or
// until the time-out and the kill), then reaps it: it waits for that child by its id only, so
// it neither takes a child of SpawnDetached nor can ReapDetachedChildren take its child. The
// program runs in a session and process group of its own, with a pipe on each standard stream,
// no other descriptor of the caller, an empty signal mask and every signal at its default.
// On a time-out the group is signalled while the program is not yet reaped, so the signal
// cannot reach a process that reused its id; a member that moved to a group of its own
// escapes. Members the program leaves running after it ended on its own are left alone, but a
// member that holds the output pipes keeps the run waiting until the time-out. The caller's
// SIGPIPE is never raised. Time is measured on the steady clock.
RunResult RunCaptured(const RunRequest& request);

}  // namespace tw::platform::spawn
