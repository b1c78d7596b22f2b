// The kernel's stop window: an AF_UNIX datagram socket named "KvsTwSvcX" in the run folder.
// A datagram carries one command number as decimal text ("100" stop, "101" close). The
// receiver takes each sender's credentials from the kernel (SO_PASSCRED) and accepts commands
// only from root or from the one user it was opened for. One StopSocketReceiver belongs to
// one thread; SendStopCommand may be called from any thread and never blocks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::platform {

inline constexpr const char* kStopSocketName = "KvsTwSvcX";
inline constexpr uint32_t kStopCommandStop = 100;
inline constexpr uint32_t kStopCommandClose = 101;

// The socket's path in the run folder; empty when the name is not a valid atom-style name or
// the path does not fit a socket address.
std::string StopSocketPath(std::string_view name = kStopSocketName);

// One datagram taken from the socket.
struct StopDatagram {
    bool accepted = false;               // from an allowed user and well formed
    uint32_t command = 0;                // the number, when well formed
    uid_t uid = static_cast<uid_t>(-1);  // the sender's user as the kernel saw it
    pid_t pid = 0;
};

class StopSocketReceiver {
public:
    // allowedUid: the one user besides root whose commands count; -1 means the effective
    // user of this process.
    explicit StopSocketReceiver(uid_t allowedUid = static_cast<uid_t>(-1));
    ~StopSocketReceiver();  // Close()
    StopSocketReceiver(const StopSocketReceiver&) = delete;
    StopSocketReceiver& operator=(const StopSocketReceiver&) = delete;

    // Creates the run folder when missing and binds the socket (mode 0660), replacing a stale
    // socket of that name; any other kind of file there is left alone (EEXIST). 0 or errno.
    int Open(std::string_view name = kStopSocketName);
    // Closes the socket and removes its file when it is still the one this object bound.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& GetPath() const { return m_path; }
    // For poll(): -1 when closed.
    int GetFd() const { return m_fd; }

    // Takes one waiting datagram without blocking: 1 taken (see out.accepted), 0 none waiting
    // or closed, or a negative errno value.
    int Receive(StopDatagram& out);

private:
    int m_fd = -1;
    uid_t m_allowedUid;
    std::string m_path;
    dev_t m_dev = 0;  // identity of the bound socket file, so Close never unlinks a newer one
    ino_t m_ino = 0;
};

// Sends one command to the socket of that name. 0 sent, else the errno value: ENOENT when no
// socket exists (no kernel runs), ECONNREFUSED when nobody is bound to it, EAGAIN when the
// receiver's queue is full.
int SendStopCommand(uint32_t command, std::string_view name = kStopSocketName);

// The text form of a command ("100") and its parser: a decimal number of at most 10 digits,
// optionally followed by one LF; false for anything else.
std::string FormatStopCommand(uint32_t command);
bool ParseStopCommand(std::string_view text, uint32_t& command);

}  // namespace tw::platform
