// The remote back end: one SSH session per connection (libssh2), whose host key must be listed
// in the known-hosts file, and one "systemctl" command per call, with every unit name checked
// and quoted for the remote shell.
#include <fcntl.h>
#include <libssh2.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Backend.h"
#include "KvsTwWmi.h"
#include "platform/net/TcpConnect.h"

namespace kvstwwmi {

namespace {

// What one command may print before the rest is dropped.
constexpr size_t kMaxOutput = 4 * 1024 * 1024;

struct SocketCloser {
    int Fd = -1;
    ~SocketCloser() {
        if (Fd >= 0) ::close(Fd);
    }
};

struct SessionDeleter {
    void operator()(LIBSSH2_SESSION* s) const {
        libssh2_session_disconnect(s, "bye");
        libssh2_session_free(s);
    }
};
using SessionPtr = std::unique_ptr<LIBSSH2_SESSION, SessionDeleter>;

struct KnownHostsDeleter {
    void operator()(LIBSSH2_KNOWNHOSTS* k) const { libssh2_knownhost_free(k); }
};

struct ChannelDeleter {
    void operator()(LIBSSH2_CHANNEL* c) const { libssh2_channel_free(c); }
};

std::string SessionError(LIBSSH2_SESSION* session) {
    char* text = nullptr;
    int length = 0;
    libssh2_session_last_error(session, &text, &length, 0);
    return text != nullptr ? std::string(text, static_cast<size_t>(length)) : "unknown error";
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

class SshBackend final : public Backend {
public:
    SshBackend(SocketCloser* socket, SessionPtr session, std::string host, TraceFn trace)
        : m_session(std::move(session)), m_host(std::move(host)), m_trace(std::move(trace)) {
        m_socket.Fd = socket->Fd;
        socket->Fd = -1;
    }
    ~SshBackend() override {
        // The session says goodbye before its socket closes.
        m_session.reset();
    }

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
        units = result == KVSTWWMI_OK ? ParseListUnits(output) : std::vector<UnitEntry>();
        return result;
    }

private:
    // Runs command in a channel of its own; KVSTWWMI_OK for exit status 0.
    int32_t Run(const std::string& command, std::string& output) {
        LIBSSH2_SESSION* s = m_session.get();
        std::unique_ptr<LIBSSH2_CHANNEL, ChannelDeleter> channel(libssh2_channel_open_session(s));
        if (!channel) {
            m_trace("[" + m_host + "] no session channel: " + SessionError(s));
            return KVSTWWMI_E_CONNECT;
        }
        if (libssh2_channel_exec(channel.get(), command.c_str()) != 0) {
            m_trace("[" + m_host + "] command not started: " + SessionError(s));
            return KVSTWWMI_E_CONNECT;
        }
        std::string errors;
        char buffer[8192];
        for (;;) {
            const ssize_t n = libssh2_channel_read(channel.get(), buffer, sizeof buffer);
            if (n > 0) {
                if (output.size() < kMaxOutput) output.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0) {
                m_trace("[" + m_host + "] " + command + ": read failed: " + SessionError(s));
                return KVSTWWMI_E_FAILED;
            }
            // The standard error is read as well, so that a chatty command cannot stall on a
            // full window.
            const ssize_t e = libssh2_channel_read_stderr(channel.get(), buffer, sizeof buffer);
            if (e > 0) {
                if (errors.size() < 4096) errors.append(buffer, static_cast<size_t>(e));
                continue;
            }
            if (libssh2_channel_eof(channel.get()) != 0) break;
        }
        libssh2_channel_close(channel.get());
        libssh2_channel_wait_closed(channel.get());
        const int status = libssh2_channel_get_exit_status(channel.get());
        while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
        m_trace("[" + m_host + "] " + command + ": exit " + std::to_string(status) +
                (errors.empty() ? "" : ": " + errors));
        return status == 0 ? KVSTWWMI_OK : KVSTWWMI_E_FAILED;
    }

    SocketCloser m_socket;  // declared first: closed after the session
    SessionPtr m_session;
    std::string m_host;
    TraceFn m_trace;
};

// The host key of the session against the known-hosts file.
int32_t CheckHostKey(LIBSSH2_SESSION* session, const SshTarget& target, const TraceFn& trace) {
    const std::string where = "[" + target.Host + "]:" + std::to_string(target.Port);
    if (target.KnownHostsFile.empty() || !FileExists(target.KnownHostsFile)) {
        trace(where + " refused: no known-hosts file [" + target.KnownHostsFile + "]");
        return KVSTWWMI_E_HOST_KEY;
    }
    std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsDeleter> hosts(libssh2_knownhost_init(session));
    if (!hosts || libssh2_knownhost_readfile(hosts.get(), target.KnownHostsFile.c_str(),
                                             LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
        trace(where + " refused: known-hosts file [" + target.KnownHostsFile + "] unreadable");
        return KVSTWWMI_E_HOST_KEY;
    }
    size_t length = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session, &length, &type);
    if (key == nullptr) {
        trace(where + " refused: no host key");
        return KVSTWWMI_E_HOST_KEY;
    }
    libssh2_knownhost* found = nullptr;
    const int check = libssh2_knownhost_checkp(
        hosts.get(), target.Host.c_str(), target.Port, key, length,
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, &found);
    switch (check) {
        case LIBSSH2_KNOWNHOST_CHECK_MATCH:
            return KVSTWWMI_OK;
        case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
            trace(where + " refused: the host key differs from the one in [" +
                  target.KnownHostsFile + "]");
            return KVSTWWMI_E_HOST_KEY;
        case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
            trace(where + " refused: host key unknown; add it to [" + target.KnownHostsFile + "]");
            return KVSTWWMI_E_HOST_KEY;
        default:
            trace(where + " refused: host key not checked");
            return KVSTWWMI_E_HOST_KEY;
    }
}

int32_t Authenticate(LIBSSH2_SESSION* session, const SshTarget& target, const std::string& user,
                     const TraceFn& trace) {
    const std::string who = user + "@" + target.Host;
    if (target.HasPassword) {
        if (libssh2_userauth_password(session, user.c_str(), target.Password.c_str()) == 0) {
            return KVSTWWMI_OK;
        }
        trace(who + ": password refused: " + SessionError(session));
        return KVSTWWMI_E_AUTH;
    }
    std::vector<std::string> keys;
    if (!target.IdentityFile.empty()) {
        keys.push_back(target.IdentityFile);
    } else {
        const std::string home = HomeFolder();
        for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
            keys.push_back(home + "/.ssh/" + name);
        }
    }
    for (const std::string& key : keys) {
        if (!FileExists(key)) continue;
        const std::string pub = key + ".pub";
        if (libssh2_userauth_publickey_fromfile(session, user.c_str(),
                                                FileExists(pub) ? pub.c_str() : nullptr,
                                                key.c_str(), "") == 0) {
            return KVSTWWMI_OK;
        }
        trace(who + ": key [" + key + "] refused: " + SessionError(session));
    }
    if (keys.empty() || !std::any_of(keys.begin(), keys.end(), FileExists)) {
        trace(who + ": no password and no key to log on with");
    }
    return KVSTWWMI_E_AUTH;
}

}  // namespace

