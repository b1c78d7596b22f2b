// Sessions against a private sshd on loopback: reaching the server, its host key, log-on with
// keys and passwords, and commands with their streams, input and end.
#include "platform/ssh/SshSession.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/net/TcpConnect.h"
#include "platform/ssh/SshText.h"
#include "platform/ssh/tests/SshServerTest.h"
#include "tests/support/FreePort.h"
#include "tests/support/MappedLibrary.h"
#include "tests/support/SilentListener.h"

namespace {

using sshtest::ReadFile;
using sshtest::SshServerTest;
using wmitest::WriteFile;
namespace ssh = tw::platform::ssh;

// Puts the error's name before the status text, because two cases can share one error and differ
// only in their text.
std::string Describe(const ssh::SshStatus& status) {
    return std::string(ssh::SshErrorName(status.Error)) + ": " + status.Text;
}

// ---- Reaching the server ------------------------------------------------------------------------

TEST(SshConnectTest, AServerThatIsNotThereOrSaysNothingIsGivenUpInTime) {
    // A listener that never accepts: the connection opens, but no SSH banner ever comes.
    tw::test::SilentListener silent(8);
    // A full backlog: further connections neither open nor fail.
    tw::test::SilentListener full(0);
    // These descriptors stay open while the cases run and are closed at the end of the test.
    std::vector<int> queued;
    // Fills the queue by connecting until one attempt fails within 300 ms. The 16 only bounds the
    // loop, so the number of connections the system really admits does not matter here.
    for (int i = 0; i < 16; ++i) {
        tw::platform::net::TcpError error;
        const int fd = tw::platform::net::ConnectTcp("127.0.0.1", full.Port(), 300, error);
        if (fd < 0) break;
        queued.push_back(fd);
    }
    // Port 0 names no listener, so the cases below would mean nothing with it.
    ASSERT_NE(0, silent.Port());
    ASSERT_NE(0, full.Port());

    struct Case {
        const char* behaviour;
        int port;
        ssh::SshError error;
        const char* text;
    };
    // The cases fail at three different stages: a refused connection, an open connection without a
    // banner, and a connection that never completes. The last two share the Timeout error, so only
    // the text shows which stage ran out of time.
    const Case cases[] = {
        {"nobody listens", tw::test::FreeLoopbackPort(), ssh::SshError::Connect,
         "not reached: connect: Connection refused"},
        {"no banner", silent.Port(), ssh::SshError::Timeout,
         "no SSH handshake: no answer within 300 ms"},
        {"backlog full", full.Port(), ssh::SshError::Timeout, "not reached: connect: timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        ssh::SshSession session;
        ssh::SshEndpoint endpoint;
        endpoint.Host = "127.0.0.1";
        endpoint.Port = c.port;
        // An empty list is enough, since no case gets as far as a host key.
        endpoint.KnownHostsFile = "/dev/null";
        // The expected text of the "no banner" case quotes this number, so the two must change
        // together.
        endpoint.TimeoutMs = 300;
        const ssh::SshStatus status = session.Connect(endpoint);
        EXPECT_EQ(c.error, status.Error) << Describe(status);
        EXPECT_EQ(c.text, status.Text);
        EXPECT_FALSE(session.IsConnected());
    }
    for (int fd : queued) ::close(fd);
}

// Gives each test a temporary folder of its own for known-hosts files and keys, on top of the
// server that the base fixture provides.
class SshSessionTest : public SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here. On this way out m_dir stays empty and TearDown removes nothing.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-ssh-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs the string's own writable buffer;
        // afterwards pattern holds the real folder name.
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_dir = pattern;
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure instead of throwing out of TearDown.
        std::error_code ignored;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
    }

    std::string m_dir;
};

