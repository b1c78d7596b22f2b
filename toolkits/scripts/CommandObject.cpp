/*
 * Runs one command line, through /bin/sh on this computer or over SSH on another, and keeps a
 * numeric result and the captured output for the getters. The setters only store their values; Run
 * picks RunHere or RunThere by the trimmed host name, stores the code they return and logs it. A
 * code of 0 means that the command was run to its end and its output collected; the command's own
 * exit status is not looked at. Output and code stay readable until the next Run or Clear.
 */
#include "toolkits/scripts/CommandObject.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcNetUse.h"
#include "platform/spawn/Spawn.h"
#include "platform/ssh/SshLocal.h"
#include "platform/ssh/SshSession.h"
#include "platform/ssh/SshText.h"

namespace {

namespace spawn = tw::platform::spawn;
namespace ssh = tw::platform::ssh;

constexpr int32_t kErrConnect = 29231;
constexpr int32_t kErrHostKey = 22803;
constexpr int32_t kErrLogOn = 29233;
constexpr int32_t kErrStart = 29236;
constexpr int32_t kErrTimedOut = 29238;
constexpr int32_t kErrRead = 29239;
// Comes from RunHere alone; RunThere reports a command that did not start as kErrStart.
constexpr int32_t kErrNotStarted = 29245;

class CommandObject final : public VellomarCommand {
public:
    // The log file is left as it is, so an object cleared for its next command goes on logging to
    // the same place.
    void Clear() override {
        m_host.clear();
        m_user.clear();
        // The characters are overwritten first, since clear() alone sets the length to zero and
        // leaves them in the buffer.
        m_password.assign(m_password.size(), '\0');
        m_password.clear();
        m_command.clear();
        m_timeoutMs = 0;
        m_lastError = 0;
        m_stdOut.clear();
        m_stdErr.clear();
    }
    void SetLogFile(const char* path) override { m_logFile = path != nullptr ? path : ""; }
    void SetHost(const char* host) override { m_host = host != nullptr ? host : ""; }
    void SetUserName(const char* user) override { m_user = user != nullptr ? user : ""; }
    void SetPassword(const char* password) override {
        m_password = password != nullptr ? password : "";
    }
    void SetCommand(const char* command) override { m_command = command != nullptr ? command : ""; }
    void SetTimeout(int32_t timeoutMs) override { m_timeoutMs = timeoutMs; }

    // Both streams are emptied before anything can fail, so a run that ends early does not show
    // the output of the one before it.
    int32_t Run() override {
        m_stdOut.clear();
        m_stdErr.clear();
        CKvcString host(m_host.c_str());
        host.Trim();
        m_lastError = KvcIsLocalComputer(host.c_str()) ? RunHere() : RunThere(host.str());
        LogText("[" + m_command + "] on [" + (host.IsEmpty() ? "this computer" : host.str()) +
                "]: result " + std::to_string(m_lastError));
        return m_lastError;
    }
    int32_t GetLastError() const override { return m_lastError; }
    // Describes the code the caller passes in, which need not be the one of the last Run.
    CKvcString& GetErrorDescription(int32_t code, CKvcString& out) const override {
        KvcDescribeError(code, out);
        return out;
    }
    CKvcString& GetStdOut(CKvcString& out) const override {
        out.Set(m_stdOut);
        return out;
    }
    CKvcString& GetStdErr(CKvcString& out) const override {
        out.Set(m_stdErr);
        return out;
    }

private:
    void LogText(const std::string& text) const {
        // The text goes in as an argument of "%s", so a percent sign in a command or an SSH
        // message is not read as a format.
        if (!m_logFile.empty()) KvcTraceToFile(m_logFile.c_str(), "Command: %s", text.c_str());
    }

    // The kernel's own user runs it; the account does not apply to this computer.
    int32_t RunHere() {
        spawn::RunRequest request;
        // The whole command line is one argument of -c, so the shell does the splitting, quoting,
        // pipes and redirections.
        request.Argv = {"/bin/sh", "-c", m_command};
        request.OutputLimit = kCommandOutputLimit;
        request.ErrorLimit = kCommandOutputLimit;
        // A negative time-out becomes 0 here, while RunThere puts 5000 ms in place of zero or
        // less.
        request.Timeout = std::chrono::milliseconds(m_timeoutMs > 0 ? m_timeoutMs : 0);
        spawn::RunResult result = spawn::RunCaptured(request);
        if (result.Failure != spawn::RunFailure::None) return kErrNotStarted;
        // The streams are taken over before the time-out is tested, so a command cut off by it
        // still leaves what it had printed.
        m_stdOut = std::move(result.Output);
        m_stdErr = std::move(result.Error);
        if (result.TimedOut) return kErrTimedOut;
        return 0;
    }

