/*
 * Opens a terminal device in raw, non-blocking mode and moves bytes through it within time limits
 * on the port's clock. Open checks the path, opens it, checks what it really got and only then
 * configures it; the other operations refuse to work on a port that is not open. Write and Read
 * share WaitFor, which sleeps in short slices to keep an eye on the clock and the stop test.
 * Failures return a code and leave their text in m_error, which a later success does not clear,
 * except that Open empties it at the start.
 */
#include "platform/serial/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tw::platform::serial {

namespace {

// A wait looks at the clock and the stop test at least this often.
constexpr uint32_t kPollSliceMs = 20;

// Unix98 pseudo-terminal slaves.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

std::string ErrnoText(const char* call, int code) {
    return std::string(call) + ": " + std::strerror(code);
}

struct SpeedEntry {
    int speed;
    speed_t rate;
};

// termios takes constants such as B9600 instead of plain numbers, so a speed missing here, 14400
// for example, is refused and not rounded.
constexpr SpeedEntry kSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Leaves rate unset when it returns false, so callers must test the result first.
bool RateFor(int speed, speed_t& rate) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.speed == speed) {
            rate = entry.rate;
            return true;
        }
    }
    return false;
}

// Whether the character device dev belongs to the kernel's tty subsystem.
bool IsTtyDevice(dev_t dev) {
    const unsigned major = ::major(dev);
    if (major >= kPtySlaveMajorFirst && major <= kPtySlaveMajorLast) return true;
    // For device 4:64 this reads the link /sys/dev/char/4:64/subsystem, whose target ends in "tty"
    // for a terminal. If the link cannot be read, the device counts as no terminal.
    const std::string link = "/sys/dev/char/" + std::to_string(major) + ":" +
                             std::to_string(::minor(dev)) + "/subsystem";
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    return !error && target.filename() == "tty";
}

// Shared by the check of the path and the check of the opened descriptor, so both apply the same
// rule.
int CheckStat(const struct stat& st, std::string& why) {
    if (!S_ISCHR(st.st_mode)) {
        why = "not a character device";
        return kSerialInvalidName;
    }
    if (!IsTtyDevice(st.st_rdev)) {
        why = "not a terminal device";
        return kSerialInvalidName;
    }
    return kSerialOk;
}

}  // namespace

bool IsSupportedSpeed(int speed) {
    speed_t rate;
    return RateFor(speed, rate);
}

int CheckTerminalDevice(const std::string& path, std::string& why) {
    why.clear();
    struct stat st {};
    if (path.empty()) {
        why = "no device";
        return kSerialNoSuchPort;
    }
    // stat follows symbolic links, so a link to a serial device is judged by its target.
    if (::stat(path.c_str(), &st) != 0) {
        // Saved at once, because building the message may change errno.
        const int code = errno;
        why = ErrnoText("stat", code);
        // Only a path that does not exist means "no such port"; a folder without search
        // permission, for example, gives the invalid name code.
        return code == ENOENT || code == ENOTDIR ? kSerialNoSuchPort : kSerialInvalidName;
    }
    return CheckStat(st, why);
}

// Hands the code back so that a caller can record the text and return in one statement.
int SerialPort::Fail(int code, const std::string& what) {
    m_error = what;
    return code;
}

