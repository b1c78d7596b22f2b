/*
 * Runs a command over SSH or downloads a file over SFTP, with a shared base that holds the log-on
 * settings, the last result and the log. Callers set host, user and password or key first; LogOn
 * then connects, logs on and turns the session's status into a catalogue code. The SSH object
 * opens a session inside each Run and writes the outputs to local files, while the SFTP object
 * keeps its session between Connect and Disconnect. Outcomes pass through Finish, which keeps the
 * code and protocol error in step.
 */
#include "toolkits/network/SshObjects.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "platform/ssh/SshLocal.h"
#include "platform/ssh/SshSession.h"
#include "toolkits/network/NetworkToolkit.h"

namespace {

namespace ssh = tw::platform::ssh;
using SteadyClock = std::chrono::steady_clock;

// Used by Run when no positive time-out was set.
constexpr int32_t kSshDefaultTimeoutMs = 5000;

// The catalogue's SSH codes, by the step that failed.
constexpr int32_t kErrConnect = 22801;
constexpr int32_t kErrHandshake = 22802;
constexpr int32_t kErrHostKey = 22803;
constexpr int32_t kErrPassword = 22804;
constexpr int32_t kErrPublicKey = 22805;
constexpr int32_t kErrKeyFile = 22806;
constexpr int32_t kErrChannel = 22808;
constexpr int32_t kErrExecute = 22809;
constexpr int32_t kErrRead = 22810;
constexpr int32_t kErrNotOpen = 22812;
constexpr int32_t kErrClosed = 22813;
constexpr int32_t kErrTimeout = 22814;
// SFTP: the subsystem, the server's status codes 1 to 21 from 22911 on, the local file.
constexpr int32_t kErrSftpSubsystem = 22910;
// The base equals the subsystem's code because status 0 is never added to it: status 1 gives 22911
// and status 21 gives 22931, just below kErrSftpUnexpected.
constexpr int32_t kErrSftpStatusBase = 22910;
constexpr unsigned long kSftpLastStatus = 21;
constexpr int32_t kErrSftpUnexpected = 22932;
constexpr int32_t kErrLocalOpen = 22940;
constexpr int32_t kErrLocalWrite = 22941;

// The code of a failed connect or log-on.
int32_t SessionCode(const ssh::SshStatus& status, bool withKey) {
    switch (status.Error) {
        case ssh::SshError::None:
            return 0;
        case ssh::SshError::Connect:
            return kErrConnect;
        case ssh::SshError::Timeout:
            return kErrTimeout;
        case ssh::SshError::Handshake:
            return kErrHandshake;
        case ssh::SshError::NoKnownHosts:
        case ssh::SshError::HostKeyUnknown:
        case ssh::SshError::HostKeyChanged:
            // An absent known-hosts file, an unknown key and a changed key share one code; the
            // status text is what tells them apart.
            return kErrHostKey;
        case ssh::SshError::KeyFile:
            return kErrKeyFile;
        case ssh::SshError::AuthRefused:
            // The session reports a refusal the same way for both kinds of log-on, so the caller
            // has to say which one was tried.
            return withKey ? kErrPublicKey : kErrPassword;
        case ssh::SshError::NotLoggedOn:
            return kErrNotOpen;
        case ssh::SshError::Channel:
            return kErrChannel;
        case ssh::SshError::Lost:
            return kErrClosed;
        default:
            // An error without a case of its own counts as a closed connection, so a new SshError
            // value still yields a failure code and not 0.
            return kErrClosed;
    }
}

// Writes text to a new or truncated 0600 file; false when it cannot be written.
bool WriteFile(const std::string& path, const std::string& text) {
    // An unset path counts as not written. Callers for whom the file is optional ignore the
    // result.
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from what is done. An interrupted
    // call is repeated; any other error, or a write of nothing, ends the loop and leaves done
    // short.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // close stands first in the condition so that it runs even after a short write. Its own result
    // counts too, since some file systems report a failed write only then.
    return ::close(fd) == 0 && done == text.size();
}

// What the SSH and SFTP objects share: the log-on settings, the result, the protocol error
// and the log.
template <class Interface>
class SshLogOnObject : public Interface {
public:
    ~SshLogOnObject() override { Wipe(); }

