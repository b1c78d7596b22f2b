#include "EventJournal.h"

#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/text/AsciiCase.h"

namespace kvstwwmi {

namespace {

namespace text = tw::platform::text;

// Facility numbers of the syslog protocol by name.
struct Facility {
    const char* name;
    int number;
};
constexpr Facility kFacilities[] = {
    {"kern", 0},      {"user", 1},    {"mail", 2},    {"daemon", 3},  {"auth", 4},
    {"syslog", 5},    {"lpr", 6},     {"news", 7},    {"uucp", 8},    {"cron", 9},
    {"authpriv", 10}, {"ftp", 11},    {"local0", 16}, {"local1", 17}, {"local2", 18},
    {"local3", 19},   {"local4", 20}, {"local5", 21}, {"local6", 22}, {"local7", 23},
};

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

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

struct JournalCloser {
    void operator()(sd_journal* j) const { sd_journal_close(j); }
};
using Journal = std::unique_ptr<sd_journal, JournalCloser>;

std::string Field(sd_journal* j, const char* name) {
    const void* data = nullptr;
    size_t length = 0;
    if (sd_journal_get_data(j, name, &data, &length) < 0) return "";
    const size_t prefix = std::strlen(name) + 1;
    if (length < prefix) return "";
    return std::string(static_cast<const char*>(data) + prefix, length - prefix);
}

int AddMatch(sd_journal* j, const std::string& field, const std::string& value) {
    const std::string match = field + "=" + value;
    return sd_journal_add_match(j, match.data(), match.size());
}

bool IsAuditFacility(const std::string& facility) { return facility == "4" || facility == "10"; }

}  // namespace

std::string SystemRoot() {
    const char* root = std::getenv(kSystemRootVariable);
    return root != nullptr && *root != '\0' ? root : "/";
}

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

int32_t CountJournalEvents(const std::string& log, const std::string& criteria, time_t now,
                           const TraceFn& trace, int32_t& count) {
    count = 0;
    const std::vector<std::string> fields = SplitCriteria(criteria);
    if (fields.size() != 7) {
        trace("Criteria [" + criteria + "] refused: not seven fields");
        return KVSTWWMI_E_CRITERIA;
    }
    const std::string& types = fields[0];
    const std::string& source = fields[1];
    const std::string& category = fields[2];
    std::string eventId;
    for (const char c : fields[3]) {
        if (c != '-') eventId += text::AsciiLower(c);
    }
    const std::string& user = fields[4];
    const std::string& needle = fields[5];
    const std::string& window = fields[6];
    if (!window.empty() && (!AllDigits(window) || window.size() > 9)) {
        trace("Criteria refused: window [" + window + "] is not a number of minutes");
        return KVSTWWMI_E_CRITERIA;
    }
    std::string facility;
    if (!category.empty() && !FacilityNumber(category, facility)) {
        trace("Criteria refused: unknown facility [" + category + "]");
        return KVSTWWMI_E_CRITERIA;
    }
    std::string uid;
    if (!user.empty() && !UserId(user, uid)) {
        trace("Criteria refused: unknown user [" + user + "]");
        return KVSTWWMI_E_CRITERIA;
    }

    const bool security = text::EqualsNoCase(log, "Security");
    sd_journal* opened = nullptr;
    int rc = 0;
    if (log.empty() || security || text::EqualsNoCase(log, "System") ||
        text::EqualsNoCase(log, "Application")) {
        rc = sd_journal_open_directory(&opened, SystemRoot().c_str(), SD_JOURNAL_OS_ROOT);
    } else if (log[0] == '/') {
        struct stat st {};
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
    if (!source.empty()) {
        // (identifier OR unit) AND the exact fields below.
        const std::string unit =
            source.find('.') == std::string::npos ? source + ".service" : source;
        if (AddMatch(j, "SYSLOG_IDENTIFIER", source) < 0 || sd_journal_add_disjunction(j) < 0 ||
            AddMatch(j, "_SYSTEMD_UNIT", unit) < 0 || sd_journal_add_conjunction(j) < 0) {
            return KVSTWWMI_E_ARGUMENT;
        }
    }
    if ((!eventId.empty() && AddMatch(j, "MESSAGE_ID", eventId) < 0) ||
        (!facility.empty() && AddMatch(j, "SYSLOG_FACILITY", facility) < 0) ||
        (!uid.empty() && AddMatch(j, "_UID", uid) < 0)) {
        return KVSTWWMI_E_ARGUMENT;
    }
    const bool anyType = types.find('1') == std::string::npos;
    auto on = [&types](size_t i) { return i < types.size() && types[i] == '1'; };
    const uint64_t since =
        window.empty()
            ? 0
            : static_cast<uint64_t>(now - static_cast<time_t>(std::atol(window.c_str()) * 60)) *
                  1000000ull;
    const std::string lowerNeedle = text::ToLower(needle);
    int64_t found = 0;
    SD_JOURNAL_FOREACH(j) {
        if (since != 0) {
            uint64_t usec = 0;
            if (sd_journal_get_realtime_usec(j, &usec) < 0 || usec < since) continue;
        }
        const std::string entryFacility = Field(j, "SYSLOG_FACILITY");
        const bool audit = IsAuditFacility(entryFacility);
        if (security && !audit) continue;
        if (!anyType) {
            const std::string priorityText = Field(j, "PRIORITY");
            const int priority = AllDigits(priorityText) ? std::atoi(priorityText.c_str()) : 6;
            const bool match = (on(0) && priority <= 3) || (on(1) && priority == 4) ||
                               (on(2) && priority >= 5) || (on(3) && audit && priority >= 5) ||
                               (on(4) && audit && priority <= 4);
            if (!match) continue;
        }
        if (!lowerNeedle.empty() &&
            text::ToLower(Field(j, "MESSAGE")).find(lowerNeedle) == std::string::npos) {
            continue;
        }
        if (found < INT32_MAX) ++found;
    }
    count = static_cast<int32_t>(found);
    trace("Event log [" + log + "]: " + std::to_string(count) + " entries matched [" + criteria +
          "]");
    return KVSTWWMI_OK;
}

}  // namespace kvstwwmi
