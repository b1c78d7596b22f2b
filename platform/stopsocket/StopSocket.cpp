/*
 * Carries stop commands between processes through a datagram socket file in the run folder. Sender
 * and receiver both derive the path with StopSocketPath and the address with FillAddress, so they
 * meet by name alone. Open binds the file and records its identity, Receive parses one datagram
 * and judges its sender by the kernel's credentials, and Close removes the file only if that
 * identity still matches. Failures are returned as errno values, negated by Receive because its
 * positive result means a datagram was taken.
 */
#include "platform/stopsocket/StopSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/atoms/Atoms.h"

namespace tw::platform {

namespace {

// 4294967295 has ten digits. The bound also keeps the 64-bit sum in the parser from overflowing.
constexpr size_t kMaxCommandDigits = 10;

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, which leaves room for the closing zero that
    // memset has already put there.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

}  // namespace

std::string StopSocketPath(std::string_view name) {
    if (!IsValidAtomName(name)) return std::string();
    std::string path = RunFolder() + "/" + std::string(name);
    sockaddr_un address;
    // The address is filled only to learn whether the path fits.
    return FillAddress(path, address) ? path : std::string();
}

std::string FormatStopCommand(uint32_t command) { return std::to_string(command); }

bool ParseStopCommand(std::string_view text, uint32_t& command) {
    // Drops one line feed at most: "101\n" parses, while "100\r\n" keeps its CR and fails.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.empty() || text.size() > kMaxCommandDigits) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten digits can still exceed 32 bits, as 4294967296 does. On failure the caller's value stays
    // untouched.
    if (value > UINT32_MAX) return false;
    command = static_cast<uint32_t>(value);
    return true;
}

// ---- Receiver ---------------------------------------------------------------------------------

StopSocketReceiver::StopSocketReceiver(uid_t allowedUid)
    : m_allowedUid(allowedUid == static_cast<uid_t>(-1) ? ::geteuid() : allowedUid) {}

StopSocketReceiver::~StopSocketReceiver() { Close(); }

int StopSocketReceiver::Open(std::string_view name) {
    Close();
    const std::string path = StopSocketPath(name);
    // An empty path has two causes, so the name is checked again to tell them apart.
    if (path.empty()) return IsValidAtomName(name) ? ENAMETOOLONG : EINVAL;
    const int folder = EnsureRunFolder();
    if (folder != 0) return folder;

    // A socket left by a kernel that died is replaced; anything else is not ours to delete.
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link gives EEXIST even if it points to a socket.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return EEXIST;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
    }

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    // Credentials must be asked for before the first datagram can arrive.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return error;
    }
    sockaddr_un address;
    FillAddress(path, address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    // bind creates the file with a mode that depends on the umask, so the mode is set afterwards.
    if (::chmod(path.c_str(), 0660) != 0 || ::lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return error;
    }
    // Set only after every step has succeeded, so an open receiver always has a valid path and
    // identity.
    m_fd = fd;
    m_path = path;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    return 0;
}

void StopSocketReceiver::Close() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == m_dev &&
        st.st_ino == m_ino) {
        ::unlink(m_path.c_str());
    }
}

int StopSocketReceiver::Receive(StopDatagram& out) {
    // Clears the previous datagram, even when none is waiting.
    out = StopDatagram();
    if (m_fd < 0) return 0;
    // The longest valid text is 11 bytes, ten digits and a line feed. Anything over 32 bytes is
    // cut and flagged MSG_TRUNC.
    char data[32];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec io{data, sizeof(data)};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t length;
    do {
        length = ::recvmsg(m_fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (length < 0 && errno == EINTR);
    if (length < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -errno;

    bool haveCredentials = false;
    // If control data was cut, no credentials are read and the datagram is refused.
    if ((message.msg_flags & MSG_CTRUNC) == 0) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
                ucred credentials;
                std::memcpy(&credentials, CMSG_DATA(c), sizeof(credentials));
                out.uid = credentials.uid;
                out.pid = credentials.pid;
                haveCredentials = true;
            }
        }
    }
    const bool wellFormed =
        (message.msg_flags & MSG_TRUNC) == 0 &&
        ParseStopCommand(std::string_view(data, static_cast<size_t>(length)), out.command);
    if (!wellFormed) out.command = 0;
    // A refused datagram still returns 1, with the sender's credentials filled in if they arrived.
    out.accepted = haveCredentials && wellFormed && (out.uid == 0 || out.uid == m_allowedUid);
    return 1;
}

// ---- Sender -----------------------------------------------------------------------------------

int SendStopCommand(uint32_t command, std::string_view name) {
    const std::string path = StopSocketPath(name);
    if (path.empty()) return IsValidAtomName(name) ? ENAMETOOLONG : EINVAL;
    sockaddr_un address;
    FillAddress(path, address);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    const std::string text = FormatStopCommand(command);
    ssize_t sent;
    do {
        // A datagram is sent whole or not at all, so there is no partial send to continue.
        sent = ::sendto(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (sent < 0 && errno == EINTR);
    const int error = sent < 0 ? errno : 0;
    ::close(fd);
    return error;
}

}  // namespace tw::platform