std::string HomeFolder() {
    const passwd* pw = ::getpwuid(::geteuid());
    if (pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    const char* home = ::getenv("HOME");
    return home != nullptr ? home : "";
}

int32_t ConnectSsh(const SshTarget& target, const TraceFn& trace, std::unique_ptr<Backend>& backend) {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });

    std::string user = target.User;
    if (user.empty()) {
        const passwd* pw = ::getpwuid(::geteuid());
        if (pw != nullptr && pw->pw_name != nullptr) user = pw->pw_name;
    }
    const std::string where = "[" + target.Host + "]:" + std::to_string(target.Port);
    tw::platform::net::TcpError error;
    SocketCloser socket;
    socket.Fd = tw::platform::net::ConnectTcp(target.Host, target.Port, target.TimeoutMs, error);
    if (socket.Fd < 0) {
        trace(where + " not reached: " + error.Text);
        return KVSTWWMI_E_CONNECT;
    }
    // libssh2 runs blocking, with its own time-out.
    ::fcntl(socket.Fd, F_SETFL, ::fcntl(socket.Fd, F_GETFL) & ~O_NONBLOCK);
    SessionPtr session(libssh2_session_init());
    if (!session) return KVSTWWMI_E_CONNECT;
    libssh2_session_set_blocking(session.get(), 1);
    libssh2_session_set_timeout(session.get(), target.TimeoutMs);
    if (libssh2_session_handshake(session.get(), socket.Fd) != 0) {
        trace(where + " no SSH handshake: " + SessionError(session.get()));
        return KVSTWWMI_E_CONNECT;
    }
    int32_t result = CheckHostKey(session.get(), target, trace);
    if (result != KVSTWWMI_OK) return result;
    result = Authenticate(session.get(), target, user, trace);
    if (result != KVSTWWMI_OK) return result;
    trace("Connected to " + where + " as " + user);
    backend = std::make_unique<SshBackend>(&socket, std::move(session), target.Host, trace);
    return KVSTWWMI_OK;
}

}  // namespace kvstwwmi
