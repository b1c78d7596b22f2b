// One serial port over termios: opened only when the path names a terminal device (a tty of
// the kernel's tty subsystem or a pseudo-terminal slave), raw 8N1 at a chosen speed and flow
// control, writes and reads bounded by deadlines on an injectable clock, and a DTR drop. The
// codes are those of the error catalogue's port range. One owner; not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock/Clock.h"
#include "platform/fd/UniqueFd.h"

namespace tw::platform::serial {

inline constexpr int kSerialOk = 0;
inline constexpr int kSerialInvalidName = 30101;  // exists, but is no terminal device
inline constexpr int kSerialNoSuchPort = 30102;
inline constexpr int kSerialInUse = 30103;
inline constexpr int kSerialOpenFailed = 30104;
inline constexpr int kSerialNotOpen = 30105;
inline constexpr int kSerialBadSpeed = 30106;
inline constexpr int kSerialConfigureFailed = 30109;
inline constexpr int kSerialWriteFailed = 30110;
inline constexpr int kSerialReadFailed = 30111;
inline constexpr int kSerialTimeout = 30112;
inline constexpr int kSerialClosed = 30113;

inline constexpr int kSerialDefaultSpeed = 9600;

// 0 when path (links followed) is a terminal device this layer may open, else 30102 for a
// missing path or 30101 for anything else (a regular file, /dev/zero, a disk).
int CheckTerminalDevice(const std::string& path, std::string& why);

// Whether speed has a termios rate here.
bool IsSupportedSpeed(int speed);

class SerialPort {
public:
    explicit SerialPort(Clock& clock = SystemClock()) : m_clock(&clock) {}
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Called between waits; true ends the wait as a time-out (a stopping thread).
    void SetStopTest(std::function<bool()> stop) { m_stop = std::move(stop); }

    // Opens path after CheckTerminalDevice, non-blocking and never as controlling terminal,
    // then sets raw 8N1, speed and flow control; what was waiting to be read is discarded,
    // what an earlier holder wrote still goes out.
    int Open(const std::string& path, int speed, bool rtsCts, bool xonXoff);
    void Close();
    bool IsOpen() const { return m_fd.get() >= 0; }

    int SetSpeed(int speed);
    int SetFlowControl(bool rtsCts, bool xonXoff);

    // Writes every byte within timeoutMs.
    int Write(std::string_view bytes, uint32_t timeoutMs);
    // Appends what arrives: waits up to waitMs for the first byte, then takes what is there.
    // 0 with nothing appended is a quiet line; 30113 once the other side is gone.
    int Read(std::string& out, uint32_t waitMs);
    // Drops DTR for ms (most modems hang up), then raises it again.
    int DropDtr(uint32_t ms);

    // What went wrong in the last failing call, with the errno text.
    const std::string& ErrorText() const { return m_error; }
    Clock& GetClock() const { return *m_clock; }
    bool StopRequested() const { return m_stop && m_stop(); }

private:
    int Fail(int code, const std::string& what);
    int Configure(int speed, bool rtsCts, bool xonXoff);
    // The poll events once fd is ready for events or hung up; 0 at the deadline or on a stop.
    short WaitFor(short events, uint32_t deadlineTick);

    Clock* m_clock;
    std::function<bool()> m_stop;
    UniqueFd m_fd;
    std::string m_error;
};

}  // namespace tw::platform::serial
