#include "platform/mail/MailSessionLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace tw::platform {

void MailSessionLog::Write(const char* direction, std::string_view text) const {
    if (m_path.empty()) return;
    const time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "[%02d:%02d:%02d] ", local.tm_hour, local.tm_min,
                  local.tm_sec);
    std::string line = stamp;
    line += m_protocol;
    line += ' ';
    line += direction;
    line += ' ';
    // A line break inside the text would forge a line of the log.
    for (const char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    line += '\n';
    // One write per line with O_APPEND: lines of other writers of the same file stay whole.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, line.data(), line.size());
    static_cast<void>(written);
    ::close(fd);
}

}  // namespace tw::platform