TEST_F(SshSessionTest, OnlyAHostKeyListedForHostAndPortIsAccepted) {
    const std::string own = Server().KnownHostsLine("host");
    // Drops the host field up to the first blank: "host type key" becomes "type key". The server's
    // real key can then be listed under a different host and port.
    const std::string keyOnly = own.substr(own.find(' ') + 1);
    struct Case {
        const char* behaviour;
        bool fileExists;
        std::string knownHosts;
        ssh::SshError error;
    };
    // Unknown and changed are kept apart: the right key under port 1 says nothing about this port,
    // so it is unknown, while a different key under this very host and port is a change. In the
    // last case a mismatch must not end the search, because the matching line comes second. That
    // case joins two lines directly, so it relies on KnownHostsLine ending its text with a line
    // feed.
    const Case cases[] = {
        {"the server's own key", true, own, ssh::SshError::None},
        {"no known-hosts file", false, "", ssh::SshError::NoKnownHosts},
        {"empty file", true, "", ssh::SshError::HostKeyUnknown},
        {"the key listed for another port", true, "[127.0.0.1]:1 " + keyOnly,
         ssh::SshError::HostKeyUnknown},
        {"another key listed for host and port", true, Server().KnownHostsLine("other_host"),
         ssh::SshError::HostKeyChanged},
        {"another key before the right one", true, Server().KnownHostsLine("other_host") + own,
         ssh::SshError::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string file = m_dir + "/known_hosts";
        // The file of the case before must go, or "no known-hosts file" would find one. On the
        // first pass there is nothing to remove, which is not an error.
        std::filesystem::remove(file);
        if (c.fileExists) WriteFile(file, c.knownHosts);
        ssh::SshEndpoint endpoint = Endpoint();
        endpoint.KnownHostsFile = file;
        ssh::SshSession session;
        const ssh::SshStatus status = session.Connect(endpoint);
        EXPECT_EQ(c.error, status.Error) << Describe(status);
        EXPECT_EQ(c.error == ssh::SshError::None, session.IsConnected());
        // Whatever the reason for the refusal, the text has to name the file that was consulted,
        // so that a user knows where to look.
        if (c.error != ssh::SshError::None) {
            EXPECT_NE(std::string::npos, status.Text.find(file)) << status.Text;
        }
    }
}

TEST_F(SshSessionTest, KeysLogOnWhenAuthorisedAndReadable) {
    // A key with a passphrase, authorised as well.
    const std::string locked = m_dir + "/locked";
    // ssh-keygen writes the private key to the given path and the public half beside it with
    // ".pub" added; the next statement authorises that half.
    ASSERT_EQ(0, wmitest::RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N",
                                      "Pass phrase 1", "-C", "test", "-f", locked}));
    Server().AuthoriseKey(Server().User(), ReadFile(locked + ".pub"));
    // The same key without its public half beside it: libssh2 derives it.
    const std::string bare = m_dir + "/bare";
    // Only the private file is copied, so no "bare.pub" exists. The copy needs no authorisation of
    // its own, as it is the same key.
    std::filesystem::copy_file(locked, bare);

    struct Case {
        const char* behaviour;
        std::string key;
        std::string passphrase;
        ssh::SshError error;
    };
    // KeyFile stands for trouble with the key on this side, such as a wrong passphrase or a
    // missing file. AuthRefused means the key could be used but the server did not take it.
    const Case cases[] = {
        {"the authorised key", Server().ClientKey(), "", ssh::SshError::None},
        {"a key with its passphrase", locked, "Pass phrase 1", ssh::SshError::None},
        {"a key without its public half beside it", bare, "Pass phrase 1", ssh::SshError::None},
        {"a wrong passphrase", locked, "wrong", ssh::SshError::KeyFile},
        {"a key file that does not exist", m_dir + "/none", "", ssh::SshError::KeyFile},
        {"a key nobody authorised", Server().UnknownKey(), "", ssh::SshError::AuthRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Each case gets a new session, so a log-on that succeeded earlier cannot make a later
        // case look logged on.
        ssh::SshSession session;
        ASSERT_TRUE(session.Connect(Endpoint()).Ok());
        const ssh::SshStatus status = session.LogOnWithKey(Server().User(), c.key, c.passphrase);
        EXPECT_EQ(c.error, status.Error) << Describe(status);
        EXPECT_EQ(c.error == ssh::SshError::None, session.IsLoggedOn());
        // The passphrase must not leak into the status text. Cases without one are left out
        // because searching for an empty string finds it at position 0 in any text, which would
        // fail the check.
        if (!c.passphrase.empty()) {
            EXPECT_EQ(std::string::npos, status.Text.find(c.passphrase)) << status.Text;
        }
    }
}

