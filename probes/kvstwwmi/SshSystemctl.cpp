// The remote back end: one SSH session per connection, whose host key must be listed in the
// known-hosts file, and one "systemctl" command per call, with every unit name checked and
// quoted for the remote shell.
#include <unistd.h>

#include <algorithm>

#include "Backend.h"
#include "KvsTwWmi.h"
#include "SystemSource.h"
#include "SystemTexts.h"
#include "platform/ssh/SshLocal.h"
#include "platform/ssh/SshSession.h"

namespace kvstwwmi {

namespace {

namespace ssh = tw::platform::ssh;

// What one command may print before the rest is dropped.
constexpr size_t kMaxOutput = 4 * 1024 * 1024;
// Only an over-long standard output fails a command; these bytes serve the trace line alone.
constexpr size_t kMaxErrors = 4096;

// Asks for read permission, not mere existence, so a key file this user cannot read counts as
// absent.
bool FileExists(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Each call builds its command text, sends it through Run to RunRemote and parses what came back.
// ConnectSsh creates the object once the log-on has succeeded, so the methods can assume an
// authenticated session.
class SshBackend final : public Backend {
public:
    SshBackend(std::unique_ptr<ssh::SshSession> session, std::string host, TraceFn trace)
        : m_session(std::move(session)), m_host(std::move(host)), m_trace(std::move(trace)) {}

    int32_t RestartUnit(const std::string& unit) override {
        std::string output;
        return Run(RestartCommand(unit), output);
    }
    int32_t Reboot() override {
        std::string output;
        return Run(RebootCommand(), output);
    }
    int32_t ListUnits(std::vector<UnitEntry>& units) override {
        std::string output;
        const int32_t result = Run(ListUnitsCommand(), output);
        // A failed command may still have left partial output, so the list is emptied instead of
        // parsed or left with old entries.
        units = result == KVSTWWMI_OK ? ParseListUnits(output) : std::vector<UnitEntry>();
        return result;
    }

    // On failure status keeps what the caller had in it. On success all its fields are replaced
    // together.
    int32_t UnitState(const std::string& unit, UnitStatus& status) override {
        std::string output;
        const int32_t result = Run(ShowUnitCommand(unit), output);
        if (result != KVSTWWMI_OK) return result;
        const auto values = ParseSystemctlShow(output);
        // A property missing from the answer becomes an empty string, not an error.
        const auto value = [&values](const char* key) {
            const auto it = values.find(key);
            return it != values.end() ? it->second : std::string();
        };
        status = {value("LoadState"), value("ActiveState"), value("SubState"),
                  value("Description")};
        return KVSTWWMI_OK;
    }
    // The source is made on the first call and reused afterwards. The backend keeps ownership, so
    // the returned pointer must not outlive it.
    SystemSource* RemoteSystem() override {
        if (!m_system) m_system = MakeSshSource(*m_session, m_host, m_trace);
        return m_system.get();
    }

private:
    int32_t Run(const std::string& command, std::string& output) {
        return RunRemote(*m_session, m_host, m_trace, command, output);
    }

    std::unique_ptr<ssh::SshSession> m_session;
    std::string m_host;
    TraceFn m_trace;
    std::unique_ptr<SystemSource> m_system;  // uses m_session: declared after it
};

// A given password is the only method tried, with no falling back to keys. Without one, the key
// files are offered in order until the server accepts one. Each refused attempt is traced, and the
// result is KVSTWWMI_OK or KVSTWWMI_E_AUTH.
int32_t Authenticate(ssh::SshSession& session, const SshTarget& target, const std::string& user,
                     const TraceFn& trace) {
    const std::string who = user + "@" + target.Host;
    if (target.HasPassword) {
        const ssh::SshStatus status = session.LogOnWithPassword(user, target.Password);
        if (status.Ok()) return KVSTWWMI_OK;
        trace(who + ": " + status.Text);
        return KVSTWWMI_E_AUTH;
    }
    // A named identity file replaces the usual ones; it is not added to them.
    const std::vector<std::string> keys = target.IdentityFile.empty()
                                              ? ssh::UsualKeyFiles()
                                              : std::vector<std::string>{target.IdentityFile};
    for (const std::string& key : keys) {
        if (!FileExists(key)) continue;
        const ssh::SshStatus status = session.LogOnWithKey(user, key);
        if (status.Ok()) return KVSTWWMI_OK;
        trace(who + ": " + status.Text);
        // A server may hang up after too many refused keys, and offering the rest on a closed
        // session would only add misleading errors.
        if (!session.IsConnected()) break;
    }
    // Says why nothing was tried. If some key was readable, the loop has already traced its
    // refusal.
    if (!std::any_of(keys.begin(), keys.end(), FileExists)) {
        trace(who + ": no password and no key to log on with");
    }
    return KVSTWWMI_E_AUTH;
}

}  // namespace

// Shared by the backend's own commands. KVSTWWMI_E_CONNECT means the command never started,
// KVSTWWMI_E_FAILED that it started but did not end well. Output is overwritten in either case, so
// callers must look at the code before using it.
int32_t RunRemote(ssh::SshSession& session, const std::string& host, const TraceFn& trace,
                  const std::string& command, std::string& output) {
    ssh::ExecRequest request;
    request.Command = command;
    request.MaxStdout = kMaxOutput;
    request.MaxStderr = kMaxErrors;
    ssh::ExecResult result;
    const ssh::SshStatus status = session.Exec(request, result);
    output = std::move(result.Stdout);
    if (!status.Ok()) {
        trace("[" + host + "] " + (result.Started ? command + ": " : "") + status.Text);
        return result.Started ? KVSTWWMI_E_FAILED : KVSTWWMI_E_CONNECT;
    }
    // Trailing line ends are dropped so that the message closes the trace line; line ends inside
    // it stay.
    std::string errors = std::move(result.Stderr);
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
    // A command ended by a signal has no exit status of its own, so the signal is named instead,
    // as in "signal KILL" against "exit 1".
    const std::string end = result.ExitSignal.empty() ? "exit " + std::to_string(result.ExitStatus)
                                                      : "signal " + result.ExitSignal;
    trace("[" + host + "] " + command + ": " + end + (errors.empty() ? "" : ": " + errors));
    if (result.StdoutCut) {
        // A part of an answer would read as a whole one: fewer processes, entries, lines.
        trace("[" + host + "] " + command + ": more than " + std::to_string(kMaxOutput) +
              " bytes of output");
        return KVSTWWMI_E_FAILED;
    }
    return result.ExitSignal.empty() && result.ExitStatus == 0 ? KVSTWWMI_OK : KVSTWWMI_E_FAILED;
}

// The order matters: Connect reports on the host key before Authenticate runs, so no password goes
// to a host whose key was refused. The backend argument is set only on full success.
int32_t ConnectSsh(const SshTarget& target, const TraceFn& trace,
                   std::unique_ptr<Backend>& backend) {
    const std::string user = ssh::SshUserName(target.User);
    // The brackets keep the port apart from the colons of an IPv6 address, as in "[::1]:22".
    const std::string where = "[" + target.Host + "]:" + std::to_string(target.Port);
    auto session = std::make_unique<ssh::SshSession>();
    ssh::SshEndpoint endpoint;
    endpoint.Host = target.Host;
    endpoint.Port = target.Port;
    endpoint.KnownHostsFile = target.KnownHostsFile;
    endpoint.TimeoutMs = target.TimeoutMs;
    const ssh::SshStatus status = session->Connect(endpoint);
    // Host key refusals get their own code, so a caller can tell them from a network failure.
    switch (status.Error) {
        case ssh::SshError::None:
            break;
        case ssh::SshError::NoKnownHosts:
        case ssh::SshError::HostKeyUnknown:
        case ssh::SshError::HostKeyChanged:
            trace(where + " refused: " + status.Text);
            return KVSTWWMI_E_HOST_KEY;
        default:
            trace(where + " " + status.Text);
            return KVSTWWMI_E_CONNECT;
    }
    const int32_t result = Authenticate(*session, target, user, trace);
    if (result != KVSTWWMI_OK) return result;
    trace("Connected to " + where + " as " + user);
    // Ownership of the session moves into the backend here; the local pointer is empty afterwards.
    backend = std::make_unique<SshBackend>(std::move(session), target.Host, trace);
    return KVSTWWMI_OK;
}

}  // namespace kvstwwmi
