/*
 * Checks services, the event log, terminal sessions, processors, disks, memory, printers,
 * processes and message queues through the interface that Wmi() returns. PrepareCheck opens the
 * connection for one node, DoCheck picks the function for the node's type from a table, and
 * FinishCheck closes the connection again, so the check functions rely on a connection made before
 * them. They take switches from Text6 and names and limits from the other text fields, write an
 * uncertain result when a query fails, and otherwise compare the value with its limit and write
 * success or error.
 */
#include "kernel/checks/WThreadCheckWmi.h"

#include <cstdlib>
#include <string>

#include "config/TwNames.h"
#include "kernel/checks/CheckOptions.h"
#include "platform/text/AsciiCase.h"

namespace {

// A threshold of the configuration: decimal, an empty or non-numeric text counts as 0.
int32_t Number(const CKvcString& text) {
    // Parsing stops at the first character that is no digit, so "85%" gives 85. Values outside 32
    // bits are clamped: "3000000000" becomes 2147483647 instead of wrapping to a negative limit.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Option i, '0' when the text is shorter.
char Option(const CKvcString& options, int i) {
    // CheckEventLog copies these characters into its criteria, where a missing one must still fill
    // its place.
    const char c = CheckOptionAt(options, i);
    return c != '\0' ? c : '0';
}

// A criteria field with "\" and "|" escaped, so that the library splits at the separators only.
std::string CriteriaField(const CKvcString& text) {
    std::string out;
    // The field a\b|c becomes a\\b\|c. The backslash needs escaping as well, or a field ending in
    // one would swallow the separator after it.
    for (const char c : text.str()) {
        if (c == '\\' || c == '|') out += '\\';
        out += c;
    }
    return out;
}

// Drops brackets wherever they stand, so "[a][b]" becomes "ab". The text must not be null.
std::string WithoutBrackets(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '[' && *p != ']') out += *p;
    }
    return out;
}

}  // namespace

std::unique_ptr<CWThread> CreateCWThreadCheckWmi(int index, const char* name) {
    return std::make_unique<CWThreadCheckWmi>(index, name);
}

CWThreadCheckWmi::CWThreadCheckWmi(int32_t index, const char* name)
    : CWThreadCheckWmiBase(static_cast<int32_t>(CheckThreadKind::Wmi), index, name) {}

CWThreadCheckWmi::~CWThreadCheckWmi() = default;

// The priority is set after the base class has started, whatever its result, and that result is
// returned unchanged.
int CWThreadCheckWmi::OnStart() {
    const int result = CWThreadCheckWmiBase::OnStart();
    SetPriority(-1);
    return result;
}

int CWThreadCheckWmi::OnStop() { return CWThreadCheckWmiBase::OnStop(); }

void CWThreadCheckWmi::DoCheck(CTwNode& node) {
    using T = CWThreadCheckWmi;
    // Pairs each check type with its function. The last row names a first and a last type and so
    // covers a range; a new type numbered inside that range would go to CheckApplication too.
    static constexpr CheckTableRow<T> kRows[] = {
        {TW_CHECK_SERVICE, &T::CheckService},
        {TW_CHECK_EVENT_LOG, &T::CheckEventLog},
        {TW_CHECK_TERMINAL_SERVER, &T::CheckTerminalServer},
        {TW_CHECK_CPU_USAGE, &T::CheckCpu},
        {TW_CHECK_DISK_DRIVES, &T::CheckDisks},
        {TW_CHECK_MEMORY_USAGE, &T::CheckMemory},
        {TW_CHECK_PRINTER, &T::CheckPrinter},
        {TW_CHECK_PROCESS, &T::CheckProcessByOptions},
        {TW_CHECK_MSMQ, &T::CheckMsmq},
        {TW_CHECK_PERFORMANCE_COUNTERS, &T::CheckPerfCounters},
        {.Type = TW_CHECK_ANTIVIRUS,
         .Check = &T::CheckApplication,
         .LastType = TW_CHECK_CITRIX_XENAPP},
    };
    static constexpr CheckTable<T> kTable = {kCheckWmiSourceName, kCheckStateNone, {}, kRows};
    RunCheckTable(node, kTable);
}

