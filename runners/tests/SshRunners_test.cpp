// Tunnelkit and Ferrykit with the real SSH and SFTP objects against a private sshd on
// loopback: password and key log-on, refused log-ons, the host key rules of the engine's
// known-hosts file, scripts as the remote shell runs them, and bounded downloads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "foundation/KvcRunnerFields.h"
#include "platform/ssh/tests/SshServerTest.h"
#include "runners/ferrykit/Ferrykit.h"
#include "runners/relaykit/Relaykit.h"
#include "runners/tunnelkit/Tunnelkit.h"

namespace {

using wmitest::ReadFile;
using wmitest::WriteFile;
namespace fs = std::filesystem;

// Extends the sshd fixture with a folder for each test and a known-hosts file that the runners
// find through the environment. Tests may rewrite that file freely, as it is a copy of the
// server's.
class SshRunnersTest : public sshtest::SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        // The base may skip or fail when it has no server. Returning before m_dir is set is what
        // tells TearDown that there is nothing to undo.
        if (IsSkipped() || HasFatalFailure()) return;
        char pattern[] = "/tmp/tw-sshrunners-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        ::chmod(m_dir.c_str(), 0755);  // the account reads the remote files here
        m_knownHosts = m_dir + "/known_hosts";
        WriteFile(m_knownHosts, ReadFile(Server().KnownHostsFile()));
        // Copied before setenv, which may invalidate the pointer; the flag separates a variable
        // set to nothing from one not set.
        const char* old = ::getenv("TARROWIND_KNOWN_HOSTS");
        m_oldKnownHosts = old != nullptr ? old : "";
        m_hadKnownHosts = old != nullptr;
        ::setenv("TARROWIND_KNOWN_HOSTS", m_knownHosts.c_str(), 1);
    }
    void TearDown() override {
        // googletest calls TearDown even after SetUp skipped or failed. Without this check a
        // variable that was never saved would be unset.
        if (m_dir.empty()) return;
        if (m_hadKnownHosts) {
            ::setenv("TARROWIND_KNOWN_HOSTS", m_oldKnownHosts.c_str(), 1);
        } else {
            ::unsetenv("TARROWIND_KNOWN_HOSTS");
        }
        fs::remove_all(m_dir);
    }

    std::string Port() const { return std::to_string(Server().Port()); }

    // Runs Tunnelkit; the result file's text.
    std::string RunScript(const std::string& script, const std::string& password,
                          const std::string& key = "", const std::string& accept = "0",
                          const std::string& timeout = "20000") {
        // The defaults mean no key, no accepting of unknown host keys and 20 seconds. The runner
        // is new on each call but the files are the same, so a test reads the outputs before it
        // calls again.
        CTunnelkit runner;
        runner.Initialize(KvcJoinRunnerFields(
            {m_dir + "/trace.txt", "127.0.0.1", Port(), Server().User(), password, key, accept,
             script, timeout, m_dir + "/res.txt", m_dir + "/out.txt", m_dir + "/err.txt"}));
        runner.Run();
        return ReadFile(m_dir + "/res.txt");
    }
    // Runs Ferrykit; the result file's text.
    std::string RunDownload(const std::string& remote, const std::string& local) {
        // Logs on with the right password and does not accept unknown host keys; the caller
        // chooses the local path so that it can check what is left there.
        CFerrykit runner;
        runner.Initialize(
            KvcJoinRunnerFields({m_dir + "/trace.txt", "127.0.0.1", Port(), Server().User(),
                                 Server().Password(), "", "0", remote, local, m_dir + "/res.txt"}));
        runner.Run();
        return ReadFile(m_dir + "/res.txt");
    }

    // Empty until SetUp has passed the base's checks.
    std::string m_dir;
    std::string m_knownHosts;
    std::string m_oldKnownHosts;
    bool m_hadKnownHosts = false;
};

