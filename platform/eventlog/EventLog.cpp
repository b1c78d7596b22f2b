#include "platform/eventlog/EventLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/fd/UniqueFd.h"

namespace tw::platform {
namespace {

// Longer messages are cut: far above any event text, well below the datagram limit.
constexpr size_t kMaxMessage = 16384;

std::mutex g_sinkMutex;                   // guards g_sink
std::shared_ptr<const EventSink> g_sink;  // null: syslog

int Priority(EventSeverity severity) {
    switch (severity) {
        case EventSeverity::Error:
            return LOG_DAEMON | LOG_ERR;
        case EventSeverity::Warning:
            return LOG_DAEMON | LOG_WARNING;
        case EventSeverity::Information:
            break;
    }
    return LOG_DAEMON | LOG_INFO;
}

// The ident as a syslog tag: no blanks, ':' or '[' which would end it early.
std::string Tag(const std::string& source) {
    std::string tag = source.empty() ? std::string(program_invocation_short_name) : source;
    for (char& c : tag) {
        if (c == ' ' || c == '\t' || c == ':' || c == '[' || c == ']' ||
            static_cast<unsigned char>(c) < 0x20) {
            c = '_';
        }
    }
    return tag;
}

// RFC 3164 time stamp, always in English month names.
std::string Timestamp() {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s %2d %02d:%02d:%02d", kMonths[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

}  // namespace

int WriteEvent(const EventRecord& record) {
    std::shared_ptr<const EventSink> sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_sink;
    }
    return sink ? (*sink)(record) : WriteEventToSyslog(record);
}

EventSink SetEventSink(EventSink sink) {
    auto next = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    std::shared_ptr<const EventSink> previous = std::move(g_sink);
    g_sink = std::move(next);
    return previous ? *previous : EventSink();
}

int WriteEventToSyslog(const EventRecord& record, const char* socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath == nullptr || std::strlen(socketPath) >= sizeof address.sun_path) {
        return EINVAL;
    }
    std::strcpy(address.sun_path, socketPath);

    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of operator+.
    std::string line(1, '<');
    line.append(std::to_string(Priority(record.severity))).append(">").append(Timestamp());
    line.append(" ").append(Tag(record.source)).append("[").append(std::to_string(::getpid()));
    line.append("]: ");
    line.append(record.message, 0, kMaxMessage);

    // A datagram socket as syslog daemons offer it; a stream socket where one is configured
    // instead, with each message ended by a NUL.
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const UniqueFd socket(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        if (socket.get() < 0) {
            return errno;
        }
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
            if (errno == EPROTOTYPE && type == SOCK_DGRAM) {
                continue;
            }
            return errno;
        }
        const size_t length = type == SOCK_STREAM ? line.size() + 1 : line.size();
        const ssize_t sent =
            ::send(socket.get(), line.c_str(), length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            return errno;
        }
        return static_cast<size_t>(sent) == length ? 0 : EIO;
    }
    return EPROTOTYPE;
}

}  // namespace tw::platform
