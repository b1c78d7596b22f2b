/*
 * Counts journal entries that match a seven-field criteria text, over two routes that share the
 * same parsing and the same final filter. Locally, CountJournalEvents opens the journal, sets
 * index matches for the exact fields and walks the entries. For another computer,
 * RemoteJournalCommand builds a shell command, and its output then goes to CountExportedEvents
 * with the same log and criteria. ParseCriteria runs first on both routes, and EntryCounts settles
 * what index matches cannot express: the Security log, the types and the text search. A change to
 * matching or to the time window has to be made on both routes, or the counts will differ.
 */
#include "EventJournal.h"

#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ssh/SshText.h"
#include "platform/text/AsciiCase.h"

namespace kvstwwmi {

namespace {

namespace text = tw::platform::text;
using tw::platform::ssh::ShellQuote;

// The first line of the remote command's output when the criteria's user is not known there.
constexpr const char* kNoUser = "no such user";

// Facility numbers of the syslog protocol by name.
struct Facility {
    const char* name;
    int number;
};
// Numbers 12 to 15 have no name here, but FacilityNumber still accepts them as digits.
constexpr Facility kFacilities[] = {
    {"kern", 0},      {"user", 1},    {"mail", 2},    {"daemon", 3},  {"auth", 4},
    {"syslog", 5},    {"lpr", 6},     {"news", 7},    {"uucp", 8},    {"cron", 9},
    {"authpriv", 10}, {"ftp", 11},    {"local0", 16}, {"local1", 17}, {"local2", 18},
    {"local3", 19},   {"local4", 20}, {"local5", 21}, {"local6", 22}, {"local7", 23},
};

// An empty text is not a number, so a missing PRIORITY falls to the default in EntryCounts. Signs
// and spaces are refused too.
bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Writes the number without leading zeros, because journal matches compare text: "04" and "auth"
// both become "4", while "24" is refused. For digits, out is written even when the answer is
// false, so use it only after true.
bool FacilityNumber(const std::string& field, std::string& out) {
    if (AllDigits(field)) {
        out = std::to_string(std::atoi(field.c_str()));
        return field.size() < 4 && std::atoi(field.c_str()) < 24;
    }
    for (const Facility& f : kFacilities) {
        if (text::EqualsNoCase(field, f.name)) {
            out = std::to_string(f.number);
            return true;
        }
    }
    return false;
}

// Digits are taken as an id without asking the user database; "007" becomes "7". A name is looked
// up on this computer, so names meant for another computer must not come here. A failed lookup and
// an unknown name both answer false.
bool UserId(const std::string& field, std::string& out) {
    if (AllDigits(field)) {
        out = std::to_string(std::strtoul(field.c_str(), nullptr, 10));
        return field.size() < 11;
    }
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(field.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return false;
    }
    out = std::to_string(found->pw_uid);
    return true;
}

// Lets the journal close on every return path of CountJournalEvents.
struct JournalCloser {
    void operator()(sd_journal* j) const { sd_journal_close(j); }
};
using Journal = std::unique_ptr<sd_journal, JournalCloser>;

// sd-journal hands back "NAME=value" in memory it owns, valid just until a later read, so the
// value is copied out. For PRIORITY the prefix is 9 bytes, and "PRIORITY=3" gives "3". An absent
// field and an empty one both give "".
std::string Field(sd_journal* j, const char* name) {
    const void* data = nullptr;
    size_t length = 0;
    if (sd_journal_get_data(j, name, &data, &length) < 0) return "";
    const size_t prefix = std::strlen(name) + 1;
    if (length < prefix) return "";
    return std::string(static_cast<const char*>(data) + prefix, length - prefix);
}

// sd-journal ANDs matches on different fields and ORs matches on the same field. The size is
// passed explicitly, so the value need not end at a NUL.
int AddMatch(sd_journal* j, const std::string& field, const std::string& value) {
    const std::string match = field + "=" + value;
    return sd_journal_add_match(j, match.data(), match.size());
}

// Compares text, so it relies on the plain decimal form: "4" is auth and "10" is authpriv.
bool IsAuditFacility(const std::string& facility) { return facility == "4" || facility == "10"; }

}  // namespace

std::string SystemRoot() {
    const char* root = std::getenv(kSystemRootVariable);
    // A variable set to the empty text counts as unset.
    return root != nullptr && *root != '\0' ? root : "/";
}

// The result has at least one field, and empty fields are kept: "a\|b||c" gives "a|b", "" and "c".
// A backslash before another character, or at the very end, stays as it is.
std::vector<std::string> SplitCriteria(const std::string& criteria) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < criteria.size(); ++i) {
        const char c = criteria[i];
        if (c == '\\' && i + 1 < criteria.size() &&
            (criteria[i + 1] == '|' || criteria[i + 1] == '\\')) {
            fields.back() += criteria[++i];
        } else if (c == '|') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

namespace {

// A criteria text in its checked form.
struct Criteria {
    // One flag per position, "1" for wanted; EntryCounts gives the positions their meaning.
    std::string Types;
    std::string Source;
    std::string EventId;   // lower case, without "-"
    std::string Facility;  // a number
    std::string User;      // as given
    std::string Uid;       // resolved here; "" for a remote name
    std::string Needle;    // lower case
    std::string Window;    // minutes
};

// Field order is types, source, facility, event id, user, text, window, so
// "10000|sshd|auth|||failed|60" asks for errors from sshd in facility 4 containing "failed" within
// the last hour. An empty field sets no condition. On a refusal out may be partly filled and must
// not be used.
int32_t ParseCriteria(const std::string& criteria, bool resolveUser, const TraceFn& trace,
                      Criteria& out) {
    const std::vector<std::string> fields = SplitCriteria(criteria);
    if (fields.size() != 7) {
        trace("Criteria [" + criteria + "] refused: not seven fields");
        return KVSTWWMI_E_CRITERIA;
    }
    out.Types = fields[0];
    out.Source = fields[1];
    const std::string& category = fields[2];
    // Journal message ids are lower-case hex without dashes, so "AB-12" is matched as "ab12".
    for (const char c : fields[3]) {
        if (c != '-') out.EventId += text::AsciiLower(c);
    }
    out.User = fields[4];
    out.Needle = text::ToLower(fields[5]);
    out.Window = fields[6];
    // Nine digits at most keep the later arithmetic in range: 999999999 minutes are 59999999940
    // seconds.
    if (!out.Window.empty() && (!AllDigits(out.Window) || out.Window.size() > 9)) {
        trace("Criteria refused: window [" + out.Window + "] is not a number of minutes");
        return KVSTWWMI_E_CRITERIA;
    }
    if (!category.empty() && !FacilityNumber(category, out.Facility)) {
        trace("Criteria refused: unknown facility [" + category + "]");
        return KVSTWWMI_E_CRITERIA;
    }
    // With resolveUser false a name stays in User with Uid empty, to be resolved on the other
    // computer. A numeric user is checked and normalized in either case.
    if (!out.User.empty() && (resolveUser || AllDigits(out.User)) && !UserId(out.User, out.Uid)) {
        trace("Criteria refused: unknown user [" + out.User + "]");
        return KVSTWWMI_E_CRITERIA;
    }
    return KVSTWWMI_OK;
}

// Start of the window in microseconds since the epoch, with 0 meaning no lower limit. With now at
// 1000000 and a window of 5 minutes, it is (1000000 - 300) * 1000000 = 999700000000.
uint64_t SinceUsec(const Criteria& c, time_t now) {
    return c.Window.empty() ? 0
                            : static_cast<uint64_t>(
                                  now - static_cast<time_t>(std::atol(c.Window.c_str()) * 60)) *
                                  1000000ull;
}

// Whether an entry of the selected ones counts: its log, types and text.
bool EntryCounts(const Criteria& c, bool security, const std::string& facility,
                 const std::string& priorityText, const std::string& message) {
    const bool audit = IsAuditFacility(facility);
    if (security && !audit) return false;
    // Without a single "1" in Types, entries of any priority pass; "" and "00000" act alike.
    if (c.Types.find('1') != std::string::npos) {
        auto on = [&c](size_t i) { return i < c.Types.size() && c.Types[i] == '1'; };
        // An entry without a usable priority is treated as 6, informational.
        const int priority = AllDigits(priorityText) ? std::atoi(priorityText.c_str()) : 6;
        // Lower numbers are more severe. Positions 0 to 2 take errors (0 to 3), warnings (4) and
        // the rest (5 and up); positions 3 and 4 take audit entries at 5 and up, and at 4 or
        // below. One matching position is enough: "10010" accepts priority 2 from any facility,
        // but priority 6 from auth or authpriv alone.
        const bool match = (on(0) && priority <= 3) || (on(1) && priority == 4) ||
                           (on(2) && priority >= 5) || (on(3) && audit && priority >= 5) ||
                           (on(4) && audit && priority <= 4);
        if (!match) return false;
    }
    return c.Needle.empty() || text::ToLower(message).find(c.Needle) != std::string::npos;
}

// These names, and the empty one, stand for the whole journal; of them, "Security" alone narrows
// the entries later. Since the empty text is accepted here, callers can read log[0] after a false
// answer.
bool IsNamedLog(const std::string& log) {
    return log.empty() || text::EqualsNoCase(log, "Security") ||
           text::EqualsNoCase(log, "System") || text::EqualsNoCase(log, "Application");
}

}  // namespace

int32_t CountJournalEvents(const std::string& log, const std::string& criteria, time_t now,
                           const TraceFn& trace, int32_t& count) {
    count = 0;
    Criteria c;
    if (const int32_t rc = ParseCriteria(criteria, true, trace, c); rc != KVSTWWMI_OK) return rc;
    const bool security = text::EqualsNoCase(log, "Security");
    sd_journal* opened = nullptr;
    int rc = 0;
    if (IsNamedLog(log)) {
        // With this flag the path is a file system root, below which sd-journal looks in the usual
        // journal folders.
        rc = sd_journal_open_directory(&opened, SystemRoot().c_str(), SD_JOURNAL_OS_ROOT);
    } else if (log[0] == '/') {
        struct stat st {};
        // A path that cannot be examined is also tried as a file, so the failure shows up when
        // opening it.
        if (stat(log.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            rc = sd_journal_open_directory(&opened, log.c_str(), 0);
        } else {
            const char* files[] = {log.c_str(), nullptr};
            rc = sd_journal_open_files(&opened, files, 0);
        }
    } else {
        trace("Event log [" + log + "] refused: not a log of this computer");
        return KVSTWWMI_E_ARGUMENT;
    }
    Journal journal(opened);
    // A missing folder opens without error: no file read is no log.
    uint64_t usage = 0;
    if (rc < 0 || !journal || sd_journal_get_usage(journal.get(), &usage) < 0 || usage == 0) {
        trace("Event log [" + log + "]: no journal file could be opened");
        return KVSTWWMI_E_FAILED;
    }
    sd_journal* j = journal.get();
    if (!c.Source.empty()) {
        // (identifier OR unit) AND the exact fields below.
        const std::string unit =
            c.Source.find('.') == std::string::npos ? c.Source + ".service" : c.Source;
        // The order of calls builds the expression: the disjunction puts OR between the two source
        // matches, and the conjunction closes that group so that later matches are ANDed to it.
        // "sshd" also matches unit "sshd.service"; a source containing a dot is taken as a full
        // unit name.
        if (AddMatch(j, "SYSLOG_IDENTIFIER", c.Source) < 0 || sd_journal_add_disjunction(j) < 0 ||
            AddMatch(j, "_SYSTEMD_UNIT", unit) < 0 || sd_journal_add_conjunction(j) < 0) {
            return KVSTWWMI_E_ARGUMENT;
        }
    }
    if ((!c.EventId.empty() && AddMatch(j, "MESSAGE_ID", c.EventId) < 0) ||
        (!c.Facility.empty() && AddMatch(j, "SYSLOG_FACILITY", c.Facility) < 0) ||
        (!c.Uid.empty() && AddMatch(j, "_UID", c.Uid) < 0)) {
        return KVSTWWMI_E_ARGUMENT;
    }
    const uint64_t since = SinceUsec(c, now);
    int64_t found = 0;
    SD_JOURNAL_FOREACH(j) {
        // With a window set, an entry whose time cannot be read is not counted.
        if (since != 0) {
            uint64_t usec = 0;
            if (sd_journal_get_realtime_usec(j, &usec) < 0 || usec < since) continue;
        }
        // MESSAGE is fetched just when there is a text to search for, which spares a copy per
        // entry.
        if (!EntryCounts(c, security, Field(j, "SYSLOG_FACILITY"), Field(j, "PRIORITY"),
                         c.Needle.empty() ? std::string() : Field(j, "MESSAGE"))) {
            continue;
        }
        // The count stops at INT32_MAX, so the cast below cannot overflow.
        if (found < INT32_MAX) ++found;
    }
    count = static_cast<int32_t>(found);
    trace("Event log [" + log + "]: " + std::to_string(count) + " entries matched [" + criteria +
          "]");
    return KVSTWWMI_OK;
}

int32_t RemoteJournalCommand(const std::string& log, const std::string& criteria, time_t now,
                             const TraceFn& trace, std::string& command) {
    command.clear();
    Criteria c;
    if (const int32_t rc = ParseCriteria(criteria, false, trace, c); rc != KVSTWWMI_OK) return rc;
    if (!IsNamedLog(log) && log[0] != '/') {
        trace("Event log [" + log + "] refused: not a log of that computer");
        return KVSTWWMI_E_ARGUMENT;
    }
    std::string uid = c.Uid.empty() ? std::string() : ShellQuote("_UID=" + c.Uid);
    // The command ends with status 0 for an unknown user, so its output still arrives and
    // CountExportedEvents can report a criteria error instead of a failed command.
    if (!c.User.empty() && c.Uid.empty()) {
        // A user name is the other computer's: its number comes from there, digits only.
        command += "u=$(id -u -- " + ShellQuote(c.User) + " 2>/dev/null) || { echo " +
                   ShellQuote(kNoUser) + "; exit 0; }; ";
        uid = "\"_UID=$u\"";
    }
    std::string journal;
    if (!IsNamedLog(log)) {
        // Whether the path is a folder is known on the other computer alone, so the shell there
        // picks the option.
        command += "if [ -d " + ShellQuote(log) + " ]; then d=--directory; else d=--file; fi; ";
        journal = " \"$d\" " + ShellQuote(log);
    }
    command += "LC_ALL=C journalctl -q --no-pager -o export --output-fields=" +
               std::string(c.Needle.empty() ? "PRIORITY,SYSLOG_FACILITY"
                                            : "PRIORITY,SYSLOG_FACILITY,MESSAGE") +
               journal;
    // SinceUsec yields whole seconds, so the division loses nothing: 999700000000 becomes
    // "@999700".
    if (const uint64_t since = SinceUsec(c, now); since != 0) {
        command += " --since=@" + std::to_string(since / 1000000ull);
    }
    // journalctl ANDs the matches of a group and ORs the groups at "+".
    std::string exact;
    if (!c.EventId.empty()) exact += " " + ShellQuote("MESSAGE_ID=" + c.EventId);
    if (!c.Facility.empty()) exact += " " + ShellQuote("SYSLOG_FACILITY=" + c.Facility);
    if (!uid.empty()) exact += " " + uid;
    // The exact matches are repeated on both sides of "+", since each group stands alone; left out
    // of one, they would not restrict that side.
    if (c.Source.empty()) {
        command += exact;
    } else {
        const std::string unit =
            c.Source.find('.') == std::string::npos ? c.Source + ".service" : c.Source;
        command += " " + ShellQuote("SYSLOG_IDENTIFIER=" + c.Source) + exact + " + " +
                   ShellQuote("_SYSTEMD_UNIT=" + unit) + exact;
    }
    return KVSTWWMI_OK;
}

int32_t CountExportedEvents(const std::string& log, const std::string& criteria,
                            const std::string& output, const TraceFn& trace, int32_t& count) {
    count = 0;
    Criteria c;
    if (const int32_t rc = ParseCriteria(criteria, false, trace, c); rc != KVSTWWMI_OK) return rc;
    // Matches the start of the output, since echo adds a newline after the text.
    if (output.compare(0, std::strlen(kNoUser), kNoUser) == 0) {
        trace("Criteria refused: unknown user [" + c.User + "]");
        return KVSTWWMI_E_CRITERIA;
    }
    const bool security = text::EqualsNoCase(log, "Security");
    std::string facility, priority, message;
    bool inEntry = false;
    int64_t found = 0;
    size_t at = 0;
    while (at < output.size()) {
        const size_t end = output.find('\n', at);
        // Output cut off inside a line is a failure, so a broken transfer is not reported as a
        // smaller count.
        if (end == std::string::npos) {
            trace("Event log [" + log + "]: the entries end inside a line");
            return KVSTWWMI_E_FAILED;
        }
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        // A blank line ends an entry. The values are cleared so that an entry without PRIORITY
        // does not inherit the previous one's; further blank lines count nothing.
        if (line.empty()) {
            if (inEntry && EntryCounts(c, security, facility, priority, message) &&
                found < INT32_MAX) {
                ++found;
            }
            inEntry = false;
            facility.clear();
            priority.clear();
            message.clear();
            continue;
        }
        inEntry = true;
        std::string name, value;
        if (const size_t equals = line.find('='); equals != std::string::npos) {
            name = line.substr(0, equals);
            value = line.substr(equals + 1);
        } else {
            // A binary field: its name, a 64-bit little-endian length, the bytes, a newline.
            if (output.size() - at < 8) return KVSTWWMI_E_FAILED;
            uint64_t length = 0;
            // Starts at the last byte because the lowest comes first: bytes 5, 1 and six zeros
            // give 1 * 256 + 5 = 261.
            for (int i = 7; i >= 0; --i) {
                length = length << 8 | static_cast<unsigned char>(output[at + i]);
            }
            at += 8;
            if (output.size() - at < length + 1) return KVSTWWMI_E_FAILED;
            name = line;
            value = output.substr(at, length);
            at += length + 1;
        }
        // Other exported fields, such as the cursor and timestamps, are passed over.
        if (name == "SYSLOG_FACILITY") {
            facility = value;
        } else if (name == "PRIORITY") {
            priority = value;
        } else if (name == "MESSAGE") {
            message = value;
        }
    }
    // The last entry may end without a blank line after it, so it is counted here.
    if (inEntry && EntryCounts(c, security, facility, priority, message) && found < INT32_MAX) {
        ++found;
    }
    count = static_cast<int32_t>(found);
    trace("Event log [" + log + "]: " + std::to_string(count) + " entries matched [" + criteria +
          "]");
    return KVSTWWMI_OK;
}

}  // namespace kvstwwmi
