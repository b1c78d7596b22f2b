// Tunnelkit, Ferrykit and Relaykit with the real SSH, SFTP and command objects against servers
// configured otherwise than the OpenSSH of SshRunners_test: dropbear with password log-on (its
// SFTP through OpenSSH's sftp-server), OpenSSH taking public keys alone or keyboard-interactive
// alone, and a listener that accepts and never sends its banner.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcRunnerFields.h"
#include "runners/ferrykit/Ferrykit.h"
#include "runners/relaykit/Relaykit.h"
#include "runners/tunnelkit/Tunnelkit.h"
#include "tests/support/DropbearServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/SshdLogOnServer.h"
#include "tests/support/UnderCi.h"
#include "toolkits/network/SshObjects.h"

namespace {

using wmitest::ReadFile;
using wmitest::WriteFile;
namespace fs = std::filesystem;

// The files of one runner's run in a folder of the test's own, and the engine's known-hosts
// file named by the environment for the run.
class RunnerFiles {
public:
    // Saves the variable's old value before pointing it into the new folder. The destructor puts
    // it back, so a second object alive at the same time would have to go first.
    RunnerFiles() {
        char pattern[] = "/tmp/tw-sshother-XXXXXX";
        // mkdtemp overwrites the six X in place and returns the same buffer, which is why the
        // pattern is a writable array and not a literal.
        m_dir = ::mkdtemp(pattern);
        ::chmod(m_dir.c_str(), 0755);  // the account reads the remote files here
        // The value is copied into a string before setenv runs, because the pointer getenv returns
        // may not survive a change to the environment.
        const char* old = ::getenv("TARROWIND_KNOWN_HOSTS");
        // Set but empty and not set at all both leave an empty string below; this flag tells the
        // destructor which of the two to restore.
        m_hadKnownHosts = old != nullptr;
        m_oldKnownHosts = old != nullptr ? old : "";
        ::setenv("TARROWIND_KNOWN_HOSTS", KnownHosts().c_str(), 1);
    }
    // Runs on an early return or a failed assertion too, so a later test in the process does not
    // inherit a path into a deleted folder.
    ~RunnerFiles() {
        if (m_hadKnownHosts) {
            ::setenv("TARROWIND_KNOWN_HOSTS", m_oldKnownHosts.c_str(), 1);
        } else {
            ::unsetenv("TARROWIND_KNOWN_HOSTS");
        }
        fs::remove_all(m_dir);
    }
    // A copy would remove the folder and reset the environment a second time, under the object
    // still in use.
    RunnerFiles(const RunnerFiles&) = delete;
    RunnerFiles& operator=(const RunnerFiles&) = delete;

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    std::string KnownHosts() const { return Path("known_hosts"); }

