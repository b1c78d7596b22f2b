/*
 * Checks both ways of starting programs by running real ones, mostly shell scripts and small
 * system tools, and looking at what they leave behind: files, entries in /proc, exit statuses and
 * captured text. The fixture gives each test a fresh folder, and most tests walk a table of cases
 * whose name is traced on failure. Detached children report through a file that a polling helper
 * waits for, while captured runs report in their result. Signal dispositions, environment
 * variables and the list of detached children belong to the whole process, so a test that changes
 * a variable or a disposition puts it back or clears it at its end.
 */
#include "platform/spawn/Spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tw::platform::spawn {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened gives "", the same as an empty one. The zombie count leans on this,
// since a process can vanish between the listing of /proc and the reading of its stat file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The zombie children of this process, from /proc.
int CountZombieChildren() {
    int zombies = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = ReadAll(entry.path().string() + "/stat");
        // The stat line reads "pid (name) state parent ...", and the name may itself hold blanks
        // and brackets, so the search is for the last bracket. "42 (a) b) Z 7" leaves "Z 7" after
        // skipping the bracket and the blank. Entries of /proc that are not processes have no such
        // text and are passed over.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        std::string parent;
        fields >> state >> parent;
        if (state == "Z" && parent == self) ++zombies;
    }
    return zombies;
}

// Polls every 10 ms for about 10 s. The condition is tested before the clock, so one that already
// holds costs no sleep, and it is not called again once it has been true. That matters for
// conditions that reap a child, which can be done once only.
bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class SpawnTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string, and afterwards the
        // pattern holds the real path of the new folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-spawn-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_folder = pattern;
        // Records its arguments.
        m_recorder = m_folder + "/recorder";
        // The script writes to a temporary name and renames it, so once out.txt exists it is
        // whole. The unnamed stream closes at the end of the statement, which has to come before
        // the start: the kernel refuses to execute a file that is still open for writing.
        std::ofstream(m_recorder) << "#!/bin/sh\n"
                                  << "out=" << m_folder << "/out.txt\n"
                                  << "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done"
                                  << " > $out.tmp; mv $out.tmp $out\n";
        ::chmod(m_recorder.c_str(), 0755);
    }
    void TearDown() override {
        // Collects children that ended during the test so they do not count as zombies in a later
        // one. It does not wait, so a child that still runs stays on the list.
        ReapDetachedChildren();
        std::error_code ignored;
        // The form with an error code does not throw when something in the folder cannot be
        // removed.
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::string RunRecorder(const std::vector<std::string>& args) {
        // The result of an earlier run must go first, or the wait below would be satisfied by the
        // old file.
        std::filesystem::remove(m_folder + "/out.txt");
        std::vector<std::string> argv = {m_recorder};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = -1;
        EXPECT_EQ(0, SpawnDetached(argv, pid));
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(m_folder + "/out.txt"); }));
        return ReadAll(m_folder + "/out.txt");
    }

    std::string m_folder;
    std::string m_recorder;
};

TEST_F(SpawnTest, ArgumentsArriveUnchangedWithoutAShell) {
    // A shell in between would expand $HOME, split at the blank and the semicolon, and drop the
    // empty argument, which must show up here as "[]". Comparing the position with 0 means the
    // output begins with this text.
    const std::string out = RunRecorder({"two words", "\"quoted\"", "$HOME", "a;b|c", ""});
    EXPECT_EQ(0u, out.find("[two words]\n[\"quoted\"]\n[$HOME]\n[a;b|c]\n[]\n")) << out;
}