int SerialPort::Open(const std::string& path, int speed, bool rtsCts, bool xonXoff) {
    // The old port is given up first, so it stays closed even if the new one cannot be opened.
    Close();
    m_error.clear();
    std::string why;
    if (const int code = CheckTerminalDevice(path, why); code != kSerialOk) {
        return Fail(code, path + ": " + why);
    }
    if (!IsSupportedSpeed(speed)) return Fail(kSerialBadSpeed, "speed " + std::to_string(speed));
    // O_NOCTTY keeps the device from becoming the controlling terminal, O_NONBLOCK keeps open from
    // waiting for a carrier and leaves the waiting to poll, and O_CLOEXEC keeps the descriptor out
    // of programs started later.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int code = errno;
        return Fail(code == EBUSY ? kSerialInUse : kSerialOpenFailed, ErrnoText("open", code));
    }
    // The path may have changed between the look and the open: judge what was opened.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Fail(kSerialOpenFailed, ErrnoText("fstat", errno));
    if (const int code = CheckStat(st, why); code != kSerialOk) {
        return Fail(code, path + ": " + why);
    }
    struct termios tio {};
    if (::tcgetattr(fd.get(), &tio) != 0) {
        return Fail(kSerialInvalidName, ErrnoText("tcgetattr", errno));
    }
    // Configure works on m_fd, so ownership moves before it runs; on failure the descriptor is
    // closed again and no half-configured port stays behind.
    m_fd = std::move(fd);
    if (const int code = Configure(speed, rtsCts, xonXoff); code != kSerialOk) {
        m_fd.Reset();
        return code;
    }
    // Only stale input goes: output still queued is an earlier writer's, on its way out (a
    // pseudo-terminal would lose what its other end has not read yet).
    ::tcflush(m_fd.get(), TCIFLUSH);
    return kSerialOk;
}

void SerialPort::Close() { m_fd.Reset(); }

int SerialPort::Configure(int speed, bool rtsCts, bool xonXoff) {
    speed_t rate;
    if (!RateFor(speed, rate)) return Fail(kSerialBadSpeed, "speed " + std::to_string(speed));
    struct termios tio {};
    if (::tcgetattr(m_fd.get(), &tio) != 0) {
        return Fail(kSerialConfigureFailed, ErrnoText("tcgetattr", errno));
    }
    ::cfmakeraw(&tio);
    // Clears what cfmakeraw may leave set, such as a second stop bit or RTS/CTS from an earlier
    // user. With CS8 below the line has 8 data bits, no parity and 1 stop bit; CLOCAL ignores the
    // carrier and CREAD turns on the receiver.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (rtsCts) tio.c_cflag |= CRTSCTS;
    // Without software flow control the XON and XOFF bytes must pass as ordinary data.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (xonXoff) tio.c_iflag |= IXON | IXOFF;
    // With both at 0 a read returns at once, with 0 when nothing is there; the loop in Read relies
    // on this to end.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, rate);
    ::cfsetospeed(&tio, rate);
    if (::tcsetattr(m_fd.get(), TCSANOW, &tio) != 0) {
        return Fail(kSerialConfigureFailed, ErrnoText("tcsetattr", errno));
    }
    return kSerialOk;
}

int SerialPort::SetSpeed(int speed) {
    if (!IsOpen()) return Fail(kSerialNotOpen, "not open");
    struct termios tio {};
    speed_t rate;
    if (!RateFor(speed, rate)) return Fail(kSerialBadSpeed, "speed " + std::to_string(speed));
    // Starts from the current settings and changes only the rate, so flow control and framing
    // survive.
    if (::tcgetattr(m_fd.get(), &tio) != 0) {
        return Fail(kSerialConfigureFailed, ErrnoText("tcgetattr", errno));
    }
    ::cfsetispeed(&tio, rate);
    ::cfsetospeed(&tio, rate);
    if (::tcsetattr(m_fd.get(), TCSANOW, &tio) != 0) {
        return Fail(kSerialConfigureFailed, ErrnoText("tcsetattr", errno));
    }
    return kSerialOk;
}

int SerialPort::SetFlowControl(bool rtsCts, bool xonXoff) {
    if (!IsOpen()) return Fail(kSerialNotOpen, "not open");
    struct termios tio {};
    if (::tcgetattr(m_fd.get(), &tio) != 0) {
        return Fail(kSerialConfigureFailed, ErrnoText("tcgetattr", errno));
    }
    // Both kinds of flow control are cleared before the wanted ones are set, so passing false
    // switches one off. Speed and framing stay as they are.
    tio.c_cflag &= ~CRTSCTS;
    if (rtsCts) tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (xonXoff) tio.c_iflag |= IXON | IXOFF;
    if (::tcsetattr(m_fd.get(), TCSANOW, &tio) != 0) {
        return Fail(kSerialConfigureFailed, ErrnoText("tcsetattr", errno));
    }
    return kSerialOk;
}