    // Returns the log-on settings and the last error to their initial state, but keeps the log
    // file, so SetLogFile need not be repeated.
    void Clear() override {
        Wipe();
        m_host.clear();
        m_port = 22;
        m_user.clear();
        m_keyFile.clear();
        m_accept = false;
        m_lastError = 0;
        m_protocolError.clear();
    }
    void SetLogFile(const char* path) override { m_logFile = path != nullptr ? path : ""; }
    int32_t GetLastError() const override { return m_lastError; }
    CKvcString& GetErrorDescription(int32_t code, CKvcString& out) const override {
        KvcDescribeError(code, out);
        return out;
    }
    CKvcString& GetVersion(CKvcString& out) const override {
        out.Set(kNetworkToolkitBuild);
        return out;
    }
    void SetHost(const char* host) override { m_host = host != nullptr ? host : ""; }
    void SetPort(int32_t port) override { m_port = port > 0 ? port : 22; }
    void SetUserName(const char* user) override { m_user = user != nullptr ? user : ""; }
    void SetPassword(const char* password) override {
        // Wiped before the assignment, because a shorter new password could otherwise leave the
        // tail of the old one in the buffer.
        Wipe();
        m_password = password != nullptr ? password : "";
    }
    void SetPrivateKeyFile(const char* path) override { m_keyFile = path != nullptr ? path : ""; }
    void SetAcceptHostKey(bool accept) override { m_accept = accept; }
    CKvcString& GetProtocolError(CKvcString& out) const override {
        out.Set(m_protocolError);
        return out;
    }

protected:
    // Connects and logs on within timeoutMs for each wait; 0 or the code, which is also the
    // object's result (the failure's text its protocol error).
    int32_t LogOn(ssh::SshSession& session, int timeoutMs) {
        m_protocolError.clear();
        ssh::SshEndpoint endpoint;
        endpoint.Host = m_host;
        endpoint.Port = m_port;
        endpoint.KnownHostsFile = ssh::EngineKnownHostsFile();
        endpoint.TimeoutMs = timeoutMs;
        endpoint.AcceptNewHostKey = m_accept;
        // Says which kind of log-on is used and names the key file, but never writes the password
        // itself.
        Log("connecting to [" + m_host + "]:" + std::to_string(m_port) + " as [" + m_user +
            "] with " + (m_keyFile.empty() ? "a password" : "the key [" + m_keyFile + "]") +
            ", known hosts [" + endpoint.KnownHostsFile + "]" +
            (m_accept ? ", a new host key accepted" : ""));
        ssh::SshStatus status = session.Connect(endpoint);
        // The log-on is tried only on a good connection, so status holds the first step that
        // failed. A key file takes precedence: once one is set, a password is not used even if it
        // is there too.
        if (status.Ok()) {
            status = m_keyFile.empty() ? session.LogOnWithPassword(m_user, m_password)
                                       : session.LogOnWithKey(m_user, m_keyFile);
        }
        // The flag has to follow the same test as the choice above, or a refused key would be
        // reported as a refused password.
        return Finish(SessionCode(status, !m_keyFile.empty()), status.Text);
    }

    // Sets the result and the protocol error and logs them; returns the code.
    int32_t Finish(int32_t code, const std::string& text) {
        // Code 0 drops the text, so a success never leaves an old or stray protocol error behind.
        // The catalogue's description goes to the log only; callers get it through
        // GetErrorDescription.
        m_lastError = code;
        m_protocolError = code == 0 ? "" : text;
        CKvcString description;
        KvcDescribeError(code, description);
        Log("result " + std::to_string(code) + (code == 0 ? "" : " " + description.str()) +
            (text.empty() || code == 0 ? "" : ": " + text));
        return code;
    }

