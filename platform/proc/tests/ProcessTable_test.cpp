/*
 * Exercises the finding and killing of processes on three kinds of input: plain names, real
 * children run from renamed copies of programs, and a made-up process folder of links and stat
 * lines. For the real children, Copy gives a program file a name of its own, Spawn starts it and
 * notes its id in m_children, and Reap collects its status and forgets the id. A killed child
 * stays a zombie until it is reaped, and several cases check the lookup in just that state. One
 * case starts a copy of this very test program, which then runs the disabled case that tries to
 * kill its own name.
 */
#include "platform/proc/ProcessTable.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text/AsciiCase.h"

// POSIX leaves this declaration to the program. Spawn hands it on, which is how a variable set
// with setenv reaches the child.
extern char** environ;

namespace fs = std::filesystem;
using tw::platform::FindProcesses;
using tw::platform::GetProcessName;
using tw::platform::IsProcessRunning;
using tw::platform::KillProcesses;
using tw::platform::KillProcessIf;
using tw::platform::NormalizeProcessName;

namespace {

// Test cases run as parallel processes: each names its programs after its own id so that one
// case never finds or kills another's.
std::string UniqueName(const char* base) { return base + std::to_string(::getpid()); }

TEST(ProcessTable, NormalizeProcessName) {
    struct Case {
        const char* behaviour;
        const char* name;
        const char* expected;
    };
    // The folder goes first, then the case, then one trailing ".exe": "twice.exe.exe" loses 4
    // characters once and stays "twice.exe". An empty result, as for ".exe", makes FindProcesses
    // find nothing.
    const Case cases[] = {
        {"lower-cases and drops .exe", "KvsTwKrn.EXE", "kvstwkrn"},
        {"plain name stays", "kvstwkrn", "kvstwkrn"},
        {"drops a Linux folder", "/opt/tarrowind/Program/kvstwkrn", "kvstwkrn"},
        {"drops a Windows folder", "C:\\Program Files\\Tarrowind\\kvstwkrn.exe", "kvstwkrn"},
        {"only a trailing .exe goes", "my.exe.tool", "my.exe.tool"},
        {"only one .exe goes", "twice.exe.exe", "twice.exe"},
        {".exe alone is empty", ".exe", ""},
        {"empty stays empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(NormalizeProcessName(c.name), c.expected);
    }
}

// A temporary folder with a copy of a program under another name, and the children started
// from it; the destructor kills and reaps whatever is left.
class ProgramCopy : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tw-proc-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        m_dir = pattern;
        // Readable for any user: one case runs a copy as another user.
        fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    }