    // Tunnelkit's result file; password "" with a key.
    std::string Script(int port, const std::string& user, const std::string& password,
                       const std::string& key, const std::string& script,
                       const std::string& timeout = "20000") const {
        // Each call builds a new runner but reuses the same file names. Tunnelkit deletes the
        // result and both output files before it connects, so what is read back belongs to this
        // call. The "0" after the key is the accept host key field: an unknown key is not added.
        CTunnelkit runner;
        runner.Initialize(KvcJoinRunnerFields({Path("trace.txt"), "127.0.0.1", std::to_string(port),
                                               user, password, key, "0", script, timeout,
                                               Path("res.txt"), Path("out.txt"), Path("err.txt")}));
        runner.Run();
        return ReadFile(Path("res.txt"));
    }
    // Ferrykit's result file; remote "" logs on and off only.
    std::string Download(int port, const std::string& user, const std::string& password,
                         const std::string& key, const std::string& remote) const {
        // The init text has ten fields here, with neither time-out nor output files; the fetched
        // file lands in "local" in the test's folder, which callers read or expect to be absent.
        CFerrykit runner;
        runner.Initialize(
            KvcJoinRunnerFields({Path("trace.txt"), "127.0.0.1", std::to_string(port), user,
                                 password, key, "0", remote, Path("local"), Path("res.txt")}));
        runner.Run();
        return ReadFile(Path("res.txt"));
    }
    // Relaykit's result file.
    std::string Command(int port, const std::string& user, const std::string& password,
                        const std::string& command, const std::string& timeout = "20000") const {
        // Host and port share one field here, there is no key or accept field, and no trace file
        // is passed. Unlike the other two, the result is a bare code without a line end, so
        // callers can compare it whole.
        CRelaykit runner;
        runner.Initialize(
            KvcJoinRunnerFields({"127.0.0.1:" + std::to_string(port), user, password, command,
                                 timeout, Path("res.txt"), Path("out.txt"), Path("err.txt"), ""}));
        runner.Run();
        return ReadFile(Path("res.txt"));
    }
    std::string Out() const { return ReadFile(Path("out.txt")); }
    std::string Err() const { return ReadFile(Path("err.txt")); }

private:
    std::string m_dir;
    std::string m_oldKnownHosts;
    bool m_hadKnownHosts = false;
};

// The code of a result file: its text up to "||" or the line end.
std::string CodeOf(const std::string& result) {
    // "22804||some text\n" gives "22804" and "0\n" gives "0". With neither character present
    // find_first_of returns npos and the whole text is kept, which suits Relaykit's bare codes.
    return result.substr(0, result.find_first_of("|\n"));
}

std::string Describe(int32_t code) {
    CKvcString text;
    KvcDescribeError(code, text);
    return text.str();
}

// FAIL and GTEST_SKIP return from this function only, so a caller has to return as well. FAIL also
// needs a void function, and since it returns, the skip below is reached only outside CI.
void SkipOrFail(const std::string& why) {
    if (tw::test::UnderCi()) FAIL() << why;
    GTEST_SKIP() << why;
}

// ---- dropbear

class DropbearRunnersTest : public ::testing::Test {
protected:
    // One server serves the whole suite. When it cannot start, the pointer is emptied and the
    // reason kept in s_why, so that each test's SetUp can report it.
    static void SetUpTestSuite() {
        s_server = std::make_unique<tw::test::DropbearServer>();
        s_why.clear();
        if (!s_server->Start(s_why)) s_server.reset();
    }
    static void TearDownTestSuite() { s_server.reset(); }
    void SetUp() override {
        // Returning here leaves m_files null. That is harmless because googletest does not run the
        // test body after a skip or a fatal failure in SetUp.
        if (!s_server) return SkipOrFail(s_why);
        m_files = std::make_unique<RunnerFiles>();
        // The tests work on a copy of the server's known-hosts file, so one that overwrites it
        // leaves the shared server's own file as it was for the next.
        WriteFile(m_files->KnownHosts(), ReadFile(s_server->KnownHostsFile()));
    }

    // Dereferences without a check, so it may be used only once SetUp has found a running server.
    static tw::test::DropbearServer& Server() { return *s_server; }
    // Logs on by password alone: the key field stays empty. The script comes first here, while
    // RunnerFiles::Script takes the user and password before it.
    std::string Script(const std::string& script, const std::string& password,
                       const std::string& timeout = "20000") const {
        return m_files->Script(Server().Port(), Server().User(), password, "", script, timeout);
    }