// ConnectWmi reports success with a value other than 0, the opposite of the Wmi() queries, where 0
// is success. On failure the uncertain result is written here, because false means that the check
// is not to go on.
bool CWThreadCheckWmi::PrepareCheck(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CKvcString error;
    if (ConnectWmi(function.Number2, function.Text0.c_str(), function.Text5.c_str(), error) != 0) {
        return true;
    }
    WriteResult(node, kCheckStateUncertain, "", error.c_str());
    return false;
}

// Also after a function that threw: the connection lives for one check only.
void CWThreadCheckWmi::FinishCheck() { DisconnectWmi(); }

// Option 2 turns the check from one named process to all processes. The process name in Text7 and
// options 0 and 1 then play no part.
void CWThreadCheckWmi::CheckProcessByOptions(CTwNode& node) {
    if (CheckOptionIs(node.Cfg.Function.Text6, 2)) {
        CheckProcessMemoryAny(node);
    } else {
        CheckProcess(node);
    }
}

void CWThreadCheckWmi::CheckService(CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    // The arrays are one longer than the 511 passed, which leaves room for a NUL, and they are
    // zero-filled, so they read as empty text until something is written.
    char name[512] = {};
    char state[512] = {};
    const int32_t rc = Wmi().GetServiceState(f.Text7.c_str(), name, 511, state, 511);
    if (rc != KVSTWWMI_OK) {
        // A manager that does not answer says nothing about the unit.
        WriteResultF(node, kCheckStateUncertain, "",
                     rc == KVSTWWMI_E_CONNECT
                         ? "Unable to check state of service [%s] on computer [%s]; the service "
                           "manager cannot be reached"
                         : "Unable to check state of service [%s] on computer [%s]; service is "
                           "not installed",
                     f.Text7.c_str(), f.Text5.c_str());
        return;
    }
    // Only "running", in any letter case, counts as running; every other state is treated as not
    // running.
    const bool running = tw::platform::text::EqualsNoCase(state, "running");
    const bool mustNotRun = CheckOptionIs(f.Text6, 0);
    // Success when exactly one of the two holds: a running service that may run, or a stopped one
    // that must not. The message shows the name the query returned, not the configured one.
    WriteResultF(node, running != mustNotRun ? kCheckStateSuccess : kCheckStateError, "",
                 "Service [%s] has state: [%s]", name, state);
}

void CWThreadCheckWmi::CheckEventLog(CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    const CKvcString& options = f.Text6;
    std::string criteria;
    // The criteria start with exactly five characters, options 2 to 6, with '0' for missing ones.
    for (int i = 2; i <= 6; ++i) criteria += Option(options, i);
    const CKvcString none;
    // Six fields follow, each after a "|". Their position gives them their meaning, so a field
    // that is switched off is sent empty and not left out: with options 7 and 8 off the text ends
    // in "||". Text13, under option 8, comes before Text12, under option 7.
    for (const CKvcString* field :
         {&f.Text8, &f.Text9, &f.Text10, &f.Text11, CheckOptionIs(options, 8) ? &f.Text13 : &none,
          CheckOptionIs(options, 7) ? &f.Text12 : &none}) {
        criteria.push_back('|');
        criteria.append(CriteriaField(*field));
    }
    int32_t count = 0;
    const int32_t rc = Wmi().GetEventFromEventLog(f.Text7.c_str(), criteria.c_str(), &count);
    if (rc == KVSTWWMI_E_CRITERIA) {
        // The log may open well: it is the category, the user or the window that is wrong.
        WriteResultF(node, kCheckStateUncertain, "",
                     "Unable to search LogFile [%s]; the criteria cannot be used (category, user "
                     "or time window)",
                     f.Text7.c_str());
        return;
    }
    if (rc != KVSTWWMI_OK) {
        WriteResult(node, kCheckStateUncertain, "", "Unable to open LogFile");
        return;
    }
    // Only an explicit '0' turns the check round; a short option text means "must occur".
    const bool mustOccur = CheckOptionAt(options, 1) != '0';
    const bool found = count >= 1;
    CKvcString data;
    data.Format("%d", count);
    // With 3 events the result is success if they must occur and error if they must not; with 0
    // events it is the reverse. The count is the data in both cases.
    if (count > 0) {
        WriteResultF(node, found == mustOccur ? kCheckStateSuccess : kCheckStateError, data.c_str(),
                     "Event found (%d events matched the criteria)", count);
    } else {
        WriteResult(node, mustOccur ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                    "Event not found");
    }
}

