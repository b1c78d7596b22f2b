// The event log: records of a named source with a severity and a message, written to syslog
// (the source as ident, facility daemon) through a replaceable sink, so that tests can watch
// what would be logged. Every function may be called from any thread.
#pragma once

#include <functional>
#include <string>

namespace tw::platform {

enum class EventSeverity { Information, Warning, Error };

struct EventRecord {
    std::string source;
    EventSeverity severity = EventSeverity::Information;
    std::string message;
};

// Takes one record; returns 0 or an errno value.
using EventSink = std::function<int(const EventRecord&)>;

// Hands the record to the current sink; 0 or the sink's errno value.
int WriteEvent(const EventRecord& record);

// Installs sink (an empty one restores syslog) and returns the one it replaces. A record
// being written meanwhile still goes to the sink it started with.
EventSink SetEventSink(EventSink sink);

// The syslog sink: one message "<pri>Mmm dd hh:mm:ss source[pid]: message" to the local
// syslog socket at socketPath. Returns 0 or the errno value of the failing step; it never
// blocks on a full socket.
int WriteEventToSyslog(const EventRecord& record, const char* socketPath = "/dev/log");

}  // namespace tw::platform