    void Log(const std::string& text) const {
        if (!m_logFile.empty()) {
            // The text is passed as an argument, not as the format, since host names, paths and
            // server messages may contain percent signs.
            KvcTraceToFile(m_logFile.c_str(), "%s: %s", LogName(), text.c_str());
        }
    }
    // Supplied by the derived class, so Log must not be called from this class's constructor or
    // destructor, where that part of the object does not exist.
    virtual const char* LogName() const = 0;

private:
    void Wipe() {
        // The fill has to come before clear, after which the string has no length and nothing
        // would be overwritten.
        std::fill(m_password.begin(), m_password.end(), '\0');
        m_password.clear();
    }

    std::string m_logFile;
    std::string m_host;
    int32_t m_port = 22;
    std::string m_user;
    std::string m_password;
    std::string m_keyFile;
    bool m_accept = false;
    int32_t m_lastError = 0;
    std::string m_protocolError;
};

// Runs one command per connection: the session is local to Run, so nothing remains open between
// runs, and the same settings can be used again.
class SshObject final : public SshLogOnObject<BrennixSsh> {
public:
    void Clear() override {
        SshLogOnObject::Clear();
        m_command.clear();
        m_timeoutMs = 0;
        m_resultFile.clear();
        m_stdOutFile.clear();
        m_stdErrFile.clear();
    }
    void SetCommand(const char* command) override { m_command = command != nullptr ? command : ""; }
    void SetTimeout(int32_t timeoutMs) override { m_timeoutMs = timeoutMs; }
    void SetResultFile(const char* path) override { m_resultFile = path != nullptr ? path : ""; }
    void SetStdOutFile(const char* path) override { m_stdOutFile = path != nullptr ? path : ""; }
    void SetStdErrFile(const char* path) override { m_stdErrFile = path != nullptr ? path : ""; }

    // The script is the exec channel's command: the remote user's shell runs it. The whole
    // run, log-on included, lies within the time-out.
    int32_t Run() override {
        // Taken before the log-on, so that the time it uses is subtracted from what the command
        // gets.
        const auto start = SteadyClock::now();
        const int timeoutMs = m_timeoutMs > 0 ? m_timeoutMs : kSshDefaultTimeoutMs;
        auto remaining = [&] {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)
                    .count();
            // With 5000 ms allowed and 1800 spent, 3200 remain; with 6000 spent the result is 1,
            // not -1000, so the session is never given a zero or negative limit.
            return static_cast<int>(std::max<long long>(1, timeoutMs - spent));
        };
        ssh::SshSession session;
        // LogOn has already stored and logged the failure through Finish. None of the three files
        // is touched in this case.
        if (LogOn(session, timeoutMs) != 0) return GetLastError();
        session.SetTimeoutMs(remaining());
        ssh::ExecRequest request;
        request.Command = m_command;
        request.MaxStdout = kSshOutputLimit;
        request.MaxStderr = kSshOutputLimit;
        request.RunLimitMs = remaining();
        ssh::ExecResult result;
        const ssh::SshStatus status = session.Exec(request, result);
        // Done before the status is examined, so whatever output Exec gathered reaches the files
        // even when the command then failed or ran out of time. A path that was not set is
        // skipped.
        WriteFile(m_stdOutFile, result.Stdout);
        WriteFile(m_stdErrFile, result.Stderr);
        if (!status.Ok()) {
            // A time-out takes precedence over the rest. A command that had started and then
            // failed keeps 22810; one that never started gives 22809 for a channel error and 22808
            // for any other.
            int32_t code = kErrRead;
            if (status.Error == ssh::SshError::Timeout) {
                code = kErrTimeout;
            } else if (!result.Started) {
                code = status.Error == ssh::SshError::Channel ? kErrExecute : kErrChannel;
            }
            return Finish(code, status.Text);
        }
        // The script's own exit status or signal is only logged. Run returns 0 for a script that
        // ended with status 3, since its result tells whether the script was run, not whether it
        // succeeded.
        Log("the script ended with " +
            (result.ExitSignal.empty() ? "exit status " + std::to_string(result.ExitStatus)
                                       : "signal " + result.ExitSignal) +
            "; " + std::to_string(result.Stdout.size()) + " bytes of output, " +
            std::to_string(result.Stderr.size()) + " of errors");
        // Last, so that a result file means the output files are whole.
        if (!WriteFile(m_resultFile, "0\n")) {
            // Also reached when no result file was set, as WriteFile refuses an empty path. The
            // script has run by then.
            return Finish(kErrLocalOpen, "result file [" + m_resultFile + "] not written");
        }
        return Finish(0, "");
    }

private:
    const char* LogName() const override { return "SSH"; }