// Returns the events poll reported, 0 when the time is up or a stop is requested, and POLLERR when
// poll itself fails. With 50 ms left and nothing happening it waits 20, 20 and 10 ms, then looks
// once more without waiting.
short SerialPort::WaitFor(short events, uint32_t deadlineTick) {
    for (;;) {
        struct pollfd p {
            m_fd.get(), events, 0
        };
        const uint32_t now = m_clock->Tick();
        // One look even at the deadline, so that a wait of 0 still sees what is there.
        const int slice = TickReached(now, deadlineTick)
                              ? 0
                              : static_cast<int>(std::min(deadlineTick - now, kPollSliceMs));
        const int ready = ::poll(&p, 1, slice);
        if (ready > 0) return p.revents;
        if (ready < 0 && errno != EINTR) return POLLERR;
        // Reached after an empty slice and also after a signal (EINTR), which therefore does not
        // end the wait by itself.
        if (slice == 0 || (m_stop && m_stop())) return 0;
    }
}

int SerialPort::Write(std::string_view bytes, uint32_t timeoutMs) {
    if (!IsOpen()) return Fail(kSerialNotOpen, "not open");
    const uint32_t deadline = m_clock->Tick() + timeoutMs;
    while (!bytes.empty()) {
        // Tries first and waits only when the queue is full. If 60 of 100 bytes are taken, the
        // next turn goes on with the remaining 40.
        const ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return Fail(kSerialWriteFailed, ErrnoText("write", errno));
        }
        // The deadline covers the whole write, not each part. A stop request also makes this
        // return 0 and is reported as a timeout, when some bytes may already be sent.
        const short revents = WaitFor(POLLOUT, deadline);
        if ((revents & (POLLHUP | POLLERR)) != 0) return Fail(kSerialClosed, "the line is closed");
        if ((revents & POLLOUT) == 0) return Fail(kSerialTimeout, "write timed out");
    }
    return kSerialOk;
}

int SerialPort::Read(std::string& out, uint32_t waitMs) {
    if (!IsOpen()) return Fail(kSerialNotOpen, "not open");
    const short revents = WaitFor(POLLIN, m_clock->Tick() + waitMs);
    // Input is tested before the hang-up, so bytes that arrived before the other side left are
    // still delivered.
    if ((revents & POLLIN) != 0) {
        char buffer[512];
        ssize_t n;
        // A raw line without a minimum count answers 0 once it is drained.
        while ((n = ::read(m_fd.get(), buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<size_t>(n));
        }
        // EIO, which a hung-up terminal may give, only ends the loop here, so the bytes already
        // appended reach the caller as a success.
        if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
            return Fail(kSerialReadFailed, ErrnoText("read", errno));
        }
        return kSerialOk;
    }
    // A pseudo-terminal whose other side is gone hangs up.
    if ((revents & (POLLHUP | POLLERR)) != 0) return Fail(kSerialClosed, "the line is closed");
    // Nothing arrived in time: this is success too, with out unchanged, so callers must look at
    // out to tell.
    return kSerialOk;
}

int SerialPort::DropDtr(uint32_t ms) {
    if (!IsOpen()) return Fail(kSerialNotOpen, "not open");
    int dtr = TIOCM_DTR;
    // A pseudo-terminal has no modem lines; that is no failure of the hang-up.
    if (::ioctl(m_fd.get(), TIOCMBIC, &dtr) != 0 && errno != ENOTTY && errno != EINVAL) {
        return Fail(kSerialConfigureFailed, ErrnoText("TIOCMBIC", errno));
    }
    // Blocks the caller for the whole time the line is held low; the stop test is not asked here.
    m_clock->SleepMs(ms);
    // Raises DTR again; a device without modem lines is let through as in the first call.
    if (::ioctl(m_fd.get(), TIOCMBIS, &dtr) != 0 && errno != ENOTTY && errno != EINVAL) {
        return Fail(kSerialConfigureFailed, ErrnoText("TIOCMBIS", errno));
    }
    return kSerialOk;
}

}  // namespace tw::platform::serial