    // Over SSH as the account's user part, with the password or the account's usual keys; the
    // host key must be known already.
    int32_t RunThere(const std::string& computer) {
        // One time budget covers connecting, logging on and running. With a time-out of 5000 ms
        // and 1200 ms spent on the connection, the log-on gets about 3800 ms, and the command what
        // is left after that.
        const auto start = std::chrono::steady_clock::now();
        const int timeoutMs = m_timeoutMs > 0 ? m_timeoutMs : 5000;
        auto remaining = [&] {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            // An overspent budget would give a negative number (5000 - 5200 = -200); the floor of
            // 1 keeps the limit positive, so the next step is still tried and times out by itself.
            return static_cast<int>(std::max<long long>(1, timeoutMs - spent));
        };
        ssh::SshEndpoint endpoint;
        int port = 0;
        if (!ssh::SplitComputer(computer, endpoint.Host, port) || endpoint.Host.empty()) {
            LogText("computer [" + computer + "] not usable");
            return kErrConnect;
        }
        // The port stays 0 when the computer name holds none, and 22, the standard SSH port, is
        // used.
        endpoint.Port = port > 0 ? port : 22;
        endpoint.KnownHostsFile = ssh::EngineKnownHostsFile();
        endpoint.TimeoutMs = timeoutMs;
        ssh::SshSession session;
        ssh::SshStatus status = session.Connect(endpoint);
        if (!status.Ok()) {
            LogText(status.Text);
            switch (status.Error) {
                case ssh::SshError::Timeout:
                    return kErrTimedOut;
                // Reached, but not trusted: "failed to connect" would send the reader to the
                // network.
                case ssh::SshError::NoKnownHosts:
                case ssh::SshError::HostKeyUnknown:
                case ssh::SshError::HostKeyChanged:
                    return kErrHostKey;
                default:
                    return kErrConnect;
            }
        }
        // The session started with the whole budget, so its limit is lowered to the rest before
        // each further step.
        session.SetTimeoutMs(remaining());
        const std::string user = ssh::SshUserName(m_user);
        if (!m_password.empty()) {
            status = session.LogOnWithPassword(user, m_password);
        } else {
            // This status stands when none of the usual key files can be read; the run then ends
            // with kErrLogOn without a log-on being tried.
            status = ssh::SshStatus::Fail(ssh::SshError::AuthRefused, "no usable key");
            for (const std::string& key : ssh::UsualKeyFiles()) {
                if (::access(key.c_str(), R_OK) != 0) continue;
                status = session.LogOnWithKey(user, key);
                // A refused key leads on to the next one, but only while the connection holds: a
                // server may hang up after too many refusals, and further keys would then have
                // nothing to go through. The status kept is that of the last key tried.
                if (status.Ok() || !session.IsConnected()) break;
            }
        }
        if (!status.Ok()) {
            LogText(status.Text);
            return status.Error == ssh::SshError::Timeout ? kErrTimedOut : kErrLogOn;
        }
        session.SetTimeoutMs(remaining());
        ssh::ExecRequest request;
        request.Command = m_command;
        request.MaxStdout = kCommandOutputLimit;
        request.MaxStderr = kCommandOutputLimit;
        request.RunLimitMs = remaining();
        ssh::ExecResult result;
        status = session.Exec(request, result);
        // Taken before the status is looked at, so output that arrived ahead of a failure or
        // time-out is still available.
        m_stdOut = std::move(result.Stdout);
        m_stdErr = std::move(result.Stderr);
        if (!status.Ok()) {
            LogText(status.Text);
            if (status.Error == ssh::SshError::Timeout) return kErrTimedOut;
            // Started splits the remaining failures: after the start it was the reading that
            // failed, before it the start itself.
            return result.Started ? kErrRead : kErrStart;
        }
        return 0;
    }

    std::string m_logFile;
    std::string m_host;
    std::string m_user;
    std::string m_password;
    std::string m_command;
    // Milliseconds for the whole run, not for each step.
    int32_t m_timeoutMs = 0;
    int32_t m_lastError = 0;
    std::string m_stdOut;
    std::string m_stdErr;
};

}  // namespace

std::unique_ptr<VellomarCommand> CreateVellomarCommandObject() {
    return std::make_unique<CommandObject>();
}