void CWThreadCheckWmi::CheckTerminalServer(CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    int32_t active = 0, inactive = 0, total = 0;
    if (Wmi().GetTerminalServerSessions(&active, &inactive, &total) != 0) {
        WriteResultF(node, kCheckStateUncertain, "",
                     "Unable to retrieve Terminal Server parameters on computer [%s]",
                     f.Text5.c_str());
        return;
    }
    // Each limit counts only when its own option is set, and one exceeded limit is enough for an
    // error. Exactly 10 sessions with a limit of 10 are still allowed.
    const bool exceeded = (CheckOptionIs(f.Text6, 0) && active > Number(f.Text7)) ||
                          (CheckOptionIs(f.Text6, 1) && inactive > Number(f.Text8)) ||
                          (CheckOptionIs(f.Text6, 2) && total > Number(f.Text9));
    CKvcString data;
    // The data holds all three numbers in a fixed order, also those whose limit is switched off.
    data.Format("%d,%d,%d", active, inactive, total);
    WriteResultF(node, exceeded ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                 "%s #Active=[%d], #Inactive=[%d], #Total=[%d]",
                 exceeded ? "Number of sessions exceeded" : "Number of sessions not exceeded",
                 active, inactive, total);
}

void CWThreadCheckWmi::CheckCpu(CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    const int32_t maximum = Number(f.Text7);
    CKvcString data;
    // Option 0 tests the single processor named in Text8, so "0" asks for "CPU0". Without it the
    // average over the processors is tested.
    if (CheckOptionIs(f.Text6, 0)) {
        CKvcString processor;
        processor.Format("CPU%s", f.Text8.c_str());
        int32_t usage = 0;
        if (Wmi().GetCpuUsage(processor.c_str(), &usage) != 0) {
            WriteResultF(node, kCheckStateUncertain, "", "Unable to retrieve CPU usage for CPU[%s]",
                         f.Text8.c_str());
            return;
        }
        data.Format("%d", usage);
        WriteResultF(node, usage > maximum ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "CPU[%s] usage=[%d%%], maximum allowed=[%d%%]", f.Text8.c_str(), usage,
                     maximum);
        return;
    }
    int64_t sum = 0;
    int count = 0;
    // The number of processors is not asked for: the loop counts up from CPU0 until a query fails
    // or the maximum is reached. A failure at CPU2 therefore gives the average of CPU0 and CPU1.
    for (; count < kCheckWmiMaxProcessors; ++count) {
        CKvcString processor;
        processor.Format("CPU%d", count);
        int32_t usage = 0;
        if (Wmi().GetCpuUsage(processor.c_str(), &usage) != 0) break;
        sum += usage;
    }
    // No answer even for CPU0 is a failed query, not an idle computer. The return also keeps the
    // division below from dividing by 0.
    if (count == 0) {
        WriteResult(node, kCheckStateUncertain, "", "Unable to retrieve CPU usage");
        return;
    }
    // The average is rounded down: 50, 51 and 51 sum to 152 and give 50, which still passes a
    // maximum of 50.
    const auto average = static_cast<int32_t>(sum / count);
    data.Format("%d", average);
    WriteResultF(node, average > maximum ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                 "CPU usage=[%d%%], maximum allowed=[%d%%]", average, maximum);
}

