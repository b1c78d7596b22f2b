#include "kernel/checks/WThreadCheckWmi.h"

#include <string>

#include "config/TwNames.h"
#include "kernel/checks/RemoteLogOnSettings.h"
#include "kernel/checks/WmiCheckSettings.h"
#include "platform/text/AsciiCase.h"

namespace {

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

int CWThreadCheckWmi::OnStart() {
    const int result = CWThreadCheckWmiBase::OnStart();
    SetPriority(-1);
    return result;
}

int CWThreadCheckWmi::OnStop() { return CWThreadCheckWmiBase::OnStop(); }

void CWThreadCheckWmi::DoCheck(CTwNode& node) {
    using T = CWThreadCheckWmi;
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

bool CWThreadCheckWmi::PrepareCheck(CTwNode& node) {
    const RemoteLogOnSettings logOn = RemoteLogOnSettings::FromNode(node);
    CKvcString error;
    if (ConnectWmi(logOn.UseCredentials, logOn.CredentialsKey.c_str(), logOn.Computer.c_str(),
                   error) != 0) {
        return true;
    }
    WriteResult(node, kCheckStateUncertain, "", error.c_str());
    return false;
}

// Also after a function that threw: the connection lives for one check only.
void CWThreadCheckWmi::FinishCheck() { DisconnectWmi(); }

void CWThreadCheckWmi::CheckProcessByOptions(CTwNode& node) {
    if (WmiProcessCheckSettings::FromNode(node).AnyProcessMemory) {
        CheckProcessMemoryAny(node);
    } else {
        CheckProcess(node);
    }
}

void CWThreadCheckWmi::CheckService(CTwNode& node) {
    const WmiServiceCheckSettings settings = WmiServiceCheckSettings::FromNode(node);
    char name[512] = {};
    char state[512] = {};
    const int32_t rc = Wmi().GetServiceState(settings.Service.c_str(), name, 511, state, 511);
    if (rc != KVSTWWMI_OK) {
        // A manager that does not answer says nothing about the unit.
        WriteResultF(node, kCheckStateUncertain, "",
                     rc == KVSTWWMI_E_CONNECT
                         ? "Unable to check state of service [%s] on computer [%s]; the service "
                           "manager cannot be reached"
                         : "Unable to check state of service [%s] on computer [%s]; service is "
                           "not installed",
                     settings.Service.c_str(), settings.Computer.c_str());
        return;
    }
    const bool running = tw::platform::text::EqualsNoCase(state, "running");
    WriteResultF(node, running != settings.MustNotRun ? kCheckStateSuccess : kCheckStateError, "",
                 "Service [%s] has state: [%s]", name, state);
}

void CWThreadCheckWmi::CheckEventLog(CTwNode& node) {
    const WmiEventLogCheckSettings settings = WmiEventLogCheckSettings::FromNode(node);
    int32_t count = 0;
    const int32_t rc =
        Wmi().GetEventFromEventLog(settings.LogFile.c_str(), settings.Criteria.c_str(), &count);
    if (rc == KVSTWWMI_E_CRITERIA) {
        // The log may open well: it is the category, the user or the window that is wrong.
        WriteResultF(node, kCheckStateUncertain, "",
                     "Unable to search LogFile [%s]; the criteria cannot be used (category, user "
                     "or time window)",
                     settings.LogFile.c_str());
        return;
    }
    if (rc != KVSTWWMI_OK) {
        WriteResult(node, kCheckStateUncertain, "", "Unable to open LogFile");
        return;
    }
    const bool mustOccur = settings.MustOccur;
    const bool found = count >= 1;
    CKvcString data;
    data.Format("%d", count);
    if (count > 0) {
        WriteResultF(node, found == mustOccur ? kCheckStateSuccess : kCheckStateError, data.c_str(),
                     "Event found (%d events matched the criteria)", count);
    } else {
        WriteResult(node, mustOccur ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                    "Event not found");
    }
}

void CWThreadCheckWmi::CheckTerminalServer(CTwNode& node) {
    const WmiTerminalServerCheckSettings settings = WmiTerminalServerCheckSettings::FromNode(node);
    int32_t active = 0, inactive = 0, total = 0;
    if (Wmi().GetTerminalServerSessions(&active, &inactive, &total) != 0) {
        WriteResultF(node, kCheckStateUncertain, "",
                     "Unable to retrieve Terminal Server parameters on computer [%s]",
                     settings.Computer.c_str());
        return;
    }
    const bool exceeded = (settings.LimitActive && active > settings.MaxActive) ||
                          (settings.LimitInactive && inactive > settings.MaxInactive) ||
                          (settings.LimitTotal && total > settings.MaxTotal);
    CKvcString data;
    data.Format("%d,%d,%d", active, inactive, total);
    WriteResultF(node, exceeded ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                 "%s #Active=[%d], #Inactive=[%d], #Total=[%d]",
                 exceeded ? "Number of sessions exceeded" : "Number of sessions not exceeded",
                 active, inactive, total);
}

void CWThreadCheckWmi::CheckCpu(CTwNode& node) {
    const WmiCpuCheckSettings settings = WmiCpuCheckSettings::FromNode(node);
    const int32_t maximum = settings.Maximum;
    CKvcString data;
    if (settings.OneProcessor) {
        CKvcString processor;
        processor.Format("CPU%s", settings.Processor.c_str());
        int32_t usage = 0;
        if (Wmi().GetCpuUsage(processor.c_str(), &usage) != 0) {
            WriteResultF(node, kCheckStateUncertain, "", "Unable to retrieve CPU usage for CPU[%s]",
                         settings.Processor.c_str());
            return;
        }
        data.Format("%d", usage);
        WriteResultF(node, usage > maximum ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "CPU[%s] usage=[%d%%], maximum allowed=[%d%%]", settings.Processor.c_str(),
                     usage, maximum);
        return;
    }
    int64_t sum = 0;
    int count = 0;
    for (; count < kCheckWmiMaxProcessors; ++count) {
        CKvcString processor;
        processor.Format("CPU%d", count);
        int32_t usage = 0;
        if (Wmi().GetCpuUsage(processor.c_str(), &usage) != 0) break;
        sum += usage;
    }
    if (count == 0) {
        WriteResult(node, kCheckStateUncertain, "", "Unable to retrieve CPU usage");
        return;
    }
    const auto average = static_cast<int32_t>(sum / count);
    data.Format("%d", average);
    WriteResultF(node, average > maximum ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                 "CPU usage=[%d%%], maximum allowed=[%d%%]", average, maximum);
}

void CWThreadCheckWmi::CheckDisks(CTwNode& node) {
    int32_t allOk = 1;
    char checked[512] = {}, disk[512] = {}, status[512] = {};
    if (Wmi().GetDisksState(&allOk, checked, disk, status, 511) != 0) {
        WriteResult(node, kCheckStateUncertain, "", "Unable to retrieve disk information");
        return;
    }
    if (allOk != 0) {
        WriteResultF(node, kCheckStateSuccess, "", "All disks are OK; disks checked=%s", checked);
        return;
    }
    WriteResultF(node, kCheckStateError, "", "Status of disk [%s] is [%s]",
                 WithoutBrackets(disk).c_str(), WithoutBrackets(status).c_str());
}

void CWThreadCheckWmi::CheckMemory(CTwNode& node) {
    const WmiMemoryCheckSettings settings = WmiMemoryCheckSettings::FromNode(node);
    const int32_t limit = settings.Limit;
    const WmiMemoryKind kind = settings.Kind;
    int32_t value = 0;
    const int32_t rc = kind == WmiMemoryKind::Committed ? Wmi().GetCommittedMemory(&value)
                       : kind == WmiMemoryKind::PagesPerSecond
                           ? Wmi().GetPagesPerSecond(&value)
                           : Wmi().GetAvailablePhysicalMemory(&value);
    if (rc != 0) {
        WriteResult(node, kCheckStateUncertain, "", "Unable to retrieve memory information");
        return;
    }
    CKvcString data;
    data.Format("%d", value);
    if (kind == WmiMemoryKind::Committed) {
        WriteResultF(node, value > limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Committed memory=[%d MB], maximum allowed=[%d MB]", value, limit);
    } else if (kind == WmiMemoryKind::PagesPerSecond) {
        WriteResultF(node, value > limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Pages per second=[%d], maximum allowed=[%d]", value, limit);
    } else {
        WriteResultF(node, value < limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Available memory=[%d MB], minimum required=[%d MB]", value, limit);
    }
}

void CWThreadCheckWmi::CheckPrinter(CTwNode& node) {
    const WmiPrinterCheckSettings settings = WmiPrinterCheckSettings::FromNode(node);
    int32_t up = 1, code = 0;
    char text[256] = {};
    const int32_t rc = Wmi().GetPrinterState(settings.Printer.c_str(), &up, &code, text, 255);
    if (rc == KVSTWWMI_E_CONNECT) {
        WriteResultF(node, kCheckStateUncertain, "",
                     "Unable to check printer [%s]; the print server cannot be reached",
                     settings.Printer.c_str());
        return;
    }
    if (rc != KVSTWWMI_OK) {
        WriteResult(node, kCheckStateUncertain, "", "Unable to find printer");
        return;
    }
    CKvcString data;
    data.Format("%d,%s", code, text);
    WriteResultF(node, up != 0 ? kCheckStateSuccess : kCheckStateError, data.c_str(), "%s (%s)",
                 up != 0 ? "Printer is up" : "Printer is down", text);
}

void CWThreadCheckWmi::CheckProcess(CTwNode& node) {
    const WmiProcessCheckSettings settings = WmiProcessCheckSettings::FromNode(node);
    const char* process = settings.Process.c_str();
    const char* computer = settings.Computer.c_str();
    CKvcString name = settings.Process;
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
    const bool mustNotRun = settings.MustNotRun;
    if (running == 0) {
        WriteResultF(node, mustNotRun ? kCheckStateSuccess : kCheckStateError, "",
                     "Process [%s] is not running on computer [%s]", process, computer);
    } else if (mustNotRun) {
        WriteResultF(node, kCheckStateError, "", "Process [%s] is running on computer [%s]",
                     process, computer);
    } else if (settings.LimitMemory) {
        int32_t mb = 0;
        if (Wmi().GetProcessMemory(process, &mb) != 0) {
            WriteResult(node, kCheckStateUncertain, "",
                        "Unable to retrieve memory information about the process");
            return;
        }
        const int32_t limit = settings.MaxMemory;
        CKvcString data;
        data.Format("%d", mb);
        WriteResultF(node, mb > limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Process [%s] is running, memory usage=[%d MB], maximum allowed=[%d MB]",
                     process, mb, limit);
    } else {
        WriteResultF(node, kCheckStateSuccess, "", "Process [%s] is running on computer [%s]",
                     process, computer);
    }
}

void CWThreadCheckWmi::CheckProcessMemoryAny(CTwNode& node) {
    const WmiProcessMemoryAnyCheckSettings settings =
        WmiProcessMemoryAnyCheckSettings::FromNode(node);
    const int32_t limit = settings.Limit;
    const char* exclusions = settings.Exclusions.c_str();
    int32_t count = 0;
    char list[4096] = {};
    if (Wmi().GetProcessMemoryAny(limit, &count, exclusions, list, 4095) != 0) {
        WriteResultF(node, kCheckStateUncertain, "", "Unable to list processes on computer [%s]",
                     settings.Computer.c_str());
        return;
    }
    std::string text = list;
    if (text.empty()) {
        WriteResultF(node, kCheckStateSuccess, "", "No process uses more than [%d MB] of memory",
                     limit);
        return;
    }
    constexpr size_t kShown = 120;
    if (text.size() > kShown) text = text.substr(0, kShown - 3) + "...";
    CKvcString data;
    data.Format("%d", count);
    WriteResultF(node, kCheckStateError, data.c_str(),
                 "At least one processe uses more than [%d MB] of memory: [%s]", limit,
                 text.c_str());
}

void CWThreadCheckWmi::CheckMsmq(CTwNode& node) {
    const WmiMsmqCheckSettings settings = WmiMsmqCheckSettings::FromNode(node);
    int32_t length = 0, size = 0;
    const bool byLength = settings.ByLength;
    // A source that tells only the size cannot answer a length check.
    if (Wmi().GetMSMQLength(settings.Queue.c_str(), &length, &size) != 0 ||
        (byLength && length < 0)) {
        WriteResultF(node, kCheckStateUncertain, "", "Unable to query MSMQ on computer [%s]",
                     settings.Computer.c_str());
        return;
    }
    CKvcString data;
    if (byLength) {
        const int32_t limit = settings.MaxLength;
        data.Format("%d", length);
        WriteResultF(node, length > limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Queue length=[%d], maximum allowed=[%d]", length, limit);
    } else {
        const int32_t limit = settings.MaxSize;
        data.Format("%d", size);
        WriteResultF(node, size > limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Queue size=[%d MB], maximum allowed=[%d MB]", size, limit);
    }
}