TEST_F(SshSessionTest, APasswordLogsOnItsAccountAndAWrongOneIsRefused) {
    const std::string& user = Server().User();
    ssh::SshSession refused;
    ASSERT_TRUE(refused.Connect(Endpoint()).Ok());
    const ssh::SshStatus wrong = refused.LogOnWithPassword(user, "Wrong-Password-7");
    EXPECT_EQ(ssh::SshError::AuthRefused, wrong.Error) << Describe(wrong);
    EXPECT_FALSE(refused.IsLoggedOn());
    // The refused password must not be repeated in a message that may end up in a log.
    EXPECT_EQ(std::string::npos, wrong.Text.find("Wrong-Password-7")) << wrong.Text;

    // A second session keeps the successful log-on independent of the refused one.
    ssh::SshSession session;
    ASSERT_TRUE(session.Connect(Endpoint()).Ok());
    const ssh::SshStatus status = session.LogOnWithPassword(user, Server().Password());
    ASSERT_TRUE(status.Ok()) << Describe(status);
    ssh::ExecRequest request;
    // The command prints the name of the account it runs under, which shows that the log-on
    // reached the requested user and not merely some account.
    request.Command = "id -un";
    ssh::ExecResult result;
    ASSERT_TRUE(session.Exec(request, result).Ok());
    EXPECT_EQ(user + "\n", result.Stdout);
}

TEST_F(SshSessionTest, NothingRunsBeforeTheLogOn) {
    ssh::SshSession session;
    ssh::ExecRequest request;
    request.Command = "true";
    ssh::ExecResult result;
    // Asked twice, first without a connection and then with one but no log-on; both give the same
    // error.
    EXPECT_EQ(ssh::SshError::NotLoggedOn, session.Exec(request, result).Error);
    ASSERT_TRUE(session.Connect(Endpoint()).Ok());
    EXPECT_EQ(ssh::SshError::NotLoggedOn, session.Exec(request, result).Error);
    EXPECT_FALSE(result.Started);
}

// ---- Commands -----------------------------------------------------------------------------------