    std::string m_command;
    int32_t m_timeoutMs = 0;
    std::string m_resultFile;
    std::string m_stdOutFile;
    std::string m_stdErrFile;
};

// Keeps one session for several downloads: Connect, then GetFile as often as needed, then
// Disconnect. A failed download leaves the session object in place, and Finish records its code
// like that of a log-on.
class SftpObject final : public SshLogOnObject<BrennixSftp> {
public:
    int32_t Connect() override {
        // Drops any earlier session first, so a second Connect starts anew with the current
        // settings.
        m_session.Disconnect();
        // Each wait is bounded; the runner's watcher bounds the whole.
        return LogOn(m_session, kSftpWaitMs);
    }

    int32_t GetFile(const char* remotePath, const char* localPath) override {
        ssh::DownloadRequest request;
        request.RemotePath = remotePath != nullptr ? remotePath : "";
        request.LocalPath = localPath != nullptr ? localPath : "";
        request.MaxBytes = kSftpMaxFileBytes;
        uint64_t bytes = 0;
        const ssh::SshStatus status = m_session.Download(request, bytes);
        if (status.Ok()) {
            Log("[" + request.RemotePath + "] downloaded to [" + request.LocalPath + "], " +
                std::to_string(bytes) + " bytes");
            return Finish(0, "");
        }
        // Failures of the file transfer have codes of their own here; those of the connection fall
        // through to SessionCode.
        switch (status.Error) {
            case ssh::SshError::RemoteMissing:
            case ssh::SshError::Remote: {
                // The server's status 2 becomes 22912. A value outside 1 to 21, such as 0 or 30,
                // becomes 22932, so it cannot run into the codes that follow the range.
                const unsigned long fx = status.SftpStatus;
                const int32_t code = fx >= 1 && fx <= kSftpLastStatus
                                         ? kErrSftpStatusBase + static_cast<int32_t>(fx)
                                         : kErrSftpUnexpected;
                return Finish(code, status.Text);
            }
            case ssh::SshError::Channel:
                return Finish(kErrSftpSubsystem, status.Text);
            case ssh::SshError::LocalFile:
                return Finish(kErrLocalOpen, status.Text);
            case ssh::SshError::LocalWrite:
                return Finish(kErrLocalWrite, status.Text);
            case ssh::SshError::TooBig:
                // Shares its code with a failed local write, so the fixed text is what identifies
                // a file over the limit.
                return Finish(kErrLocalWrite, kSftpTooLargeText);
            default:
                // The false matters only for AuthRefused, which belongs to the log-on. A session
                // that is not logged on comes out as 22812 here.
                return Finish(SessionCode(status, false), status.Text);
        }
    }

    // Leaves the last result and protocol error alone, so they can still be read after the session
    // has ended.
    void Disconnect() override { m_session.Disconnect(); }

private:
    static constexpr int kSftpWaitMs = 30000;
    const char* LogName() const override { return "SFTP"; }

    ssh::SshSession m_session;
};

}  // namespace

std::unique_ptr<BrennixSsh> CreateBrennixSshObject() { return std::make_unique<SshObject>(); }
std::unique_ptr<BrennixSftp> CreateBrennixSftpObject() { return std::make_unique<SftpObject>(); }