TEST_F(SpawnTest, ChildGetsNullStreamsNoDescriptorsAndDefaultSignals) {
    // A descriptor of the caller without close-on-exec must not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are replaced by the child's own streams, so a lower number would prove
    // nothing about inheritance.
    ASSERT_GE(leaked, 3);
    ::signal(SIGPIPE, SIG_IGN);
    const std::string probe = m_folder + "/probe";
    const std::string out = m_folder + "/probe.txt";
    // Everything is read before the shell redirects anything of its own.
    std::ofstream(probe) << "#!/bin/sh\n"
                         << "s0=$(readlink /proc/$$/fd/0); s1=$(readlink /proc/$$/fd/1)\n"
                         << "s2=$(readlink /proc/$$/fd/2)\n"
                         << "if [ -e /proc/$$/fd/" << leaked
                         << " ]; then l=leaked; else l=closed; fi\n"
                         << "i=$(grep SigIgn /proc/$$/status)\n"
                         << "printf '%s %s %s %s %s\\n' $s0 $s1 $s2 $l \"$i\" > " << out
                         << ".tmp; mv " << out << ".tmp " << out << "\n";
    ::chmod(probe.c_str(), 0755);
    pid_t pid = -1;
    // The start has to happen while the descriptor is open and SIGPIPE is ignored. Both are undone
    // only afterwards, since a child takes such state over when it is created.
    ASSERT_EQ(0, SpawnDetached({probe}, pid));
    ::close(leaked);
    ::signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }));
    const std::string text = ReadAll(out);
    EXPECT_EQ(0u, text.find("/dev/null /dev/null /dev/null closed SigIgn:")) << text;
    const size_t ignored = text.find("SigIgn:");
    ASSERT_NE(std::string::npos, ignored);
    // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGPIPE is 13 on Linux, so an
    // ignored one would show as 0x1000. The offset 7 skips "SigIgn:", and stoul passes over the
    // tab and stops at the line's end.
    const unsigned long mask = std::stoul(text.substr(ignored + 7), nullptr, 16);
    EXPECT_EQ(0u, mask & (1ul << (SIGPIPE - 1))) << "SIGPIPE ignored in the child";
}

TEST_F(SpawnTest, FailuresGiveTheirErrno) {
    const std::string plain = m_folder + "/plain.txt";
    std::ofstream(plain) << "not a program\n";
    ::chmod(plain.c_str(), 0644);
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int error;
    };
    const Case cases[] = {
        {"empty vector", {}, EINVAL},
        {"empty program", {""}, EINVAL},
        {"missing path", {m_folder + "/missing"}, ENOENT},
        {"not on PATH", {"tarrowind-no-such-program"}, ENOENT},
        {"not executable", {plain}, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 0 so that the -1 expected below must have been set by the failed call.
        pid_t pid = 0;
        EXPECT_EQ(c.error, SpawnDetached(c.argv, pid));
        EXPECT_EQ(-1, pid);
    }
    pid_t pid = 0;
    EXPECT_EQ(0, SpawnDetached({"true"}, pid)) << "a bare name is searched on PATH";
}

TEST_F(SpawnTest, FiftyRunsLeaveNoZombies) {
    for (int i = 0; i < 50; ++i) {
        pid_t pid = -1;
        ASSERT_EQ(0, SpawnDetached({"/bin/true"}, pid));
    }
    // A child that has ended stays a zombie until it is reaped, so the count in /proc makes sense
    // only after the list of detached children has run empty.
    EXPECT_TRUE(WaitFor([] { return ReapDetachedChildren() == 0; }));
    EXPECT_EQ(0, CountZombieChildren());
}

TEST_F(SpawnTest, DetachedInputArrivesWholeAndTheChildIsReapedByItsId) {
    // Larger than a pipe holds: the write waits for the child to read.
    std::string input(300000, 'x');
    input += "\nlast line with || and \\";
    pid_t pid = -1;
    // cat ends when it sees the end of its input, so this also shows that the pipe is closed after
    // the write. Were it left open, the child would never become reapable below.
    ASSERT_EQ(0, SpawnDetached({"/bin/sh", "-c", "cat > " + m_folder + "/in.txt"}, pid, input));
    // The file is read only after the child has been reaped, as cat may still be writing when the
    // start returns: the pipe can hold the tail of the input.
    EXPECT_TRUE(WaitFor([&] { return ReapDetachedChild(pid); }));
    EXPECT_EQ(ReadAll(m_folder + "/in.txt"), input);
    EXPECT_EQ(0, CountZombieChildren());
    // A child that never reads its input holds the caller no longer than the limit.
    ASSERT_EQ(0, SpawnDetached({"/bin/sleep", "30"}, pid, std::string(1 << 20, 'y'),
                               std::chrono::milliseconds(200)));
    // The time limit ends the write, not the program: the start still counts as a success and
    // sleep runs on, which is why the test has to kill it itself.
    EXPECT_FALSE(ReapDetachedChild(pid));
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return ReapDetachedChild(pid); }));
    // ReapDetachedChild also answers true for an id that is not on its list, so the count in /proc
    // is what shows that the child was really collected.
    EXPECT_EQ(0, CountZombieChildren());
}