TEST_F(SshSessionTest, CommandsGiveTheirStreamsApartWithTheirCapsAndTheirEnd) {
    // More than the server's channel window (2 MB): the writer must wait for window room.
    const std::string bigInput(3 * 1024 * 1024, 'i');
    // outCut and errCut tell whether the cap dropped anything. A command killed by a signal has
    // status -1 and the signal's name without "SIG"; one that exits by itself has an empty signal.
    struct Case {
        const char* behaviour;
        std::string command;
        std::string stdinText;
        size_t maxOut;
        size_t maxErr;
        std::string out;
        bool outCut;
        std::string err;
        bool errCut;
        int status;
        const char* signal;
    };
    // The caps limit what is kept, not what is read: of 200000 bytes the first 1000 stay,
    // StdoutCut is set, and exit status 4 still arrives because the rest was drained. With a cap
    // of 0 the text is empty yet marked as cut. "wc -c" prints only once its input has ended, so
    // it would hang if end of file were not sent; for the large input it answers 3145728.
    const Case cases[] = {
        {"streams apart", "printf out; printf err >&2", "", 100, 100, "out", false, "err", false, 0,
         ""},
        {"non-zero exit status", "echo failing >&2; exit 3", "", 100, 100, "", false, "failing\n",
         false, 3, ""},
        {"killed by a signal", "kill -KILL $$", "", 100, 100, "", false, "", false, -1, "KILL"},
        {"input reaches the command", "cat; cat >&2 </dev/null", "line one\nline two\n", 100, 100,
         "line one\nline two\n", false, "", false, 0, ""},
        {"input larger than the channel window", "cat", bigInput, bigInput.size(), 100, bigInput,
         false, "", false, 0, ""},
        {"input ends with end of file", "wc -c", "12345", 100, 100, "5\n", false, "", false, 0, ""},
        {"a large input that the command answers only at its end", "wc -c", bigInput, 100, 100,
         std::to_string(bigInput.size()) + "\n", false, "", false, 0, ""},
        {"output past its cap is read and dropped", "head -c 200000 /dev/zero | tr '\\0' o; exit 4",
         "", 1000, 100, std::string(1000, 'o'), true, "", false, 4, ""},
        {"errors past their cap", "head -c 300000 /dev/zero | tr '\\0' e >&2; echo done", "", 100,
         10, "done\n", false, std::string(10, 'e'), true, 0, ""},
        {"a flood of errors does not stall the output", "head -c 5000000 /dev/zero >&2; echo ooo",
         "", 100, 0, "ooo\n", false, "", true, 0, ""},
    };
    // All cases share one session, so each also shows that the command before it left the session
    // usable.
    const auto session = UserSession();
    ASSERT_TRUE(session->IsLoggedOn());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        ssh::ExecRequest request;
        request.Command = c.command;
        request.Stdin = c.stdinText;
        request.MaxStdout = c.maxOut;
        request.MaxStderr = c.maxErr;
        ssh::ExecResult result;
        const ssh::SshStatus status = session->Exec(request, result);
        // Ok means that the command was carried out and its end was learned. An exit status of 3
        // or a death by signal is still Ok and shows only in the result.
        ASSERT_TRUE(status.Ok()) << Describe(status);
        EXPECT_TRUE(result.Started);
        EXPECT_EQ(c.out.size(), result.Stdout.size());
        // Compared inside EXPECT_TRUE so that a mismatch prints 200 bytes instead of two texts of
        // 3 MB.
        EXPECT_TRUE(c.out == result.Stdout) << result.Stdout.substr(0, 200);
        EXPECT_EQ(c.outCut, result.StdoutCut);
        EXPECT_EQ(c.err, result.Stderr);
        EXPECT_EQ(c.errCut, result.StderrCut);
        EXPECT_EQ(c.status, result.ExitStatus);
        EXPECT_EQ(c.signal, result.ExitSignal);
    }
}

TEST_F(SshSessionTest, AQuotedTextReachesTheRemoteCommandAsOneArgument) {
    // Covers what a shell would split, expand or treat as syntax, and also a quote character, a
    // line break, a leading dash, a backslash and the empty string, which must survive as an
    // argument.
    const std::vector<std::string> texts = {
        "plain",   "two words",   "it's", "'",     "$(id) `id` $HOME",
        "a;b|c&d", "line\nbreak", "-n",   "\\x2d", ""};
    // One command: each argument printed with a NUL after it.
    std::string command = "printf '%s\\0'";
    for (const std::string& text : texts) command.append(" ").append(ssh::ShellQuote(text));
    const auto session = UserSession();
    ASSERT_TRUE(session->IsLoggedOn());
    ssh::ExecRequest request;
    request.Command = command;
    ssh::ExecResult result;
    ASSERT_TRUE(session->Exec(request, result).Ok());
    std::vector<std::string> arguments;
    // Cuts the output at each NUL: "plain" ends at 5, so the next search starts at 6. For the
    // empty text end equals start, which adds an empty entry instead of losing it.
    for (size_t start = 0, end; (end = result.Stdout.find('\0', start)) != std::string::npos;
         start = end + 1) {
        arguments.push_back(result.Stdout.substr(start, end - start));
    }
    EXPECT_EQ(texts, arguments);
}

