// The event log of the local computer: one record per call, under a named event source, with
// the severity taken from the top two bits of the event id. Records go to syslog (the source
// as ident) through the event sink of platform/eventlog, which tests can replace. Event texts
// are registered per source and id, in place of a message file. Callable from any thread.
#pragma once

// Writes one record. argTypes holds one letter per insertion string, in any case: "d" an int
// in decimal, "x" an int as "0x" and hexadecimal digits, "s" a text, "m" the system message of
// a Windows error code (its low 16 bits; empty when there is none). The message is the
// registered text of the event, its "%1" to "%99" replaced by the insertion strings, with any
// strings it does not take appended; an event without a text reads "Event 0x%08X". Returns 0,
// or the Windows error code of the failing step: 87 (nothing written) for any other letter.
// errno is as it was before the call.
int KvcReportEvent(const char* source, unsigned eventId, const char* argTypes, ...);

// Registers the text of an event of a source (source compared without case); a later text for
// the same event replaces the earlier one, an empty text removes it.
void KvcSetEventText(const char* source, unsigned eventId, const char* text);