    void TearDown() override {
        for (const pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            Reap(pid);
        }
        // With an error code remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // name may hold a folder, as in "a/prog", but that folder must exist already. The new file
    // name becomes the process's name, since the lookup goes by the target of /proc/PID/exe.
    fs::path Copy(const fs::path& program, const std::string& name) {
        const fs::path target = m_dir / name;
        fs::copy_file(program, target, fs::copy_options::overwrite_existing);
        fs::permissions(target, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        return target;
    }

    // args is taken by value because argv needs writable char pointers; they point into these
    // strings, which live until the call is over.
    pid_t Spawn(const fs::path& program, std::vector<std::string> args) {
        std::string name = program.filename().string();
        std::vector<char*> argv;
        argv.push_back(name.data());
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn returns the error number itself and need not set errno, hence strerror(rc).
        // With glibc it returns once the child has executed the program or failed to, so the cases
        // can look the child up by name at once.
        const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
        EXPECT_EQ(rc, 0) << std::strerror(rc);
        if (rc == 0) {
            m_children.push_back(pid);
        }
        return rc == 0 ? pid : -1;
    }

    // The child's wait status, reaping it.
    int Reap(pid_t pid) {
        int status = 0;
        // waitpid is repeated when a signal interrupts it; otherwise status would stay 0 and read
        // as a normal exit.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A reaped id is free for reuse by the system, so it must not stay listed as a child to
        // kill later.
        std::erase(m_children, pid);
        return status;
    }

    fs::path m_dir;
    // Children started and not yet reaped.
    std::vector<pid_t> m_children;
};

TEST(ProcessTable, PathBesideOwnProgramIsInTheTestProgramsFolder) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // The file need not exist: the function only joins the name to the folder of the running
    // program.
    EXPECT_EQ((self.parent_path() / "libkvstwwmi.so").string(),
              tw::platform::PathBesideOwnProgram("libkvstwwmi.so"));
}

TEST_F(ProgramCopy, FindsByNameWithoutCaseOrExe) {
    const std::string base = UniqueName("Relaykit");
    const pid_t pid = Spawn(Copy("/bin/sleep", base + ".exe"), {"600"});
    ASSERT_GT(pid, 0);
    // With test process 4321 the file is Relaykit4321.exe and the name found is relaykit4321.
    EXPECT_EQ(GetProcessName(pid), NormalizeProcessName(base));

    const std::string upper = tw::platform::text::ToUpper(base + ".EXE");
    struct Case {
        const char* behaviour;
        std::string query;
        bool found;
    };
    const Case cases[] = {
        {"lower case without .exe", NormalizeProcessName(base), true},
        {"upper case with .exe", upper, true},
        {"as the file is named", base + ".exe", true},
        {"with a folder in front", "C:\\Tools\\" + base + ".exe", true},
        {"a prefix is another name", base.substr(0, base.size() - 1), false},
        {"a longer name is another name", base + "0", false},
        {"a cut extension is another name", base + ".ex", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::vector<pid_t> pids = FindProcesses(c.query);
        // Looks for this child's id in the result rather than comparing the whole list; the rows
        // that should not match only require its absence.
        EXPECT_EQ(std::find(pids.begin(), pids.end(), pid) != pids.end(), c.found);
        EXPECT_EQ(IsProcessRunning(c.query), c.found);
    }
}

TEST_F(ProgramCopy, KilledProcessesAreGoneAndReaped) {
    const std::string name = UniqueName("Relaykit") + ".exe";
    const pid_t first = Spawn(Copy("/bin/sleep", name), {"600"});
    // Runs the file already copied. Copying over it again would fail, as Linux refuses to open a
    // running program for writing.
    const pid_t second = Spawn(m_dir / name, {"600"});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(IsProcessRunning(name));

    // The call waits for the signalled processes to end, so the check right after it does not race
    // with their exit.
    EXPECT_EQ(KillProcesses(name), 2);
    // Not yet reaped: both are zombies now, which do not count.
    EXPECT_FALSE(IsProcessRunning(name));

    for (const pid_t pid : {first, second}) {
        const int status = Reap(pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    EXPECT_FALSE(IsProcessRunning(name));
    // With both children reaped no process of that name is left, so nothing is signalled.
    EXPECT_EQ(KillProcesses(name), 0);
}

// One process by id, ended only while the test on it still holds once it is pinned.
TEST_F(ProgramCopy, KillProcessIfEndsOnlyAMatchingProcess) {
    const pid_t pid = Spawn(Copy("/bin/sleep", UniqueName("Onekill")), {"600"});
    ASSERT_GT(pid, 0);
    // Three ways to signal nothing: a test that says no, no test at all, and an id that is not
    // positive.
    EXPECT_EQ(KillProcessIf(pid, [](pid_t) { return false; }), 0);
    EXPECT_EQ(KillProcessIf(pid, nullptr), 0);
    EXPECT_EQ(KillProcessIf(0, [](pid_t) { return true; }), 0);
    // With WNOHANG, 0 means the child exists and has not ended; had it been killed, its id or, if
    // still dying, a later check would tell. The call does not reap a running child.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "ended without a match";
    // Records the id the test function is asked about, to show that it is called with the process
    // to be killed.
    pid_t asked = 0;
    EXPECT_EQ(KillProcessIf(pid,
                            [&asked](pid_t p) {
                                asked = p;
                                return true;
                            }),
              1);
    EXPECT_EQ(asked, pid);
    const int status = Reap(pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The id was released by Reap, so even a test that accepts everything gets no signal sent.
    EXPECT_EQ(KillProcessIf(pid, [](pid_t) { return true; }), 0) << "gone";
}

// Two engines' copies of one program under one name: each is found and ended by its own file.
TEST_F(ProgramCopy, ByPathFindsAndEndsOnlyThatProgramFile) {
    const std::string name = UniqueName("kvstwkrn");
    // Both folders must exist before Copy, which does not create them.
    fs::create_directories(m_dir / "a");
    fs::create_directories(m_dir / "b");
    const fs::path a = Copy("/bin/sleep", "a/" + name);
    const fs::path b = Copy("/bin/sleep", "b/" + name);
    fs::create_symlink(m_dir / "a", m_dir / "link");
    const pid_t inA = Spawn(a, {"600"});
    const pid_t inB = Spawn(b, {"600"});
    ASSERT_GT(inA, 0);
    ASSERT_GT(inB, 0);
    // The name alone cannot tell the two apart, which is what the lookups by path below have to
    // do.
    ASSERT_EQ(FindProcesses(name).size(), 2u);

    struct Case {
        const char* behaviour;
        std::string path;
        std::vector<pid_t> found;
    };
    // Links and dot folders in the query are resolved before the comparison, because /proc/PID/exe
    // holds the resolved path: link/NAME becomes a/NAME and finds inA. The bare name is a relative
    // path and the empty one is too, so both find nothing.
    const Case cases[] = {
        {"the first file", a.string(), {inA}},
        {"the second file", b.string(), {inB}},
        {"through a linked folder", (m_dir / "link" / name).string(), {inA}},
        {"with a dot folder", (m_dir / "a" / "." / name).string(), {inA}},
        {"the name alone", name, {}},
        {"another file of the folder", (m_dir / "a" / (name + "0")).string(), {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(tw::platform::FindProcessesByPath(c.path), c.found);
    }

    EXPECT_EQ(tw::platform::KillProcessesByPath(b.string()), 1);
    EXPECT_TRUE(WIFSIGNALED(Reap(inB)));
    // The process from the other folder, with the same name, has survived.
    EXPECT_EQ(tw::platform::FindProcessesByPath(a.string()), std::vector<pid_t>{inA});
    EXPECT_EQ(tw::platform::KillProcessesByPath(b.string()), 0);

    // A program file replaced while it runs still names its processes.
    fs::remove(a);
    // The link now reads as the old path plus " (deleted)", and the lookup cuts that mark off. The
    // path asked for no longer exists either, but its folder part still resolves, so the two
    // remain equal.
    EXPECT_EQ(tw::platform::FindProcessesByPath(a.string()), std::vector<pid_t>{inA});
    EXPECT_EQ(tw::platform::KillProcessesByPath(a.string()), 1);
    EXPECT_TRUE(WIFSIGNALED(Reap(inA)));
    EXPECT_TRUE(tw::platform::FindProcessesByPath(a.string()).empty());
}

TEST_F(ProgramCopy, ZombieDoesNotCount) {
    const std::string name = UniqueName("Shortkit");
    const pid_t pid = Spawn(Copy("/bin/true", name + ".exe"), {});
    ASSERT_GT(pid, 0);
    // Wait for the exit without reaping, so the child stays a zombie.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    // The entry in /proc is still there, so the empty results that follow come from the zombie
    // state and not from a missing folder.
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
    EXPECT_FALSE(IsProcessRunning(name));
    EXPECT_EQ(GetProcessName(pid), "");
    Reap(pid);
}

TEST_F(ProgramCopy, OtherUsersProcessesAreLeftAlone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "starting a process as another user needs root";
    }
    const std::string name = UniqueName("Otherkit");
    const fs::path program = Copy("/bin/sleep", name + ".exe");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The group is changed first, since after setuid the child no longer has the right to do it.
    // Exit code 126 marks a failed change of user, 127 a failed execl.
    if (pid == 0) {
        // nobody/nogroup
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(126);
        }
        ::execl(program.c_str(), program.c_str(), "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Spawn was not used here, so the child is noted by hand.
    m_children.push_back(pid);
    // The child runs its copy once its name is that of the program.
    const std::string wanted = NormalizeProcessName(name);
    // Until execl the child still runs the test program and has that name. Polls every
    // millisecond, up to 10000 times, so for at least 10 seconds before giving up; the assertion
    // after the loop tells the two outcomes apart.
    for (int i = 0; i < 10000 && GetProcessName(pid) != wanted; ++i) {
        ::usleep(1000);
    }
    ASSERT_EQ(GetProcessName(pid), wanted);

    // Root would be permitted to kill this child. It is spared because its user, 65534, differs
    // from the caller's effective user, 0.
    EXPECT_EQ(KillProcesses(name), 0);
    EXPECT_TRUE(IsProcessRunning(name));
}

// Run only as a child of NeverKillsItself, from a copy of this test program.
TEST(ProcessTableChild, DISABLED_KillOwnName) {
    // The name contains the parent's process id, which this process cannot derive from its own, so
    // it comes through the environment.
    const char* name = std::getenv("TW_PROC_TEST_OWN_NAME");
    ASSERT_NE(name, nullptr);
    // The lookup by name does find this process; the check before the signal leaves out the
    // caller's own id, so the count is 0.
    EXPECT_EQ(KillProcesses(name), 0);
}

TEST_F(ProgramCopy, NeverKillsItself) {
    const std::string name = UniqueName("Selfkit") + ".exe";
    const fs::path program = Copy(fs::read_symlink("/proc/self/exe"), name);
    // Has to be set before Spawn, which passes the current environment on, and is removed again
    // right after it.
    ASSERT_EQ(::setenv("TW_PROC_TEST_OWN_NAME", name.c_str(), 1), 0);
    const pid_t pid = Spawn(program, {"--gtest_filter=ProcessTableChild.DISABLED_KillOwnName",
                                      "--gtest_also_run_disabled_tests"});
    ::unsetenv("TW_PROC_TEST_OWN_NAME");
    ASSERT_GT(pid, 0);
    const int status = Reap(pid);
    // Had the child killed itself, it would have ended by SIGKILL and not by an exit. The exit
    // code then carries the result of its own test case, 0 for a pass.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// A process folder of the test's own: for each pid an exe link and a stat line, so that two
// engines' runners of one name can be laid side by side without running anything.
struct FakeProcess {
    pid_t pid;
    std::string exe;  // the link's target
    char state;
};

fs::path MakeProcessTable(const fs::path& folder, const std::vector<FakeProcess>& processes) {
    // Clears what an earlier run may have left, since create_symlink fails on an existing link.
    fs::remove_all(folder);
    for (const FakeProcess& p : processes) {
        const fs::path entry = folder / std::to_string(p.pid);
        fs::create_directories(entry);
        // The target need not exist: the lookup reads the link's text and does not open the file.
        fs::create_symlink(p.exe, entry / "exe");
        const std::string name = fs::path(p.exe).filename().string();
        std::FILE* stat = std::fopen((entry / "stat").c_str(), "w");
        // Laid out like /proc/PID/stat as far as the lookup reads it: "101 (Relaykit) S 1 1 1". A
        // name with " (deleted)" adds a bracket of its own, so the state is found only by
        // searching for the last one.
        std::fprintf(stat, "%d (%s) %c 1 1 1\n", p.pid, name.c_str(), p.state);
        std::fclose(stat);
    }
    return folder;
}

TEST(ProcessTableFolder, ARunnerIsFoundByItsEnginesProgramFileNotByItsName) {
    const fs::path base = fs::temp_directory_path() / UniqueName("proc-tables");
    const std::string a = "/srv/engine-a/Program/";
    const std::string b = "/srv/engine-b/Program/";
    struct Lookup {
        std::string program;
        std::vector<pid_t> found;
    };
    struct Table {
        const char* behaviour;
        std::vector<FakeProcess> processes;
        std::vector<Lookup> lookups;
    };
    // In the second table engine a's Tunnelkit00 finds 13 alone: 12 is a zombie, 11 belongs to b,
    // and the mark of a replaced file is cut from 13's link.
    const Table tables[] = {
        {"two engines' remote command runners",
         {{101, a + "Relaykit", 'S'}, {202, b + "Relaykit", 'R'}, {303, a + "Tunnelkit00", 'S'}},
         {{a + "Relaykit", {101}}, {b + "Relaykit", {202}}}},
        {"two engines' SSH runners of one thread index, a zombie and a replaced file among them",
         {{11, b + "Tunnelkit00", 'S'},
          {12, a + "Tunnelkit00", 'Z'},
          {13, a + "Tunnelkit00 (deleted)", 'S'},
          {14, b + "Ferrykit00", 'S'}},
         {{a + "Tunnelkit00", {13}}, {b + "Tunnelkit00", {11}}, {a + "Ferrykit00", {}}}},
    };
    int number = 0;
    for (const Table& t : tables) {
        SCOPED_TRACE(t.behaviour);
        const fs::path folder = MakeProcessTable(base / std::to_string(++number), t.processes);
        for (const Lookup& l : t.lookups) {
            SCOPED_TRACE(l.program);
            // By name, the other engine's runner is taken for this one's.
            const std::string name = NormalizeProcessName(fs::path(l.program).filename().string());
            size_t sameName = 0;
            for (const FakeProcess& p : t.processes) {
                if (tw::platform::GetProcessNameBelow(folder.string(), p.pid) == name) ++sameName;
            }
            // Guards the table itself: each lookup must have a rival of the same name. For
            // Relaykit the name matches 101 and 202, so 2 > 1; for engine a's Ferrykit00 it
            // matches 14, so 1 > 0.
            EXPECT_GT(sameName, l.found.size());
            EXPECT_EQ(tw::platform::FindProcessesByPathBelow(folder.string(), l.program), l.found);
        }
    }
    fs::remove_all(base);
}

}  // namespace
