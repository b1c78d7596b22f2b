/*
 * Turns an event id and a variable argument list into one event record: the type letters are
 * checked, each argument becomes a string, the text registered for the source and id is looked up
 * and filled in, and the record goes to the platform sink. The registered texts are shared between
 * calls under one mutex. A reader takes a copy, so the lock is not held while the message is built
 * or written. An event reads as its number until KvcSetEventText has been called for it.
 */
#include "foundation/KvcEventLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/eventlog/EventLog.h"
#include "platform/text/AsciiCase.h"

namespace {

// Windows error codes returned by KvcReportEvent.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorNotEnoughMemory = 8;
constexpr int kErrorGenFailure = 31;
constexpr int kErrorInvalidParameter = 87;

// System message texts of the Windows error codes this system passes around itself.
struct SystemMessage {
    int code;
    const char* text;
};
constexpr SystemMessage kSystemMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {32, "The process cannot access the file because it is being used by another process."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {183, "Cannot create a file when that file already exists."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1060, "The specified service does not exist as an installed service."},
    {1062, "The service has not been started."},
    {1326, "The user name or password is incorrect."},
    {1460, "This operation returned because the timeout period expired."},
};

const char* SystemMessageText(int code) {
    for (const SystemMessage& entry : kSystemMessages) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    // Empty rather than null, because the caller builds a std::string from the result.
    return "";
}

std::string Lower(const char* text) {
    return tw::platform::text::ToLower(text != nullptr ? text : "");
}

using EventKey = std::pair<std::string, unsigned>;  // lower-case source, event id

// Created on first use, so a call from another file's static initialiser finds it ready.
std::mutex& TextsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by TextsMutex().
std::map<EventKey, std::string>& Texts() {
    static std::map<EventKey, std::string> texts;
    return texts;
}

std::string EventText(const char* source, unsigned eventId) {
    std::lock_guard<std::mutex> lock(TextsMutex());
    // find, unlike operator[], adds no entry for an unknown event. The text is returned by value
    // because KvcSetEventText may change or erase the entry once the lock is released.
    const auto it = Texts().find({Lower(source), eventId});
    return it != Texts().end() ? it->second : std::string();
}

// The registered text with "%n" replaced by insertion string n; strings it does not name
// follow after ": ", separated by ", ".
std::string BuildMessage(const std::string& text, unsigned eventId,
                         const std::vector<std::string>& strings) {
    std::string message;
    // One flag per insertion string: a string named twice in the text is still not appended at the
    // end.
    std::vector<bool> used(strings.size(), false);
    if (text.empty()) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "Event 0x%08X", eventId);
        message = buffer;
    } else {
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
                size_t number = static_cast<size_t>(text[i + 1] - '0');
                size_t next = i + 2;
                // A second digit always belongs to the number: "%12" is string 12, not string 1
                // followed by "2". With only three strings "%12" stays in the message as written,
                // as do "%0" and a lone "%".
                if (next < text.size() && text[next] >= '0' && text[next] <= '9') {
                    number = number * 10 + static_cast<size_t>(text[next] - '0');
                    ++next;
                }
                if (number <= strings.size()) {
                    message += strings[number - 1];
                    used[number - 1] = true;
                    // The loop's own ++i then lands on the first character after the number. The
                    // inserted string itself is not scanned, so a "%1" inside it stays as it is.
                    i = next - 1;
                    continue;
                }
            }
            message += text[i];
        }
    }
    // For example, "Copy %1 failed" with the strings a, b and c becomes "Copy a failed: b, c".
    const char* separator = ": ";
    for (size_t i = 0; i < strings.size(); ++i) {
        if (!used[i]) {
            message += separator;
            message += strings[i];
            separator = ", ";
        }
    }
    return message;
}

tw::platform::EventSeverity SeverityOf(unsigned eventId) {
    // 0xC0000005 gives 3, an error, and 0x80000005 gives 2, a warning; 0 and 1 both count as
    // information.
    switch (eventId >> 30) {
        case 3:
            return tw::platform::EventSeverity::Error;
        case 2:
            return tw::platform::EventSeverity::Warning;
        default:
            return tw::platform::EventSeverity::Information;
    }
}

// Maps the sink's errno-style result to a Windows code; a value without a case of its own becomes
// the general failure.
int WindowsError(int error) {
    switch (error) {
        case 0:
            return 0;
        case ENOENT:
            return kErrorFileNotFound;
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        case ENOMEM:
        case ENOBUFS:
            return kErrorNotEnoughMemory;
        case EINVAL:
            return kErrorInvalidParameter;
        default:
            return kErrorGenFailure;
    }
}

}  // namespace

int KvcReportEvent(const char* source, unsigned eventId, const char* argTypes, ...) {
    const int savedErrno = errno;
    const std::string types = Lower(argTypes);
    // Checked before the first va_arg, since the type of an argument behind an unknown letter
    // cannot be known and the ones after it could not be read either.
    if (types.find_first_not_of("dxsm") != std::string::npos) {
        errno = savedErrno;
        return kErrorInvalidParameter;
    }

    std::vector<std::string> strings;
    va_list args;
    va_start(args, argTypes);
    for (const char type : types) {
        char buffer[32];
        switch (type) {
            case 'd':
                strings.emplace_back(std::to_string(va_arg(args, int)));
                break;
            case 'x':
                std::snprintf(buffer, sizeof buffer, "0x%X",
                              static_cast<unsigned>(va_arg(args, int)));
                strings.emplace_back(buffer);
                break;
            case 's': {
                const char* text = va_arg(args, const char*);
                // A null text still takes its place as an empty string, so the numbers of the
                // strings after it do not shift.
                strings.emplace_back(text != nullptr ? text : "");
                break;
            }
            default:  // 'm'
                // The mask lets an HRESULT be passed too: 0x80070005 becomes 5, "Access is
                // denied."
                strings.emplace_back(SystemMessageText(va_arg(args, int) & 0xFFFF));
                break;
        }
    }
    va_end(args);

    tw::platform::EventRecord record;
    record.source = source != nullptr ? source : "";
    record.severity = SeverityOf(eventId);
    record.message = BuildMessage(EventText(source, eventId), eventId, strings);
    const int result = WindowsError(tw::platform::WriteEvent(record));
    errno = savedErrno;
    return result;
}

void KvcSetEventText(const char* source, unsigned eventId, const char* text) {
    std::lock_guard<std::mutex> lock(TextsMutex());
    EventKey key{Lower(source), eventId};
    if (text == nullptr || *text == '\0') {
        Texts().erase(key);
    } else {
        Texts()[std::move(key)] = text;
    }
}