    // Made anew for each test and destroyed with the fixture, which removes the folder and
    // restores the environment between tests.
    std::unique_ptr<RunnerFiles> m_files;

private:
    static inline std::unique_ptr<tw::test::DropbearServer> s_server;
    static inline std::string s_why;
};

TEST_F(DropbearRunnersTest, ScriptsRunAndEachFailureKeepsItsCode) {
    // Half as much again as the cap; the case's time-out only bounds a stall, which a loaded
    // machine under the sanitizers must not be mistaken for.
    const std::string big = "head -c 1600000 /dev/zero | tr '\\0' x; echo done >&2";
    // For a failing case only the code is compared; its out and err are not looked at. In the
    // large output case "done" on standard error matters: the remote shell gets to that echo only
    // if the output beyond the cap is still read, as otherwise the writer would block on a full
    // channel.
    struct Case {
        const char* behaviour;
        std::string script;
        std::string password;
        const char* timeout;
        std::string result;  // the code
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"the password right", "echo success: up data: 42", Server().Password(), "20000", "0",
         "success: up data: 42\n", ""},
        {"the password wrong", "echo success", "wrong", "20000", "22804", "", ""},
        {"a non-zero exit still ran", "echo error: down; exit 3", Server().Password(), "20000", "0",
         "error: down\n", ""},
        {"standard error apart", "echo oops >&2; echo success", Server().Password(), "20000", "0",
         "success\n", "oops\n"},
        {"a large output is kept to its cap, the rest read", big, Server().Password(), "120000",
         "0", std::string(kSshOutputLimit, 'x'), "done\n"},
        {"a command that never ends, bounded by the time-out", "sleep 60", Server().Password(),
         "1500", "22814", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string result = Script(c.script, c.password, c.timeout);
        // Only the code is compared first, because a failure's result also carries a message,
        // which is shown if the check fails.
        EXPECT_EQ(CodeOf(result), c.result) << result;
        if (c.result == "0") {
            // A script that ran leaves "0" and a line end with no message, even when it exited
            // with 3.
            EXPECT_EQ(result, "0\n");
            EXPECT_EQ(m_files->Out(), c.out);
            EXPECT_EQ(m_files->Err(), c.err);
        }
    }
    // The cases share one trace file, and the right password must not appear in it.
    EXPECT_EQ(ReadFile(m_files->Path("trace.txt")).find(Server().Password()), std::string::npos);
}

TEST_F(DropbearRunnersTest, AnUnknownHostKeyIsRefusedByEveryRunner) {
    // Pins the text that belongs to the code the cases below expect.
    EXPECT_EQ(Describe(22803), "SSH: host key verification failed");
    const struct {
        const char* behaviour;
        std::string knownHosts;
    } cases[] = {
        {"no key for the address", ""},
        {"another key for the address", Server().KnownHostsLine("other_host")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Replaces the copy made by SetUp, so the right password is given but the server's key is
        // either absent or contradicted.
        WriteFile(m_files->KnownHosts(), c.knownHosts);
        EXPECT_EQ(CodeOf(Script("echo success", Server().Password())), "22803");
        // The empty remote name asks for log-on and log-off only, which is enough to reach the
        // host key check.
        EXPECT_EQ(CodeOf(m_files->Download(Server().Port(), Server().User(), Server().Password(),
                                           "", "")),
                  "22803");
        // Relaykit passes this code on unchanged, although its refused log-on and time-out have
        // codes of their own (29233 and 29238).
        EXPECT_EQ(
            m_files->Command(Server().Port(), Server().User(), Server().Password(), "echo hi"),
            "22803");
        // A refusal must not write to the file: neither the unknown key is added nor the other key
        // replaced.
        EXPECT_EQ(ReadFile(m_files->KnownHosts()), c.knownHosts);
    }
}

TEST_F(DropbearRunnersTest, SftpGoesThroughTheSubsystemDropbearStarts) {
    // Client and server share this machine's file system, so a file in the test's folder can serve
    // as the remote one.
    const std::string remote = m_files->Path("remote.txt");
    WriteFile(remote, "first line\nthe needle\n");
    const struct {
        const char* behaviour;
        std::string remote;
        std::string password;
        std::string result;
        const char* local;  // null: no local file
    } cases[] = {
        {"a download", remote, Server().Password(), "0\n", "first line\nthe needle\n"},
        {"log-on and log-off only", "", Server().Password(), "0\n", nullptr},
        {"a missing file", m_files->Path("missing.txt"), Server().Password(),
         "22912||remote file [" + m_files->Path("missing.txt") + "] not opened: no such file\n",
         nullptr},
        {"the password wrong", remote, "wrong", "22804", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string result =
            m_files->Download(Server().Port(), Server().User(), c.password, "", c.remote);
        // An expected value such as "22804" stands for the code alone, so the message is ignored.
        // "0\n" and values with "||" are compared whole, which pins the wording for the missing
        // file.
        if (c.result.find('|') == std::string::npos && c.result != "0\n") {
            EXPECT_EQ(CodeOf(result), c.result) << result;
        } else {
            EXPECT_EQ(result, c.result);
        }
        if (c.local != nullptr) {
            EXPECT_EQ(ReadFile(m_files->Path("local")), c.local);
        } else {
            // The order of the cases counts: the first leaves a local file behind, so the second
            // also shows that an older download is removed when nothing is fetched.
            EXPECT_FALSE(fs::exists(m_files->Path("local")));
        }
    }
}

TEST_F(DropbearRunnersTest, RelaykitRunsItsCommandThere) {
    const struct {
        const char* behaviour;
        std::string password;
        const char* command;
        const char* timeout;
        const char* result;
        const char* out;
        const char* err;
    } cases[] = {
        {"the password right", Server().Password(), "echo success: up; echo note >&2; exit 2",
         "20000", "0", "success: up\n", "note\n"},
        {"the password wrong", "wrong", "echo hi", "20000", "29233", "", ""},
        {"beyond the time-out", Server().Password(), "sleep 60", "1500", "29238", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Compared whole, since Relaykit's result is the code and nothing else; the remote exit
        // status 2 still gives "0".
        EXPECT_EQ(
            m_files->Command(Server().Port(), Server().User(), c.password, c.command, c.timeout),
            c.result);
        // Checked for the failing cases too, so the output of the first case must not remain in
        // the files after a refused log-on or a time-out.
        EXPECT_EQ(m_files->Out(), c.out);
        EXPECT_EQ(m_files->Err(), c.err);
    }
}

// ---- OpenSSH with one log-on method

class SshdLogOnRunnersTest : public ::testing::Test {
protected:
    // Called from the test body and not from SetUp, because the log-on method differs from test to
    // test. A skip or failure in here does not stop the test, so the caller has to check for both
    // before it uses m_server or m_files.
    void Start(tw::test::SshdLogOnMethod method) {
        std::string why;
        m_server = std::make_unique<tw::test::SshdLogOnServer>();
        if (!m_server->Start(method, why)) return SkipOrFail(why);
        m_files = std::make_unique<RunnerFiles>();
        WriteFile(m_files->KnownHosts(), ReadFile(m_server->KnownHostsFile()));
    }

    std::unique_ptr<tw::test::SshdLogOnServer> m_server;
    // Declared after the server and so destroyed before it: the folder goes and the environment is
    // restored while the server object still exists.
    std::unique_ptr<RunnerFiles> m_files;
};

TEST_F(SshdLogOnRunnersTest, PublicKeysAloneTakeTheKeyAndRefuseThePassword) {
    Start(tw::test::SshdLogOnMethod::PublicKey);
    // Without this the test would go on with m_files still null after Start skipped or failed.
    if (IsSkipped() || HasFatalFailure()) return;
    tw::test::SshdLogOnServer& s = *m_server;
    WriteFile(m_files->Path("remote.txt"), "text\n");
    // The password is empty, so the key alone must be what logs on.
    EXPECT_EQ(m_files->Script(s.Port(), s.User(), "", s.ClientKey(), "echo success: key"), "0\n")
        << s.Log();
    EXPECT_EQ(m_files->Out(), "success: key\n");
    // The right password without a key gives the same code as a wrong one, since this server does
    // not take passwords.
    EXPECT_EQ(CodeOf(m_files->Script(s.Port(), s.User(), s.Password(), "", "echo success")),
              "22804");
    EXPECT_EQ(m_files->Download(s.Port(), s.User(), "", s.ClientKey(), m_files->Path("remote.txt")),
              "0\n");
    EXPECT_EQ(ReadFile(m_files->Path("local")), "text\n");
    EXPECT_EQ(CodeOf(m_files->Download(s.Port(), s.User(), s.Password(), "", "")), "22804");
}

TEST_F(SshdLogOnRunnersTest, KeyboardInteractiveAloneIsAnsweredWithThePassword) {
    Start(tw::test::SshdLogOnMethod::KeyboardInteractive);
    if (IsSkipped() || HasFatalFailure()) return;
    tw::test::SshdLogOnServer& s = *m_server;
    WriteFile(m_files->Path("remote.txt"), "text\n");
    // No key is given and the server offers no plain password log-on, so success means that its
    // prompt was answered with the password field.
    EXPECT_EQ(m_files->Script(s.Port(), s.User(), s.Password(), "", "echo success: kbd"), "0\n")
        << s.Log();
    EXPECT_EQ(m_files->Out(), "success: kbd\n");
    EXPECT_EQ(m_files->Download(s.Port(), s.User(), s.Password(), "", m_files->Path("remote.txt")),
              "0\n");
    EXPECT_EQ(ReadFile(m_files->Path("local")), "text\n");
    // Relaykit has to manage the same log-on, though its init text has no field to choose a
    // method.
    EXPECT_EQ(m_files->Command(s.Port(), s.User(), s.Password(), "echo success: cmd"), "0");
    EXPECT_EQ(m_files->Out(), "success: cmd\n");
    // A wrong password is refused as such (each refusal costs the server's failure delay).
    EXPECT_EQ(CodeOf(m_files->Script(s.Port(), s.User(), "wrong", "", "echo success")), "22804");
    // The refusal that Tunnelkit reports as 22804 is 29233 from Relaykit.
    EXPECT_EQ(m_files->Command(s.Port(), s.User(), "wrong", "echo success"), "29233");
    EXPECT_EQ(ReadFile(m_files->Path("trace.txt")).find(s.Password()), std::string::npos);
}

// ---- a server that accepts and never sends its banner

TEST(SilentSshServerRunners, TheBannerWaitIsBoundedByTheTimeOut) {
    tw::test::SilentListener silent(8);
    // Port 0 would mean that there is no listener, and the runners would then fail for another
    // reason than the one tested.
    ASSERT_NE(silent.Port(), 0);
    RunnerFiles files;
    // The empty file would refuse any host key, but no key exchange takes place, so a time-out
    // code is expected and not 22803.
    WriteFile(files.KnownHosts(), "");
    // The codes are those of a command that outlasts its time-out, so the 1500 ms must also cover
    // the wait before log-on. The user and password are never put to the test.
    EXPECT_EQ(CodeOf(files.Script(silent.Port(), "nobody", "pw", "", "echo success", "1500")),
              "22814");
    EXPECT_EQ(files.Command(silent.Port(), "nobody", "pw", "echo success", "1500"), "29238");
}

}  // namespace
