/*
 * Opens, authenticates and ends SSH sessions through libssh2 on a non-blocking socket. Connect
 * builds a State of its own and hands it to the session only after the handshake and the host key
 * check, so no log-on can reach a server whose key was not accepted. Calls that may wait go
 * through State::Call with a deadline, and their result codes become an SshStatus in
 * State::Failure. A time-out or lost connection marks the State broken; the session then counts as
 * not connected until Connect is called again.
 */
#include "platform/ssh/SshSession.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/net/TcpConnect.h"
#include "platform/ssh/SshSessionState.h"

namespace tw::platform::ssh {

namespace {

// The longest wait, in milliseconds, for each closing call, so that ending a session stays short
// even with a long time-out.
constexpr int kGoodbyeMs = 3000;

// Rounds down to whole milliseconds, so 0.7 ms left counts as 0 and the wait is over. The upper
// bound keeps a far-off end, such as the time_point::max() of an unlimited run, within the int
// that poll takes.
int RemainingMs(Steady::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
}

// Codes after which the encrypted stream cannot go on: the socket failed, or a packet could not be
// sent, decrypted or verified. Failure turns them into Lost, whatever kind its caller passed.
bool IsConnectionFailure(long long rc) {
    switch (rc) {
        case LIBSSH2_ERROR_SOCKET_NONE:
        case LIBSSH2_ERROR_SOCKET_SEND:
        case LIBSSH2_ERROR_SOCKET_RECV:
        case LIBSSH2_ERROR_SOCKET_DISCONNECT:
        case LIBSSH2_ERROR_SOCKET_TIMEOUT:
        case LIBSSH2_ERROR_BAD_SOCKET:
        case LIBSSH2_ERROR_INVALID_MAC:
        case LIBSSH2_ERROR_DECRYPT:
        case LIBSSH2_ERROR_ENCRYPT:
        case LIBSSH2_ERROR_PROTO:
            return true;
        default:
            return false;
    }
}

// The known-hosts key type of a session host key type; 0 (any type) for one libssh2 does not
// name.
int KnownHostKeyType(int hostKeyType) {
    switch (hostKeyType) {
        case LIBSSH2_HOSTKEY_TYPE_RSA:
            return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
        case LIBSSH2_HOSTKEY_TYPE_DSS:
            return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
            return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
            return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
            return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
        case LIBSSH2_HOSTKEY_TYPE_ED25519:
            return LIBSSH2_KNOWNHOST_KEY_ED25519;
        default:
            return 0;
    }
}

struct KnownHostsFree {
    void operator()(LIBSSH2_KNOWNHOSTS* hosts) const { Ssh().KnownhostFree(hosts); }
};

// The known-hosts name of the endpoint, as OpenSSH writes it: "[host]:port" off port 22.
std::string KnownHostName(const SshEndpoint& endpoint) {
    return endpoint.Port == 22 ? endpoint.Host
                               : "[" + endpoint.Host + "]:" + std::to_string(endpoint.Port);
}

// The server's key checked against the file; LIBSSH2_KNOWNHOST_CHECK_* or -1 when the file
// cannot be read. With the key type given, a key of another type listed for the host makes
// this one unknown rather than changed, as OpenSSH sees it.
int MatchHostKey(LIBSSH2_SESSION* session, const std::string& file, const SshEndpoint& endpoint,
                 const char* key, size_t length, int type) {
    std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsFree> hosts(Ssh().KnownhostInit(session));
    // KnownhostReadfile returns the number of entries read, so a readable file without entries is
    // no error here; the check below then reports the key as not found.
    if (!hosts ||
        Ssh().KnownhostReadfile(hosts.get(), file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
        return -1;
    }
    libssh2_knownhost* found = nullptr;
    return Ssh().KnownhostCheckp(
        hosts.get(), endpoint.Host.c_str(), endpoint.Port, key, length,
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | KnownHostKeyType(type),
        &found);
}

// Appends the server's key to the file under an exclusive lock, first checking again under
// the lock (another process may have added it meanwhile). The check's result afterwards.
int AddHostKey(LIBSSH2_SESSION* session, const std::string& file, const SshEndpoint& endpoint,
               const char* key, size_t length, int type) {
    const int knownType = KnownHostKeyType(type);
    // A key whose type has no known-hosts name cannot be written as a line, so it is refused
    // before the file is created.
    if (knownType == 0) return LIBSSH2_KNOWNHOST_CHECK_FAILURE;
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return LIBSSH2_KNOWNHOST_CHECK_FAILURE;
    int result = LIBSSH2_KNOWNHOST_CHECK_FAILURE;
    // The lock belongs to this open of the file and ends with the close below. The check and the
    // append both happen inside it, so two processes cannot both find the key missing and add it
    // twice.
    if (::flock(fd, LOCK_EX) == 0) {
        struct stat info {};
        // A file that the open has just created holds no keys and needs no reading.
        const bool empty = ::fstat(fd, &info) == 0 && info.st_size == 0;
        result = empty ? LIBSSH2_KNOWNHOST_CHECK_NOTFOUND
                       : MatchHostKey(session, file, endpoint, key, length, type);
        // Any other result of the second check is returned as it is: a match added meanwhile
        // counts as success, and a differing key is still reported as a mismatch.
        if (result == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) {
            // This collection starts empty and serves only to let libssh2 format one line; the
            // file's own entries are not rewritten.
            std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsFree> hosts(Ssh().KnownhostInit(session));
            libssh2_knownhost* entry = nullptr;
            const std::string name = KnownHostName(endpoint);
            char line[8192];
            size_t lineLength = 0;
            if (hosts &&
                Ssh().KnownhostAddc(
                    hosts.get(), name.c_str(), nullptr, key, length, nullptr, 0,
                    LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | knownType,
                    &entry) == 0 &&
                Ssh().KnownhostWriteline(hosts.get(), entry, line, sizeof line, &lineLength,
                                         LIBSSH2_KNOWNHOST_FILE_OPENSSH) == 0 &&
                ::write(fd, line, lineLength) == static_cast<ssize_t>(lineLength)) {
                // The key counts as accepted only once its whole line was written; a short write
                // is a failure.
                result = LIBSSH2_KNOWNHOST_CHECK_MATCH;
            } else {
                result = LIBSSH2_KNOWNHOST_CHECK_FAILURE;
            }
        }
    }
    ::close(fd);
    return result;
}

// Runs after the handshake, which supplies the key, and before any log-on, so that no password
// goes to a server whose key was not accepted.
SshStatus CheckHostKey(LIBSSH2_SESSION* session, const SshEndpoint& endpoint) {
    const std::string& file = endpoint.KnownHostsFile;
    const bool readable = !file.empty() && ::access(file.c_str(), R_OK) == 0;
    // Without a readable file the check can go on only if new keys are accepted and a file is
    // named to hold them. The key then counts as not found and AddHostKey creates the file.
    if (!readable && !(endpoint.AcceptNewHostKey && !file.empty())) {
        return SshStatus::Fail(SshError::NoKnownHosts, "no known-hosts file [" + file + "]");
    }
    size_t length = 0;
    int type = 0;
    // The key lies in memory owned by the session, so it is not freed here and is valid only while
    // the session lives.
    const char* key = Ssh().SessionHostkey(session, &length, &type);
    if (key == nullptr) return SshStatus::Fail(SshError::Handshake, "the server sent no host key");
    int check = readable ? MatchHostKey(session, file, endpoint, key, length, type)
                         : LIBSSH2_KNOWNHOST_CHECK_NOTFOUND;
    if (check < 0) {
        return SshStatus::Fail(SshError::NoKnownHosts,
                               "known-hosts file [" + file + "] unreadable");
    }
    // Only an unknown key is added. A mismatch skips this step, so AcceptNewHostKey cannot replace
    // a key that has changed.
    if (check == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND && endpoint.AcceptNewHostKey) {
        check = AddHostKey(session, file, endpoint, key, length, type);
        if (check == LIBSSH2_KNOWNHOST_CHECK_FAILURE) {
            return SshStatus::Fail(SshError::NoKnownHosts, "host key not added to [" + file + "]");
        }
    }
    // check may come from AddHostKey by now, so a mismatch is possible here even if the first
    // check found nothing.
    switch (check) {
        case LIBSSH2_KNOWNHOST_CHECK_MATCH:
            return SshStatus::Success();
        case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
            return SshStatus::Fail(SshError::HostKeyChanged,
                                   "the host key differs from the one in [" + file + "]");
        case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
            return SshStatus::Fail(SshError::HostKeyUnknown,
                                   "host key unknown; add it to [" + file + "]");
        default:
            return SshStatus::Fail(SshError::NoKnownHosts,
                                   "host key not checked against [" + file + "]");
    }
}

bool Readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Whether the comma-separated method list of a server names method.
bool Offers(const char* methods, const char* method) {
    // A null list is treated as an empty one.
    const std::string list = methods != nullptr ? methods : "";
    size_t start = 0;
    // Whole items are compared, so a longer name that merely contains method does not count. In
    // "publickey,password" the first item ends at 9; the second runs from 10 to 18 and matches
    // "password". Without a match, start becomes 19, past the size of 18, and the loop ends.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (list.compare(start, end - start, method) == 0) return true;
        start = end + 1;
    }
    return false;
}

// What a keyboard-interactive log-on answers, reached through the session's abstract pointer
// for the length of one log-on.
struct PromptAnswer {
    // Borrowed from the caller of the log-on; it must outlive the call that runs the prompts.
    const std::string* Password = nullptr;
    // Set once a round with prompts was answered, so that later rounds do not get the password.
    bool Given = false;
};

// The hidden prompts of the first round that has any get the password; a prompt shown as
// typed asks for no secret, and a later round for something else (a new password, a code),
// so those get an empty answer. libssh2 frees the answers with free().
void AnswerPrompts(const char*, int, const char*, int, int count,
                   const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                   LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract) {
    // Without an answer object every prompt gets an empty reply.
    auto* answer = abstract != nullptr ? static_cast<PromptAnswer*>(*abstract) : nullptr;
    const bool give = answer != nullptr && !answer->Given;
    for (int i = 0; i < count; ++i) {
        const std::string* text = give && prompts[i].echo == 0 ? answer->Password : nullptr;
        const size_t length = text != nullptr ? text->size() : 0;
        // The extra byte holds the terminating null and keeps an empty answer from being a malloc
        // of size 0, which may return null.
        char* copy = static_cast<char*>(std::malloc(length + 1));
        if (copy != nullptr) {
            if (length > 0) std::memcpy(copy, text->data(), length);
            copy[length] = '\0';
        }
        // If the allocation failed, a null text goes with length 0, so libssh2 reads nothing
        // through it.
        responses[i].text = copy;
        responses[i].length = copy != nullptr ? static_cast<unsigned>(length) : 0;
    }
    // Servers may send rounds without prompts; these do not use up the one chance to give the
    // password.
    if (give && count > 0) answer->Given = true;
}

}  // namespace

// ---- State ------------------------------------------------------------------------------------

SshSession::State::~State() {
    // A goodbye makes sense only after a finished handshake and on a working connection. A session
    // that Connect drops over its host key also ends here, because Established is set before that
    // check.
    if (Session && Established && !Broken) {
        Call(
            [&] {
                return Ssh().SessionDisconnectEx(Raw(), SSH_DISCONNECT_BY_APPLICATION, "bye", "");
            },
            GoodbyeDeadline());
    }
    // The order matters: the socket is shut down first so that freeing the session cannot wait for
    // the server, and closed last because libssh2 may still use it during the free. Without the
    // explicit reset, the session would be freed only after the close.
    MarkBroken();
    Session.reset();
    if (Fd >= 0) ::close(Fd);
}

// Counted from the moment of the call, so each caller gets the full time-out anew; a negative
// time-out counts as 0.
Steady::time_point SshSession::State::Deadline() const {
    return Steady::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
}

// A TimeoutMs of 30000 gives 3000 ms, 500 stays 500, and -1 becomes 0.
Steady::time_point SshSession::State::GoodbyeDeadline() const {
    return Steady::now() + std::chrono::milliseconds(std::clamp(TimeoutMs, 0, kGoodbyeMs));
}

// True means that the libssh2 call is worth trying again, not that data has arrived; false means
// that the end has passed.
bool SshSession::State::WaitSocket(Steady::time_point end, int extraDirections) const {
    // extraDirections adds what an earlier blocked call waits for, such as the write in Exec whose
    // directions the later reads overwrite.
    const int directions = Ssh().SessionBlockDirections(Raw()) | extraDirections;
    short events = 0;
    if ((directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0) events |= POLLIN;
    if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) events |= POLLOUT;
    // If libssh2 names no direction, the wait is for input; poll reports errors and hang-ups in
    // any case.
    if (events == 0) events = POLLIN;
    for (;;) {
        // Worked out again on each pass, so a signal that interrupts poll does not lengthen the
        // wait.
        const int left = RemainingMs(end);
        if (left <= 0) return false;
        pollfd entry{Fd, events, 0};
        const int ready = ::poll(&entry, 1, left);
        if (ready > 0) return true;
        if (ready == 0) return false;
        // The next libssh2 call reports what is wrong with the socket.
        if (errno != EINTR) return true;
    }
}

std::string SshSession::State::LastError() const {
    char* text = nullptr;
    int length = 0;
    // The last argument 0 leaves the text in the session's ownership, so it is copied and not
    // freed.
    Ssh().SessionLastError(Raw(), &text, &length, 0);
    return text != nullptr && length > 0 ? std::string(text, static_cast<size_t>(length))
                                         : "unknown error";
}

SshStatus SshSession::State::Failure(long long rc, SshError error, const std::string& what) {
    // After a time-out libssh2 may hold a half-done operation, and another call on the session
    // could not start cleanly, so the session is given up.
    if (rc == kTimedOut) {
        MarkBroken();
        return SshStatus::Fail(SshError::Timeout,
                               what + ": no answer within " + std::to_string(TimeoutMs) + " ms");
    }
    // The code outweighs the caller's choice: a log-on that fails with LIBSSH2_ERROR_SOCKET_RECV
    // is reported as Lost, not as AuthRefused.
    if (IsConnectionFailure(rc)) error = SshError::Lost;
    const std::string text = what + ": " + LastError();
    // Also covers callers that passed Lost themselves. Other kinds, such as a refused password,
    // leave the session usable for another try.
    if (error == SshError::Lost) MarkBroken();
    return SshStatus::Fail(error, text);
}

void SshSession::State::MarkBroken() {
    Broken = true;
    // Whatever libssh2 still tries on this socket (the frees of its handles) now fails at once
    // instead of waiting for a server that may be gone.
    if (Fd >= 0) ::shutdown(Fd, SHUT_RDWR);
}

// Freeing a channel may have to talk to the server, hence the short deadline. The State must
// outlive the pointer, as it does in Exec, where the channel is a local.
void ChannelFree::operator()(LIBSSH2_CHANNEL* channel) const {
    State->Call([&] { return Ssh().ChannelFree(channel); }, State->GoodbyeDeadline());
}

void SftpFree::operator()(LIBSSH2_SFTP* sftp) const {
    State->Call([&] { return Ssh().SftpShutdown(sftp); }, State->GoodbyeDeadline());
}

// Must run before SftpFree ends the SFTP session of this handle; Download declares the two
// pointers in the order that ensures it.
void SftpHandleFree::operator()(LIBSSH2_SFTP_HANDLE* handle) const {
    State->Call([&] { return Ssh().SftpCloseHandle(handle); }, State->GoodbyeDeadline());
}

// ---- Session ----------------------------------------------------------------------------------

bool Libssh2Api::SetUp(std::string& error) const {
    if (const int rc = Init(0); rc != 0) {
        error = "libssh2 could not be set up (" + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

// Dereferences without a check, so the library must have been loaded. Connect tests that before
// its first use.
const Libssh2Api& Ssh() { return *dl::ProcessLibrary<Libssh2Api>().Get(); }

void SshCleanUpLibrary() {
    // IfLoaded keeps the clean-up from loading the library merely to shut it down.
    if (const Libssh2Api* api = dl::ProcessLibrary<Libssh2Api>().IfLoaded()) api->Exit();
}

// Defined here because destroying m_state needs the complete State type.
SshSession::SshSession() = default;
SshSession::~SshSession() = default;

// A broken State is kept until Disconnect or Connect drops it, but no longer counts as a
// connection.
bool SshSession::IsConnected() const { return m_state != nullptr && !m_state->Broken; }

bool SshSession::IsLoggedOn() const { return IsConnected() && m_state->LoggedOn; }

// Dropping the State runs its destructor, which may wait for the goodbye up to GoodbyeDeadline.
void SshSession::Disconnect() { m_state.reset(); }

// Applies to deadlines taken from now on. Without a connection the value is dropped, as Connect
// takes its own from the endpoint.
void SshSession::SetTimeoutMs(int timeoutMs) {
    if (m_state) m_state->TimeoutMs = timeoutMs;
}

SshStatus SshSession::Connect(const SshEndpoint& endpoint) {
    // The old session ends first, so a failed Connect leaves none behind.
    Disconnect();
    std::string unloaded;
    if (dl::ProcessLibrary<Libssh2Api>().Get(unloaded) == nullptr)
        return SshStatus::Fail(SshError::Handshake, unloaded);
    // Held locally until the end; each early return below destroys it and so closes the socket.
    auto state = std::make_unique<State>();
    state->TimeoutMs = endpoint.TimeoutMs;

    net::TcpError error;
    state->Fd = net::ConnectTcp(endpoint.Host, endpoint.Port, endpoint.TimeoutMs, error);
    if (state->Fd < 0) {
        return SshStatus::Fail(
            error.Kind == net::TcpFailure::Timeout ? SshError::Timeout : SshError::Connect,
            "not reached: " + error.Text);
    }
    state->Session.reset(Ssh().SessionInitEx(nullptr, nullptr, nullptr, nullptr));
    if (!state->Session) return SshStatus::Fail(SshError::Handshake, "no libssh2 session");
    // Non-blocking throughout: each wait is a poll of our own, bounded to the millisecond.
    Ssh().SessionSetBlocking(state->Raw(), 0);
    const long long rc = state->Call(
        [&] { return Ssh().SessionHandshake(state->Raw(), state->Fd); }, state->Deadline());
    if (rc != 0) {
        SshStatus status = state->Failure(rc, SshError::Handshake, "no SSH handshake");
        // A connection lost during the handshake was never a session, so it is reported as a
        // failed handshake; a time-out keeps its own kind.
        if (status.Error == SshError::Lost) status.Error = SshError::Handshake;
        return status;
    }
    state->Established = true;
    SshStatus status = CheckHostKey(state->Raw(), endpoint);
    if (!status.Ok()) return status;
    m_state = std::move(state);
    return SshStatus::Success();
}

SshStatus SshSession::LogOnWithPassword(const std::string& user, const std::string& password) {
    if (!IsConnected()) return SshStatus::Fail(SshError::NotLoggedOn, "not connected");
    State& s = *m_state;
    // The methods the server takes for the user; a server that takes none lets the user in.
    const char* methods = nullptr;
    // UserauthList returns null for an error, for "try again" and for a user let in without
    // credentials. The lambda separates them: 0 for a list or a completed log-on, otherwise
    // libssh2's error code.
    long long rc = s.Call(
        [&]() -> long long {
            methods = Ssh().UserauthList(s.Raw(), user.data(), static_cast<unsigned>(user.size()));
            if (methods != nullptr || Ssh().UserauthAuthenticated(s.Raw()) != 0) return 0;
            return Ssh().SessionLastErrno(s.Raw());
        },
        s.Deadline());
    if (rc == 0 && methods == nullptr) {
        s.LoggedOn = true;
        return SshStatus::Success();
    }
    if (rc != 0) {
        return s.Failure(rc, SshError::AuthRefused, "no log-on methods for [" + user + "]");
    }
    // A server with password log-on turned off often asks for the password through
    // keyboard-interactive prompts (PAM) instead.
    if (!Offers(methods, "password") && Offers(methods, "keyboard-interactive")) {
        // The answer lives on this stack frame, so the session's abstract pointer refers to it
        // only during the call and is cleared right after.
        PromptAnswer answer;
        answer.Password = &password;
        void** abstract = Ssh().SessionAbstract(s.Raw());
        *abstract = &answer;
        rc = s.Call(
            [&] {
                return Ssh().UserauthKeyboardInteractiveEx(
                    s.Raw(), user.data(), static_cast<unsigned>(user.size()), AnswerPrompts);
            },
            s.Deadline());
        *abstract = nullptr;
    } else {
        // Also taken when the server offers neither method; its refusal then becomes the reported
        // error.
        rc = s.Call(
            [&] {
                return Ssh().UserauthPasswordEx(s.Raw(), user.data(),
                                                static_cast<unsigned>(user.size()), password.data(),
                                                static_cast<unsigned>(password.size()), nullptr);
            },
            s.Deadline());
    }
    if (rc == 0) {
        s.LoggedOn = true;
        return SshStatus::Success();
    }
    return s.Failure(rc, SshError::AuthRefused, "password refused for [" + user + "]");
}

SshStatus SshSession::LogOnWithKey(const std::string& user, const std::string& privateKeyFile,
                                   const std::string& passphrase) {
    if (!IsConnected()) return SshStatus::Fail(SshError::NotLoggedOn, "not connected");
    // Tested first so that a missing file is reported with its system error and nothing is asked
    // of the server.
    if (!Readable(privateKeyFile)) {
        return SshStatus::Fail(SshError::KeyFile, "key file [" + privateKeyFile +
                                                      "] not readable: " + std::strerror(errno));
    }
    State& s = *m_state;
    // Without a public key file libssh2 derives the public key from the private one, so a
    // wrong passphrase fails as such before anything is sent (with a ".pub" it would show
    // only as a refused signature, like a key the server does not take).
    const long long rc = s.Call(
        [&] {
            return Ssh().UserauthPublickeyFromfileEx(s.Raw(), user.data(),
                                                     static_cast<unsigned>(user.size()), nullptr,
                                                     privateKeyFile.c_str(), passphrase.c_str());
        },
        s.Deadline());
    if (rc == 0) {
        s.LoggedOn = true;
        return SshStatus::Success();
    }
    // These two codes arise from the local key file or its passphrase; other failures count as the
    // server's refusal, unless Failure finds that the connection was lost.
    const bool keyFault = rc == LIBSSH2_ERROR_FILE || rc == LIBSSH2_ERROR_KEYFILE_AUTH_FAILED;
    return s.Failure(rc, keyFault ? SshError::KeyFile : SshError::AuthRefused,
                     "key [" + privateKeyFile + "] refused for [" + user + "]");
}

}  // namespace tw::platform::ssh