TEST_F(SshSessionTest, ACommandThatStaysSilentTimesOutAndEndsTheSession) {
    const auto session = UserSession(1500);
    ASSERT_TRUE(session->IsLoggedOn());
    const std::string pidFile = Server().Folder() + "/home/sleeper.pid";
    ssh::ExecRequest request;
    // exec replaces the shell with sleep under the same process id, so the number written to the
    // file is the sleeper's own. Without exec, the kill below would hit the shell and leave sleep
    // running.
    request.Command = "echo $$ > " + ssh::ShellQuote(pidFile) + "; echo started; exec sleep 30";
    ssh::ExecResult result;
    const ssh::SshStatus status = session->Exec(request, result);
    // The sleeper is this test's own: it ends before the account is removed.
    const pid_t sleeper = static_cast<pid_t>(std::atoi(ReadFile(pidFile).c_str()));
    // Runs before the expectations, so the sleeper is killed whatever they find. An empty file
    // gives 0, and kill with 0 would signal the test's own process group, hence the check.
    if (sleeper > 0) ::kill(sleeper, SIGKILL);
    EXPECT_EQ(ssh::SshError::Timeout, status.Error) << Describe(status);
    EXPECT_TRUE(result.Started);
    EXPECT_EQ("started\n", result.Stdout) << "what came before the silence is kept";
    EXPECT_FALSE(session->IsLoggedOn());
    request.Command = "true";
    // A timeout costs the whole log-on: even a harmless command is refused on this session
    // afterwards.
    EXPECT_EQ(ssh::SshError::NotLoggedOn, session->Exec(request, result).Error);
}

TEST_F(SshSessionTest, ACommandThatKeepsTalkingEndsAtItsRunLimit) {
    // Far above the run limit of 1500 ms set below, and the command prints about every 0.1 s, so
    // it is the run limit that has to end it.
    const auto session = UserSession(20000);
    ASSERT_TRUE(session->IsLoggedOn());
    const std::string pidFile = Server().Folder() + "/home/talker.pid";
    ssh::ExecRequest request;
    request.Command =
        "echo $$ > " + ssh::ShellQuote(pidFile) + "; while :; do echo tick; sleep 0.1; done";
    request.RunLimitMs = 1500;
    ssh::ExecResult result;
    const ssh::SshStatus status = session->Exec(request, result);
    const pid_t talker = static_cast<pid_t>(std::atoi(ReadFile(pidFile).c_str()));
    // Here the recorded process is the looping shell; once it is gone, the last short sleep ends
    // by itself.
    if (talker > 0) ::kill(talker, SIGKILL);
    EXPECT_EQ(ssh::SshError::Timeout, status.Error) << Describe(status);
    // rfind from position 0 can match only at the start, so this asks whether the output begins
    // with a tick. How many follow depends on timing.
    EXPECT_EQ(result.Stdout.rfind("tick\n", 0), 0u);
}

// A session made loads nothing; its first Connect loads libssh2, even one that reaches no server.
TEST(SshLoading, TheLibraryIsLoadedByTheFirstConnectAlone) {
    // The lambda folds two observations into one text: whether making a session mapped the
    // library, and how the first Connect ended.
    tw::test::ExpectLoadedByFirstUse(
        "libssh2.so.1",
        [] {
            ssh::SshSession session;
            // Must be read before Connect, which is the call expected to map the library.
            const bool mappedBySession = tw::test::LibraryMapped("libssh2.so.1");
            ssh::SshEndpoint endpoint;
            endpoint.Host = "127.0.0.1";
            endpoint.Port = tw::test::FreeLoopbackPort();
            endpoint.TimeoutMs = 5000;
            const ssh::SshStatus status = session.Connect(endpoint);
            // An unexpected error adds its own text, so a mismatch shows what happened instead.
            return std::string(mappedBySession ? "a session maps it" : "a session does not") +
                   (status.Error == ssh::SshError::Connect ? ", not reached" : ", " + status.Text);
        },
        "a session does not, not reached");
}

}  // namespace