TEST_F(SshRunnersTest, ScriptsRunAsTheRemoteShellReadsThem) {
    struct Case {
        const char* behaviour;
        std::string script;
        bool withKey;
        const char* out;
        const char* err;
    };
    // The last case holds "||", the very separator of the init fields, as well as quotes and a
    // line break, so joining and splitting the fields must give the script back unchanged.
    const Case cases[] = {
        {"a password log-on", "echo success: up data: 42", false, "success: up data: 42\n", ""},
        {"a key log-on", "echo success: key", true, "success: key\n", ""},
        {"standard error apart", "echo oops >&2; echo success", false, "success\n", "oops\n"},
        {"a non-zero exit still ran", "echo error: down; exit 3", false, "error: down\n", ""},
        {"quotes, || and line breaks",
         "printf '%s\\n' \"a  b\" 'c \"d\"'\ntest -f /no/such || echo missing", true,
         "a  b\nc \"d\"\nmissing\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // The key cases pass an empty password, so they cannot succeed by falling back on it.
        const std::string result = c.withKey ? RunScript(c.script, "", Server().ClientKey())
                                             : RunScript(c.script, Server().Password());
        EXPECT_EQ(result, "0\n");
        EXPECT_EQ(ReadFile(m_dir + "/out.txt"), c.out);
        EXPECT_EQ(ReadFile(m_dir + "/err.txt"), c.err);
    }
    const std::string trace = ReadFile(m_dir + "/trace.txt");
    // Shows that the trace was really written; an empty file would pass the password check below
    // without proving anything.
    EXPECT_NE(trace.find("Tunnelkit - Initialized with initstring ["), std::string::npos);
    EXPECT_EQ(trace.find(Server().Password()), std::string::npos) << trace;
}

TEST_F(SshRunnersTest, RefusedLogOnsAndTimeOutsLeaveTheirCode) {
    // rfind with position 0 can match only at the start, so this tests the prefix: the code, then
    // "||" and a message whose wording is left open.
    EXPECT_EQ(RunScript("true", "wrong").rfind("22804||", 0), 0u);
    // A refused key has its own code, 22805, apart from the 22804 of a refused password.
    EXPECT_EQ(RunScript("true", "", Server().UnknownKey()).rfind("22805||", 0), 0u);
    EXPECT_EQ(RunScript("sleep 30", Server().Password(), "", "0", "1500").rfind("22814||", 0), 0u);
}

TEST_F(SshRunnersTest, OnlyAcceptAddsAnUnknownHostKeyAndAChangedOneIsRefused) {
    // Unknown, not accepted: refused, and the file stays empty.
    WriteFile(m_knownHosts, "");
    // The password is right, so the host key is the only reason for the refusal. The steps below
    // build on each other through the one known-hosts file.
    EXPECT_EQ(RunScript("echo success", Server().Password()).rfind("22803||", 0), 0u);
    EXPECT_EQ(ReadFile(m_knownHosts), "");
    // A missing file and accept 1: created 0600 with the server's key, which counts from then.
    fs::remove(m_knownHosts);
    EXPECT_EQ(RunScript("echo success", Server().Password(), "", "1"), "0\n");
    struct stat info {};
    ASSERT_EQ(::stat(m_knownHosts.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Accept is back at "0" here, so this run succeeds only if the key stored by the one before is
    // found and matches.
    EXPECT_EQ(RunScript("echo success", Server().Password()), "0\n");
    const std::string added = ReadFile(m_knownHosts);
    // A port other than 22 is listed in the bracketed form. The space after it ends the port, so
    // that 2222 would not match an entry for 22221.
    EXPECT_NE(added.find("[127.0.0.1]:" + Port() + " "), std::string::npos) << added;
    // Accepted again: nothing added twice.
    EXPECT_EQ(RunScript("echo success", Server().Password(), "", "1"), "0\n");
    EXPECT_EQ(ReadFile(m_knownHosts), added);
    // Another key listed for the address: refused even with accept 1, the file unchanged.
    WriteFile(m_knownHosts, Server().KnownHostsLine("other_host"));
    // Accept covers an address without a key, not one whose listed key differs.
    EXPECT_EQ(RunScript("echo success", Server().Password(), "", "1").rfind("22803||", 0), 0u);
    EXPECT_EQ(ReadFile(m_knownHosts), Server().KnownHostsLine("other_host"));
}

TEST_F(SshRunnersTest, DownloadsAreWholeOrLeaveNothing) {
    const std::string remote = m_dir + "/remote";
    fs::create_directories(remote);
    ::chmod(remote.c_str(), 0755);
    std::string binary(300000, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated. Random bytes
    // include zeros and line ends, which a transfer treating the file as text would damage.
    std::mt19937 random(7);
    for (char& c : binary) c = static_cast<char>(random());
    WriteFile(remote + "/text.txt", "first line\nthe needle\n");
    WriteFile(remote + "/data.bin", binary);
    const std::string local = m_dir + "/00local";

    EXPECT_EQ(RunDownload(remote + "/text.txt", local), "0\n");
    EXPECT_EQ(ReadFile(local), "first line\nthe needle\n");
    struct stat info {};
    ASSERT_EQ(::stat(local.c_str(), &info), 0);
    // The downloaded file is for its owner alone, whatever the mode of the remote one.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(RunDownload(remote + "/data.bin", local), "0\n");
    // The same local path held the short text before, so its content must be replaced as a whole.
    EXPECT_EQ(ReadFile(local), binary);

    // Log-on and log-off only.
    EXPECT_EQ(RunDownload("  ", local), "0\n");
    // A remote name of blanks counts as none, and the file from the download before is gone.
    EXPECT_FALSE(fs::exists(local));

    const std::string missing = RunDownload(remote + "/missing.txt", local);
    EXPECT_EQ(missing.rfind("22912||", 0), 0u) << missing;
    EXPECT_NE(missing.find("no such file"), std::string::npos) << missing;
    EXPECT_FALSE(fs::exists(local));

    // Sparse: large on the server, nothing on its disk.
    {
        // The block closes the stream, which flushes the last byte, before the mode is set and the
        // download begins.
        std::ofstream big(remote + "/big.bin", std::ios::binary);
        // 64 << 20 is 67108864. Seeking one past it and writing one byte makes a file of 67108866
        // bytes, two more than 64 MiB.
        big.seekp((64ll << 20) + 1);
        big.put('x');
    }
    ::chmod((remote + "/big.bin").c_str(), 0644);
    EXPECT_EQ(RunDownload(remote + "/big.bin", local), "22941||file larger than 64 MiB\n");
    // Not even the part within the limit may be left behind.
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(ReadFile(m_dir + "/trace.txt").find(Server().Password()), std::string::npos);
}

TEST_F(SshRunnersTest, RelaykitRunsACommandOnAnotherComputer) {
    struct Case {
        const char* behaviour;
        std::string user;
        std::string password;
        const char* command;
        const char* result;
        const char* out;
    };
    // The first user is written as a host, a backslash and the name, and the log-on works because
    // only the part after the backslash is used. The last case sleeps for 30 seconds against the
    // 3000 ms given below.
    const Case cases[] = {
        {"the account's user part", "host\\" + Server().User(), Server().Password(),
         "echo success: up data: 7; test -f /no || echo missing", "0",
         "success: up data: 7\nmissing\n"},
        {"a wrong password", Server().User(), "wrong", "echo hi", "29233", ""},
        {"beyond the time-out", Server().User(), Server().Password(), "sleep 30", "29238", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CRelaykit runner;
        runner.Initialize(
            KvcJoinRunnerFields({"127.0.0.1:" + Port(), c.user, c.password, c.command, "3000",
                                 m_dir + "/res.txt", m_dir + "/out.txt", m_dir + "/err.txt", ""}));
        runner.Run();
        // Relaykit writes the bare code, so the whole text is compared.
        EXPECT_EQ(ReadFile(m_dir + "/res.txt"), c.result);
        EXPECT_EQ(ReadFile(m_dir + "/out.txt"), c.out);
    }
    // Reached but not trusted: the host key's code, not "failed to connect".
    const struct {
        const char* behaviour;
        std::string knownHosts;
    } keyCases[] = {
        {"a host key not known", ""},
        {"another key listed for the address", Server().KnownHostsLine("other_host")},
    };
    for (const auto& c : keyCases) {
        SCOPED_TRACE(c.behaviour);
        // User and password stay right in both cases, leaving the host key as the only cause of
        // the code.
        WriteFile(m_knownHosts, c.knownHosts);
        CRelaykit runner;
        runner.Initialize(KvcJoinRunnerFields(
            {"127.0.0.1:" + Port(), Server().User(), Server().Password(), "echo hi", "3000",
             m_dir + "/res.txt", m_dir + "/out.txt", m_dir + "/err.txt", ""}));
        runner.Run();
        EXPECT_EQ(ReadFile(m_dir + "/res.txt"), "22803");
    }
    // Nobody listens: not reached.
    CRelaykit runner;
    // Port 1 on loopback is expected to refuse the connection, so no host key is seen and the
    // known-hosts file left by the last case has no effect.
    runner.Initialize(
        KvcJoinRunnerFields({"127.0.0.1:1", Server().User(), Server().Password(), "echo hi", "3000",
                             m_dir + "/res.txt", m_dir + "/out.txt", m_dir + "/err.txt", ""}));
    runner.Run();
    EXPECT_EQ(ReadFile(m_dir + "/res.txt"), "29231");
}

}  // namespace
