// Journal files for the event-log tests, made by systemd-journal-remote from export-format
// text: each entry with its age in minutes before a given moment and its "KEY=value" fields.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

inline constexpr const char* kJournalRemote = "/lib/systemd/systemd-journal-remote";
// The machine id of the entries; their journal folder is "var/log/journal/" and this id.
inline constexpr const char* kJournalMachine = "0123456789abcdef0123456789abcdef";

struct JournalEntry {
    int ageMinutes;
    const char* fields;  // "KEY=value" lines
};

inline bool HaveJournalRemote() { return ::access(kJournalRemote, X_OK) == 0; }

// Writes the journal file from the entries (work: a folder for the input and the log); "" on
// success, else why not.
inline std::string MakeJournal(const std::string& file, const std::string& work, time_t now,
                               std::initializer_list<JournalEntry> entries) {
    std::string text;
    uint64_t monotonic = 1000;
    for (const JournalEntry& e : entries) {
        text += "__REALTIME_TIMESTAMP=" +
                std::to_string((static_cast<uint64_t>(now) - e.ageMinutes * 60) * 1000000ull) +
                "\n__MONOTONIC_TIMESTAMP=" + std::to_string(monotonic++) +
                "\n_BOOT_ID=" + kJournalMachine + "\n" + e.fields + "\n\n";
    }
    const std::string input = work + "/entries.export";
    const std::string log = work + "/journal-remote.log";
    WriteAll(input, text);
    ChildProcess remote;
    if (remote.Run({kJournalRemote, "--split-mode=none", "-o", file, input}, log) != 0) {
        return "systemd-journal-remote failed: " + ReadAll(log);
    }
    return "";
}

}  // namespace tw::test