TEST_F(SpawnTest, FindProgramLooksWhereAStartLooks) {
    struct Case {
        const char* name;
        std::string program;
        std::string found;
    };
    // The expected paths depend on the PATH set below: its first folder does not exist and must be
    // skipped, and /bin stands before /usr/bin, so "sh" gives /bin/sh even where both folders have
    // one.
    const Case cases[] = {
        {"a bare name is searched on PATH", "sh", "/bin/sh"},
        {"a path is taken as it stands", "/bin/sh", "/bin/sh"},
        {"a file that is no program", "/etc/passwd", ""},
        {"a folder", "/tmp", ""},
        {"a name found nowhere", "tw-no-such-program", ""},
        {"nothing", "", ""},
    };
    const char* saved = std::getenv("PATH");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string path = saved != nullptr ? saved : "";
    ::setenv("PATH", "/nonexistent:/bin:/usr/bin", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.found, FindProgram(c.program));
    }
    ::setenv("PATH", path.c_str(), 1);
}

TEST_F(SpawnTest, InterpreterLines) {
    struct Case {
        const char* name;
        std::string content;
        bool found;
        std::vector<std::string> expected;
    };
    // At most one argument follows the interpreter, so "-e -x" stays a single string, while blanks
    // around the path and at the end of the line, and a CR, are dropped.
    const Case cases[] = {
        {"interpreter only", "#!/bin/sh\necho\n", true, {"/bin/sh"}},
        {"with argument", "#! /usr/bin/env  python3 \n", true, {"/usr/bin/env", "python3"}},
        {"argument with blank kept whole", "#!/bin/sh -e -x\n", true, {"/bin/sh", "-e -x"}},
        {"CR LF line end", "#!/bin/bash\r\n", true, {"/bin/bash"}},
        {"no interpreter line", "echo hi\n", false, {}},
        {"relative interpreter", "#!sh\n", false, {"sh"}},
        {"empty line", "#!\n", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_folder + "/script";
        // The cases share one path, so the file is truncated each time. Binary mode keeps the CR
        // LF case as written.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        std::vector<std::string> out;
        EXPECT_EQ(c.found, ReadInterpreterLine(path, out));
        // On failure the vector's content is left unchecked, so the "sh" listed for the relative
        // interpreter is not compared.
        if (c.found) {
            EXPECT_EQ(c.expected, out);
        }
    }
    std::vector<std::string> out;
    EXPECT_FALSE(ReadInterpreterLine(m_folder + "/missing", out));
}

// Captured runs. Limits are generous (never reached) except where the case is a time-out.
RunRequest Request(std::vector<std::string> argv) {
    RunRequest request;
    request.Argv = std::move(argv);
    request.Timeout = 20s;
    return request;
}

std::vector<std::string> Shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

// The lines of text, without their ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A last line without a newline still counts, and empty text gives no lines: "7\n8" gives "7"
    // and "8".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(SpawnTest, RunInputComesBackThroughThePipe) {
    std::string binary;
    // As 7 and 256 share no factor, every run of 256 steps yields each byte value once (0, 7, 14,
    // ... and 3 at step 37), zero bytes and newlines included, so any handling as text or as a C
    // string would show.
    for (int i = 0; i < 1024 * 1024; ++i) binary.push_back(static_cast<char>(i * 7 % 256));
    struct Case {
        const char* name;
        std::string input;
    };
    const Case cases[] = {
        {"no input", ""},
        {"a password line", "s3cret pass\n"},
        {"a megabyte of every byte value", binary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // cat writes while it is still being fed, and a megabyte is more than the pipes hold by
        // default. The run must therefore drain the output while it writes the input, or both
        // sides would block until the time-out.
        RunRequest request = Request({"/bin/cat"});
        request.Input = c.input;
        // The default limit of 64 KiB would cut the megabyte case.
        request.OutputLimit = 2 * 1024 * 1024;
        const RunResult result = RunCaptured(request);
        EXPECT_EQ(RunFailure::None, result.Failure);
        EXPECT_EQ(0, result.StartError);
        EXPECT_GT(result.Pid, 0);
        EXPECT_TRUE(result.Exited);
        EXPECT_EQ(0, result.ExitCode);
        EXPECT_FALSE(result.TimedOut);
        EXPECT_EQ(c.input.size(), result.InputWritten);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not a megabyte of
        // bytes.
        EXPECT_TRUE(result.Output == c.input) << result.Output.size() << " bytes came back";
        EXPECT_FALSE(result.OutputCut);
        EXPECT_EQ("", result.Error);
    }
}

TEST_F(SpawnTest, RunCapsOutputAndErrorApart) {
    struct Case {
        const char* name;
        std::string script;
        size_t outputLimit;
        size_t errorLimit;
        std::string output;
        bool outputCut;
        std::string error;
        bool errorCut;
    };
    // The cut flag means that at least one byte was dropped, not that the limit was reached: five
    // bytes with a limit of 5 are not cut, while one byte with a limit of 0 is. In the case with
    // both streams, 12 bytes hold three times "out\n" and 8 bytes twice "err\n".
    const Case cases[] = {
        {"output far past its limit", "head -c 8388608 /dev/zero; printf e >&2", 1000, 1000,
         std::string(1000, '\0'), true, "e", false},
        {"error far past its limit", "printf o; head -c 8388608 /dev/zero >&2", 1000, 1000, "o",
         false, std::string(1000, '\0'), true},
        {"both at once, each its own limit",
         "yes out | head -c 4194304 & yes err | head -c 4194304 >&2; wait", 12, 8,
         "out\nout\nout\n", true, "err\nerr\n", true},
        {"exactly at the limit", "printf 12345; printf 678 >&2", 5, 3, "12345", false, "678",
         false},
        {"no room at all", "printf x; printf y >&2", 0, 0, "", true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRequest request = Request(Shell(c.script));
        request.OutputLimit = c.outputLimit;
        request.ErrorLimit = c.errorLimit;
        const RunResult result = RunCaptured(request);
        // If reading stopped at the limit, the writer would hang on a full pipe and the run would
        // last until its 20 s were over.
        EXPECT_FALSE(result.TimedOut) << "the child was blocked on a full pipe";
        EXPECT_TRUE(result.Exited);
        EXPECT_EQ(0, result.ExitCode);
        EXPECT_TRUE(result.Output == c.output) << result.Output.size() << " bytes of output";
        EXPECT_EQ(c.outputCut, result.OutputCut);
        EXPECT_TRUE(result.Error == c.error) << result.Error.size() << " bytes of error";
        EXPECT_EQ(c.errorCut, result.ErrorCut);
    }
}

TEST_F(SpawnTest, RunChildThatDoesNotReadItsInputDoesNotHoldTheParent) {
    // Far more than a pipe takes, so some of the input is still unwritten when the child stops
    // taking it.
    const std::string input(16 * 1024 * 1024, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::chrono::milliseconds timeout;
        bool timedOut;
    };
    // The pipe behaves differently in each case: it breaks because the program ended, it breaks
    // while the program runs on, or it fills up and stays open. Only the first may end the run
    // early; a closed input alone must not be taken for the end of the program.
    const Case cases[] = {
        {"ends without reading", Shell("exit 0"), 20000ms, false},
        {"closes its input and runs on", Shell("exec 0<&-; sleep 30"), 300ms, true},
        {"keeps its input open and never reads", {"/bin/sleep", "30"}, 300ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRequest request = Request(c.argv);
        request.Input = input;
        request.Timeout = c.timeout;
        const RunResult result = RunCaptured(request);
        EXPECT_EQ(c.timedOut, result.TimedOut);
        EXPECT_LT(result.InputWritten, input.size());
        if (c.timedOut) {
            // Only a lower bound is checked, since a loaded machine may take longer.
            EXPECT_GE(result.Elapsed, c.timeout);
            EXPECT_FALSE(result.Exited);
            EXPECT_EQ(SIGTERM, result.Signal);
        } else {
            EXPECT_TRUE(result.Exited);
            EXPECT_EQ(0, result.ExitCode);
        }
    }
}

// Orphans of a killed group go to the nearest subreaper: this test process while it is one, so
// that the test can reap each grandchild itself and see it killed, then find the group empty,
// without waiting on whatever reaps orphans on this machine.
class SubreaperScope {
public:
    // Whether it worked is kept, so that the destructor switches off only what was switched on
    // here and the test can stop early when it is not a subreaper.
    SubreaperScope() { m_set = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~SubreaperScope() {
        if (m_set) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    bool set() const { return m_set; }

private:
    bool m_set = false;
};

TEST_F(SpawnTest, RunTimeOutKillsTheWholeProcessGroup) {
    SubreaperScope subreaper;
    ASSERT_TRUE(subreaper.set());
    struct Case {
        const char* name;
        std::string script;  // prints the ids of the grandchildren it starts
        std::chrono::milliseconds grace;
        bool exited;
        int status;  // the child's exit code or signal
        int grandchildSignal;
    };
    // In the first case SIGTERM ends the shell and both sleeps, and the 10 s grace goes unused. In
    // the second the ignored SIGTERM is inherited by the sleeps, so all of them last until
    // SIGKILL, 300 + 200 ms after the start at the earliest. In the third the shell has exited
    // with 4 at once, but the sleep holds the output pipe, so the run still times out and keeps
    // the exit code.
    const Case cases[] = {
        {"a group that ends on SIGTERM", "sleep 30 & echo $!; sleep 30 & echo $!; wait", 10000ms,
         false, SIGTERM, SIGTERM},
        {"a group that ignores SIGTERM gets SIGKILL after the grace",
         "trap '' TERM; sleep 30 & echo $!; sleep 30 & echo $!; wait", 200ms, false, SIGKILL,
         SIGKILL},
        {"a child that ended, its grandchild holding the output", "sleep 30 & echo $!; exit 4",
         10000ms, true, 4, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRequest request = Request(Shell(c.script));
        request.Timeout = 300ms;
        request.KillGrace = c.grace;
        const RunResult result = RunCaptured(request);
        ASSERT_GT(result.Pid, 0);
        EXPECT_TRUE(result.TimedOut);
        EXPECT_EQ(c.exited, result.Exited);
        EXPECT_EQ(c.status, c.exited ? result.ExitCode : result.Signal);
        // Exit codes share this field, but the one exit code in the table is 4, so the value of
        // SIGKILL picks out the signal case alone.
        if (c.status == SIGKILL) {
            EXPECT_GE(result.Elapsed, 300ms + c.grace);
        }
        const std::vector<std::string> grandchildren = Lines(result.Output);
        // Without any ids the loop below would check nothing and the case would pass unnoticed.
        EXPECT_FALSE(grandchildren.empty());
        for (const std::string& line : grandchildren) {
            const pid_t grandchild = static_cast<pid_t>(std::stol(line));
            int status = 0;
            // waitpid works on a grandchild here because this process, as subreaper, became its
            // parent when the shell ended. The ids come from the captured output, one per line.
            const bool reaped =
                WaitFor([&] { return ::waitpid(grandchild, &status, WNOHANG) == grandchild; });
            EXPECT_TRUE(reaped) << "grandchild " << grandchild << " still runs";
            // Cleans up so that no sleep outlives the test. The status is then that of this kill,
            // not of the run, so the checks below are skipped.
            if (!reaped) {
                ::kill(grandchild, SIGKILL);
                ::waitpid(grandchild, &status, 0);
                continue;
            }
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(c.grandchildSignal, WTERMSIG(status));
        }
        errno = 0;
        // Signal 0 delivers nothing and only asks whether the group has a member. A zombie still
        // counts as one, so this has to come after the grandchildren were reaped.
        EXPECT_EQ(-1, ::kill(-result.Pid, 0)) << "a process of the group remains";
        EXPECT_EQ(ESRCH, errno);
    }
}

// The group is ended the way a time-out ends it (whose test follows the grandchildren).
TEST_F(SpawnTest, RunStopTestEndsTheGroupWithoutATimeOut) {
    struct Case {
        const char* name;
        const char* script;
        int asksBeforeStop;  // the stop test answers true from this call on
        bool stopped;
    };
    const Case cases[] = {
        {"a stop asked while the group runs", "sleep 30 & wait", 3, true},
        {"a program that ends before any stop", "echo done", 1000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        RunRequest request = Request(Shell(c.script));
        // No time limit at all, so an early end can come only from the stop test.
        request.Timeout = 0ms;
        request.StopPoll = 20ms;
        // Counts its own calls. With 3 the first two answers are false and the third ends the run;
        // the million of the other case lies far beyond what a short echo can reach at one call
        // per 20 ms.
        request.StopRequested = [&] { return ++asked >= c.asksBeforeStop; };
        const RunResult result = RunCaptured(request);
        ASSERT_GT(result.Pid, 0);
        EXPECT_EQ(c.stopped, result.Stopped);
        // A stop sets both flags, so a caller that wants to tell it from a real time-out has to
        // look at Stopped.
        EXPECT_EQ(c.stopped, result.TimedOut);
        EXPECT_EQ(c.stopped, !result.Exited);
        if (c.stopped) {
            EXPECT_GE(asked, c.asksBeforeStop);
            EXPECT_EQ(SIGTERM, result.Signal);
        }
    }
}

TEST_F(SpawnTest, RunExitStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool exited;
        int status;  // exit code or signal
    };
    // In the signal cases $$ is the shell's own id, so the signal hits the program that was
    // started and not a child of it. 255 is the largest exit code that a wait status can carry.
    const Case cases[] = {
        {"exit 0", Shell("exit 0"), true, 0},
        {"exit 3", Shell("exit 3"), true, 3},
        {"exit 255", Shell("exit 255"), true, 255},
        {"a program on PATH that fails", {"false"}, true, 1},
        {"killed by SIGKILL", Shell("kill -KILL $$"), false, SIGKILL},
        {"killed by SIGUSR1", Shell("kill -USR1 $$"), false, SIGUSR1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = RunCaptured(Request(c.argv));
        EXPECT_EQ(RunFailure::None, result.Failure);
        EXPECT_EQ(0, result.StartError);
        EXPECT_FALSE(result.TimedOut);
        EXPECT_EQ(c.exited, result.Exited);
        if (c.exited) {
            EXPECT_EQ(c.status, result.ExitCode);
            EXPECT_EQ(0, result.Signal);
        } else {
            EXPECT_EQ(c.status, result.Signal);
        }
    }
}

TEST_F(SpawnTest, RunStartFailuresGiveTheirErrno) {
    const std::string plain = m_folder + "/plain.txt";
    std::ofstream(plain) << "not a program\n";
    ::chmod(plain.c_str(), 0644);
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string folder;
        std::vector<std::pair<std::string, std::string>> environment;
        RunFailure failure;
        int error;
    };
    // The errno value alone does not tell the cases apart: a missing program and a missing folder
    // both give ENOENT, and only the failure kind says which one it was.
    const Case cases[] = {
        {"empty vector", {}, "", {}, RunFailure::Request, EINVAL},
        {"empty program", {""}, "", {}, RunFailure::Request, EINVAL},
        {"variable name with =", {"true"}, "", {{"A=B", "c"}}, RunFailure::Request, EINVAL},
        {"empty variable name", {"true"}, "", {{"", "c"}}, RunFailure::Request, EINVAL},
        {"missing path", {m_folder + "/missing"}, "", {}, RunFailure::Program, ENOENT},
        {"not on PATH", {"tarrowind-no-such-program"}, "", {}, RunFailure::Program, ENOENT},
        {"not executable", {plain}, "", {}, RunFailure::Program, EACCES},
        {"missing folder", {"true"}, m_folder + "/missing", {}, RunFailure::WorkingFolder, ENOENT},
        {"folder is a file", {"true"}, plain, {}, RunFailure::WorkingFolder, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRequest request = Request(c.argv);
        request.WorkingFolder = c.folder;
        request.Environment = c.environment;
        // Given so that the zero count below shows that a failed start writes nothing.
        request.Input = "never written";
        const RunResult result = RunCaptured(request);
        EXPECT_EQ(c.failure, result.Failure);
        EXPECT_EQ(c.error, result.StartError);
        EXPECT_EQ(-1, result.Pid);
        EXPECT_FALSE(result.Exited);
        EXPECT_EQ(0, result.Signal);
        EXPECT_EQ(0u, result.InputWritten);
    }
}

TEST_F(SpawnTest, RunEnvironmentAndWorkingFolderReachTheChild) {
    ASSERT_EQ(0, ::setenv("TW_RUN_INHERITED", "kept", 1));
    ASSERT_EQ(0, ::setenv("TW_RUN_REPLACED", "old", 1));
    // The script prints its folder with "pwd -P", which resolves symbolic links, so the expected
    // path has to be resolved too in case the temporary folder lies behind one.
    const std::string folder = std::filesystem::canonical(m_folder).string();
    const std::string script =
        "printf '%s|%s|%s|%s|' \"$TW_RUN_INHERITED\" \"$TW_RUN_REPLACED\" \"$TW_RUN_ADDED\" "
        "\"$(pwd -P)\"; env | grep -c '^TW_RUN_REPLACED='";

    RunRequest request = Request(Shell(script));
    // One variable replaces an inherited one, one is given twice so that the later value must win,
    // and that value holds a blank and a "=", which are allowed in values though not in names. The
    // count printed by grep must be 1: the old entry is replaced and not merely shadowed by a
    // second.
    request.Environment = {
        {"TW_RUN_REPLACED", "new"}, {"TW_RUN_ADDED", "first"}, {"TW_RUN_ADDED", "a b=c"}};
    request.WorkingFolder = m_folder;
    RunResult result = RunCaptured(request);
    EXPECT_EQ("kept|new|a b=c|" + folder + "|1\n", result.Output) << result.Error;

    // The same script without changes: the added variable must be gone again, which leaves an
    // empty field between two bars.
    result = RunCaptured(Request(Shell(script)));
    EXPECT_EQ("kept|old||" + std::filesystem::current_path().string() + "|1\n", result.Output)
        << "without changes the child has the caller's environment and folder";

    // A relative program path is taken from the working folder.
    std::ofstream(m_folder + "/tool") << "#!/bin/sh\necho tool ran\n";
    ::chmod((m_folder + "/tool").c_str(), 0755);
    request = Request({"./tool"});
    request.WorkingFolder = m_folder;
    result = RunCaptured(request);
    EXPECT_EQ(RunFailure::None, result.Failure) << result.StartError;
    EXPECT_EQ("tool ran\n", result.Output);
    ::unsetenv("TW_RUN_INHERITED");
    ::unsetenv("TW_RUN_REPLACED");
}

TEST_F(SpawnTest, RunChildGetsItsPipesOnlyAndDefaultSignals) {
    // A descriptor of the caller without close-on-exec, a signal ignored, one blocked.
    const std::string marker = m_folder + "/leak-marker.txt";
    // A file with a name of its own, so that a leaked descriptor can be recognised by its target
    // in the listing whatever its number.
    const int leaked = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaked, 3);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previous;
    // Blocks the signal in this thread only; a new program would inherit that mask unless the
    // start resets it. Both runs below happen before the mask, the disposition and the descriptor
    // are restored.
    ASSERT_EQ(0, ::pthread_sigmask(SIG_BLOCK, &blocked, &previous));

    RunResult result = RunCaptured(Request({"/bin/ls", "-l", "/proc/self/fd"}));
    const RunResult status = RunCaptured(Request({"/bin/cat", "/proc/self/status"}));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::close(leaked);

    ASSERT_TRUE(result.Exited) << result.Error;
    std::vector<std::string> pipes;
    for (const std::string& line : Lines(result.Output)) {
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;  // "total 0"
        // The descriptor's number is the word before the arrow in a line such as "... 00:00 0 ->
        // pipe:[123]". With the blank at 40 and the arrow at 42, substr(41, 1) gives "0".
        const std::string fd =
            line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
        const std::string target = line.substr(arrow + 4);
        SCOPED_TRACE(line);
        EXPECT_NE(marker, target);
        if (fd == "0" || fd == "1" || fd == "2") {
            EXPECT_EQ(0u, target.find("pipe:["));
            pipes.push_back(target);
        } else {
            // Only the folder listing ls holds open itself.
            EXPECT_EQ("/fd", target.substr(target.size() - 3));
            EXPECT_EQ(0u, target.find("/proc/"));
        }
    }
    // Must hold before the three are indexed. Their targets have to differ pairwise, as equal ones
    // would mean that two streams share a pipe.
    ASSERT_EQ(3u, pipes.size()) << result.Output;
    EXPECT_NE(pipes[0], pipes[1]);
    EXPECT_NE(pipes[1], pipes[2]);
    EXPECT_NE(pipes[0], pipes[2]);

    // glibc's posix_spawn leaves its own two internal signals (32 and 33, below SIGRTMIN)
    // ignored, as the program's glibc takes them over anyway; every other signal is at its
    // default and none is blocked.
    unsigned long long internal = 0;
    // SIGRTMIN is asked at run time. With 34 this sets bits 31 and 32, for the signals 32 and 33.
    for (int sig = 32; sig < SIGRTMIN; ++sig) internal |= 1ull << (sig - 1);
    const auto mask = [&](const std::string& name) {
        // The leading newline ties the name to the start of a line. The value begins after the
        // newline, the name, the colon and the tab, hence the size plus 3. A missing field gives
        // all bits set, so the comparisons below fail too.
        const size_t at = status.Output.find("\n" + name + ":\t");
        EXPECT_NE(std::string::npos, at) << name;
        return at == std::string::npos
                   ? ~0ull
                   : std::stoull(status.Output.substr(at + name.size() + 3), nullptr, 16);
    };
    EXPECT_EQ(0ull, mask("SigBlk"));
    EXPECT_EQ(0ull, mask("SigIgn") & ~internal);
}

TEST_F(SpawnTest, RunsInManyThreadsBesideDetachedChildren) {
    std::atomic<bool> stop{false};
    std::atomic<int> detached{0};
    // Starts and reaps detached children without pause for as long as the captured runs last. If
    // reaping took any child that had ended, it would steal the status of a captured one.
    std::thread starter([&] {
        while (!stop) {
            pid_t pid = -1;
            if (SpawnDetached({"/bin/true"}, pid) == 0) ++detached;
            ReapDetachedChildren();
        }
    });
    std::atomic<int> good{0};
    std::vector<std::thread> runners;
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied, because the loop goes on changing it while the thread runs;
        // the counters are shared by reference and atomic.
        runners.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string tag = "run-" + std::to_string(t) + "-" + std::to_string(i);
                // The argument after the script becomes the shell's $0, so each run prints a tag
                // of its own and output that strayed into another run would not match.
                const RunResult result =
                    RunCaptured(Request({"/bin/sh", "-c", "printf %s \"$0\"; exit 3", tag}));
                if (result.Exited && result.ExitCode == 3 && result.Output == tag &&
                    !result.TimedOut) {
                    ++good;
                }
            }
        });
    }
    for (std::thread& runner : runners) runner.join();
    // Set only after the runners have been joined, so that the detached starts go on beside them
    // to the last run.
    stop = true;
    starter.join();
    // 4 threads with 20 runs each.
    EXPECT_EQ(80, good.load()) << "a run lost its child's status or output";
    // Shows that detached children really were started during the test, without which the count
    // above would prove little.
    EXPECT_GT(detached.load(), 0);
    EXPECT_TRUE(WaitFor([] { return ReapDetachedChildren() == 0; }));
    EXPECT_EQ(0, CountZombieChildren());
}

}  // namespace
}  // namespace tw::platform::spawn