void CWThreadCheckWmi::CheckDisks(CTwNode& node) {
    int32_t allOk = 1;
    char checked[512] = {}, disk[512] = {}, status[512] = {};
    // The one length 511 serves all three buffers, so none of them may be made smaller than 512.
    if (Wmi().GetDisksState(&allOk, checked, disk, status, 511) != 0) {
        WriteResult(node, kCheckStateUncertain, "", "Unable to retrieve disk information");
        return;
    }
    if (allOk != 0) {
        WriteResultF(node, kCheckStateSuccess, "", "All disks are OK; disks checked=%s", checked);
        return;
    }
    // The format adds its own brackets, so those in the returned texts are taken out first; "[a]"
    // would otherwise show as "[[a]]". The success message above has no brackets and shows the
    // list as returned.
    WriteResultF(node, kCheckStateError, "", "Status of disk [%s] is [%s]",
                 WithoutBrackets(disk).c_str(), WithoutBrackets(status).c_str());
}

void CWThreadCheckWmi::CheckMemory(CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    const int32_t limit = Number(f.Text7);
    // '1' is committed memory and '2' pages per second. Anything else, a missing option included,
    // is available memory. The query and the comparison below must follow the same choice.
    const char kind = CheckOptionAt(f.Text6, 0);
    int32_t value = 0;
    const int32_t rc = kind == '1'   ? Wmi().GetCommittedMemory(&value)
                       : kind == '2' ? Wmi().GetPagesPerSecond(&value)
                                     : Wmi().GetAvailablePhysicalMemory(&value);
    if (rc != 0) {
        WriteResult(node, kCheckStateUncertain, "", "Unable to retrieve memory information");
        return;
    }
    CKvcString data;
    data.Format("%d", value);
    if (kind == '1') {
        WriteResultF(node, value > limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Committed memory=[%d MB], maximum allowed=[%d MB]", value, limit);
    } else if (kind == '2') {
        // Committed memory and pages have a maximum, available memory below has a minimum. A value
        // equal to the limit passes in all three cases.
        WriteResultF(node, value > limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Pages per second=[%d], maximum allowed=[%d]", value, limit);
    } else {
        WriteResultF(node, value < limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Available memory=[%d MB], minimum required=[%d MB]", value, limit);
    }
}

void CWThreadCheckWmi::CheckPrinter(CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    int32_t up = 1, code = 0;
    char text[256] = {};
    const int32_t rc = Wmi().GetPrinterState(f.Text7.c_str(), &up, &code, text, 255);
    // An unreachable print server and an unknown printer are both uncertain, but with different
    // texts, so that the operator looks in the right place.
    if (rc == KVSTWWMI_E_CONNECT) {
        WriteResultF(node, kCheckStateUncertain, "",
                     "Unable to check printer [%s]; the print server cannot be reached",
                     f.Text7.c_str());
        return;
    }
    if (rc != KVSTWWMI_OK) {
        WriteResult(node, kCheckStateUncertain, "", "Unable to find printer");
        return;
    }
    CKvcString data;
    // The data joins the numeric state and its text with a comma; the verdict depends only on up.
    data.Format("%d,%s", code, text);
    WriteResultF(node, up != 0 ? kCheckStateSuccess : kCheckStateError, data.c_str(), "%s (%s)",
                 up != 0 ? "Printer is up" : "Printer is down", text);
}

void CWThreadCheckWmi::CheckProcess(CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    const char* process = f.Text7.c_str();
    const char* computer = f.Text5.c_str();
    // The trimmed copy serves only to detect a blank name. The query and the messages use the text
    // as configured.
    CKvcString name = f.Text7;
    name.Trim();
    int32_t running = 1;
    const int32_t rc =
        name.IsEmpty() ? KVSTWWMI_E_ARGUMENT : Wmi().GetProcessState(process, &running);
    if (rc == KVSTWWMI_E_ARGUMENT) {
        // No name, blanks, or nothing but ".exe": the computer is not at fault.
        WriteResult(node, kCheckStateUncertain, "", "The check names no process");
        return;
    }
    if (rc != 0) {
        WriteResultF(node, kCheckStateUncertain, "", "Unable to list processes on computer [%s]",
                     computer);
        return;
    }
    const bool mustNotRun = CheckOptionIs(f.Text6, 0);
    // The order of the branches matters: a process that is not running is settled first, then one
    // that must not run. The memory test is reached only for a running process that may run.
    if (running == 0) {
        WriteResultF(node, mustNotRun ? kCheckStateSuccess : kCheckStateError, "",
                     "Process [%s] is not running on computer [%s]", process, computer);
    } else if (mustNotRun) {
        WriteResultF(node, kCheckStateError, "", "Process [%s] is running on computer [%s]",
                     process, computer);
    } else if (CheckOptionIs(f.Text6, 1)) {
        int32_t mb = 0;
        // This is a second query, and the process may have ended since the first, so a failure is
        // uncertain and not an error.
        if (Wmi().GetProcessMemory(process, &mb) != 0) {
            WriteResult(node, kCheckStateUncertain, "",
                        "Unable to retrieve memory information about the process");
            return;
        }
        const int32_t limit = Number(f.Text8);
        CKvcString data;
        data.Format("%d", mb);
        // A use equal to the limit passes: with a limit of 200 MB, 200 is a success and 201 an
        // error.
        WriteResultF(node, mb > limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Process [%s] is running, memory usage=[%d MB], maximum allowed=[%d MB]",
                     process, mb, limit);
    } else {
        WriteResultF(node, kCheckStateSuccess, "", "Process [%s] is running on computer [%s]",
                     process, computer);
    }
}

void CWThreadCheckWmi::CheckProcessMemoryAny(CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    const int32_t limit = Number(f.Text9);
    // The exclusions in Text10 apply only when option 3 is set; otherwise an empty list is passed.
    const char* exclusions = CheckOptionIs(f.Text6, 3) ? f.Text10.c_str() : "";
    int32_t count = 0;
    char list[4096] = {};
    // The limit is applied by the query itself, which returns the processes above it as text;
    // nothing is compared here.
    if (Wmi().GetProcessMemoryAny(limit, &count, exclusions, list, 4095) != 0) {
        WriteResultF(node, kCheckStateUncertain, "", "Unable to list processes on computer [%s]",
                     f.Text5.c_str());
        return;
    }
    std::string text = list;
    // The list, not the count, decides between success and error.
    if (text.empty()) {
        WriteResultF(node, kCheckStateSuccess, "", "No process uses more than [%d MB] of memory",
                     limit);
        return;
    }
    constexpr size_t kShown = 120;
    // Keeps the message short: a list of 200 characters is cut to its first 117 and "...", 120 in
    // all, while one of exactly 120 stays whole. The count in the data is not affected.
    if (text.size() > kShown) text = text.substr(0, kShown - 3) + "...";
    CKvcString data;
    data.Format("%d", count);
    WriteResultF(node, kCheckStateError, data.c_str(),
                 "At least one processe uses more than [%d MB] of memory: [%s]", limit,
                 text.c_str());
}

void CWThreadCheckWmi::CheckMsmq(CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    int32_t length = 0, size = 0;
    // Only an explicit '0' tests the length; a missing option tests the size.
    const bool byLength = CheckOptionAt(f.Text6, 0) == '0';
    // A source that tells only the size cannot answer a length check.
    if (Wmi().GetMSMQLength(f.Text7.c_str(), &length, &size) != 0 || (byLength && length < 0)) {
        WriteResultF(node, kCheckStateUncertain, "", "Unable to query MSMQ on computer [%s]",
                     f.Text5.c_str());
        return;
    }
    CKvcString data;
    // Each test has its own limit, Text8 for the length and Text9 for the size in MB, and reports
    // only its own value as data.
    if (byLength) {
        const int32_t limit = Number(f.Text8);
        data.Format("%d", length);
        WriteResultF(node, length > limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Queue length=[%d], maximum allowed=[%d]", length, limit);
    } else {
        const int32_t limit = Number(f.Text9);
        data.Format("%d", size);
        WriteResultF(node, size > limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Queue size=[%d MB], maximum allowed=[%d MB]", size, limit);
    }
}
