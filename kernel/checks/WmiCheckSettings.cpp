/*
 * Builds the settings of the management-probe checks from a node's texts, one FromNode for each
 * check. Most are plain copies, with thresholds passed through Number and flags taken from single
 * characters of Text6. The event log is the exception: its options and six texts are joined into
 * one criteria string, where CriteriaField keeps separators inside a text apart from those between
 * fields. Thresholds are filled in even when the option that makes them count is off, so the flag
 * has to be looked at before the number.
 */
#include "kernel/checks/WmiCheckSettings.h"

#include <climits>
#include <cstdlib>

#include "kernel/checks/CheckOptions.h"

namespace {

// The option positions of the event log's criteria characters and of its two optional fields.
constexpr int kEventLogOptionMustOccur = 1;
// First and last position of the characters copied into the criteria, both included: five in all.
constexpr int kEventLogFirstCriteria = 2;
constexpr int kEventLogLastCriteria = 6;
constexpr int kEventLogOptionUser = 7;
constexpr int kEventLogOptionWindow = 8;
// Option positions shared by several checks.
constexpr int kOptionFirst = 0;
constexpr int kOptionSecond = 1;
constexpr int kOptionThird = 2;
constexpr int kProcessMemoryOptionExclusions = 3;

// A threshold of the configuration: decimal, an empty or non-numeric text counts as 0.
int32_t Number(const CKvcString& text) {
    // Parsed in 64 bits so that a too large number can be clamped instead of wrapping:
    // "3000000000" gives 2147483647. Parsing stops at the first character that is not a digit, so
    // "80%" gives 80.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A criteria field with "\" and "|" escaped, so that the library splits at the separators only.
std::string CriteriaField(const CKvcString& text) {
    std::string out;
    for (const char c : text.str()) {
        // The backslash needs escaping as well, or a text ending in one would swallow the
        // separator after it. For example a\b|c becomes a\\b\|c.
        if (c == '\\' || c == '|') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

WmiServiceCheckSettings WmiServiceCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    WmiServiceCheckSettings settings;
    settings.Computer = f.Text5;
    settings.Service = f.Text7;
    settings.MustNotRun = CheckOptionSetWhenOne(f.Text6, kOptionFirst);
    return settings;
}

WmiEventLogCheckSettings WmiEventLogCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    const CKvcString& options = f.Text6;
    WmiEventLogCheckSettings settings;
    settings.LogFile = f.Text7;
    for (int i = kEventLogFirstCriteria; i <= kEventLogLastCriteria; ++i) {
        const char c = CheckOptionAt(options, i);
        // Padding with '0' keeps this part five characters long however short the options are:
        // "0112" gives "12000".
        settings.Criteria += c != '\0' ? c : '0';
    }
    // Stands in for an optional text whose option is off. The field is then written empty rather
    // than left out, so that the number and order of fields stay the same.
    const CKvcString none;
    // The order here is the order in the criteria, and Text13 comes before Text12. With texts a,
    // b, c and d and both options off, "12000" grows to "12000|a|b|c|d||".
    for (const CKvcString* field :
         {&f.Text8, &f.Text9, &f.Text10, &f.Text11,
          CheckOptionSetWhenOne(options, kEventLogOptionWindow) ? &f.Text13 : &none,
          CheckOptionSetWhenOne(options, kEventLogOptionUser) ? &f.Text12 : &none}) {
        settings.Criteria.push_back('|');
        settings.Criteria.append(CriteriaField(*field));
    }
    settings.MustOccur = !CheckOptionIs(options, kEventLogOptionMustOccur, '0');
    return settings;
}

WmiTerminalServerCheckSettings WmiTerminalServerCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    WmiTerminalServerCheckSettings settings;
    settings.Computer = f.Text5;
    // Each limit has its own flag: "101" limits active and total sessions and leaves the inactive
    // ones unchecked.
    settings.LimitActive = CheckOptionSetWhenOne(f.Text6, kOptionFirst);
    settings.MaxActive = Number(f.Text7);
    settings.LimitInactive = CheckOptionSetWhenOne(f.Text6, kOptionSecond);
    settings.MaxInactive = Number(f.Text8);
    settings.LimitTotal = CheckOptionSetWhenOne(f.Text6, kOptionThird);
    settings.MaxTotal = Number(f.Text9);
    return settings;
}

WmiCpuCheckSettings WmiCpuCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    WmiCpuCheckSettings settings;
    settings.Maximum = Number(f.Text7);
    settings.OneProcessor = CheckOptionSetWhenOne(f.Text6, kOptionFirst);
    settings.Processor = f.Text8;
    return settings;
}

WmiMemoryCheckSettings WmiMemoryCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    WmiMemoryCheckSettings settings;
    // A missing or unlisted character chooses Available, and with it Limit is read as a minimum
    // instead of a maximum.
    const char kind = CheckOptionAt(f.Text6, kOptionFirst);
    settings.Kind = kind == '1'   ? WmiMemoryKind::Committed
                    : kind == '2' ? WmiMemoryKind::PagesPerSecond
                                  : WmiMemoryKind::Available;
    settings.Limit = Number(f.Text7);
    return settings;
}

WmiPrinterCheckSettings WmiPrinterCheckSettings::FromNode(const CTwNode& node) {
    WmiPrinterCheckSettings settings;
    settings.Printer = node.Cfg.Function.Text7;
    return settings;
}

WmiProcessCheckSettings WmiProcessCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    WmiProcessCheckSettings settings;
    settings.Computer = f.Text5;
    settings.Process = f.Text7;
    settings.MustNotRun = CheckOptionSetWhenOne(f.Text6, kOptionFirst);
    settings.LimitMemory = CheckOptionSetWhenOne(f.Text6, kOptionSecond);
    settings.MaxMemory = Number(f.Text8);
    // When set, the limit comes from WmiProcessMemoryAnyCheckSettings, read from Text9 of the same
    // node, and not from MaxMemory.
    settings.AnyProcessMemory = CheckOptionSetWhenOne(f.Text6, kOptionThird);
    return settings;
}

WmiProcessMemoryAnyCheckSettings WmiProcessMemoryAnyCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    WmiProcessMemoryAnyCheckSettings settings;
    settings.Computer = f.Text5;
    settings.Limit = Number(f.Text9);
    // Shares Text6 with the process check, which uses positions 0 to 2. Without a '1' here, a list
    // left in Text10 is ignored.
    if (CheckOptionSetWhenOne(f.Text6, kProcessMemoryOptionExclusions)) {
        settings.Exclusions = f.Text10;
    }
    return settings;
}

WmiMsmqCheckSettings WmiMsmqCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    WmiMsmqCheckSettings settings;
    settings.Computer = f.Text5;
    settings.Queue = f.Text7;
    // A missing character means the size is checked, since only '0' selects the length.
    settings.ByLength = CheckOptionIs(f.Text6, kOptionFirst, '0');
    settings.MaxLength = Number(f.Text8);
    settings.MaxSize = Number(f.Text9);
    return settings;
}

WmiPerfCountersCheckSettings WmiPerfCountersCheckSettings::FromNode(const CTwNode& node) {
    WmiPerfCountersCheckSettings settings;
    settings.Counters = node.Cfg.Function.Text7;
    return settings;
}

WmiApplicationCheckSettings WmiApplicationCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    WmiApplicationCheckSettings settings;
    // The three lists are taken over whole; none is split or checked here.
    settings.Services = f.Text8;
    settings.Processes = f.Text9;
    settings.Counters = f.Text10;
    return settings;
}
