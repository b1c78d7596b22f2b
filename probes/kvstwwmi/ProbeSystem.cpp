// The probe's state queries: CPU, memory, disks, processes, queues, services, printers,
// sessions and removable drives of the connected computer, from its system source.
#include <algorithm>
#include <cstring>

#include "Probe.h"
#include "platform/proc/ProcessTable.h"
#include "platform/text/AsciiCase.h"

namespace kvstwwmi {

namespace {

constexpr uint64_t kKbPerMb = 1024;

// text into a caller's buffer of length + 1 bytes, cut to length.
int32_t CopyOut(const std::string& text, char* out, int32_t length) {
    if (out == nullptr || length < 0) return KVSTWWMI_E_HANDLE;
    const size_t n = std::min(text.size(), static_cast<size_t>(length));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return KVSTWWMI_OK;
}

int32_t ClampToInt32(uint64_t value) {
    return static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX));
}

std::vector<const ProcessSample*> Named(const std::vector<ProcessSample>& processes,
                                        const std::string& wanted) {
    std::vector<const ProcessSample*> found;
    for (const ProcessSample& sample : processes) {
        if (sample.IsNamed(wanted)) found.push_back(&sample);
    }
    return found;
}

// The number of "CPUn" ("cpu" in any case, then digits); -1 for any other text.
int ProcessorNumber(const std::string& name) {
    if (name.size() < 4 || !tw::platform::text::EqualsNoCase(name.substr(0, 3), "cpu") ||
        name.size() > 9) {
        return -1;
    }
    int number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

}  // namespace

int32_t Probe::Source(SystemSource*& source) {
    source = nullptr;
    if (!m_connected) return KVSTWWMI_E_NOT_CONNECTED;
    if (m_backend) source = m_backend->RemoteSystem();
    if (source == nullptr) {
        if (!m_localSource) {
            m_localSource =
                MakeLocalSource([this](const std::string& line) { Trace(line); }, m_sleep);
        }
        source = m_localSource.get();
    }
    return KVSTWWMI_OK;
}

int32_t Probe::Window(const WindowSample*& before, const WindowSample*& after) {
    if (!m_before) {
        SystemSource* source = nullptr;
        if (const int32_t rc = Source(source); rc != KVSTWWMI_OK) return rc;
        auto first = std::make_unique<WindowSample>();
        auto second = std::make_unique<WindowSample>();
        if (const int32_t rc = source->SampleWindow(*first, *second); rc != KVSTWWMI_OK) {
            return rc;
        }
        m_before = std::move(first);
        m_after = std::move(second);
    }
    before = m_before.get();
    after = m_after.get();
    return KVSTWWMI_OK;
}

int32_t Probe::GetCpuUsage(const char* processor, int32_t* percent) {
    if (percent == nullptr) return KVSTWWMI_E_HANDLE;
    *percent = 0;
    const int number = ProcessorNumber(processor != nullptr ? processor : "");
    if (number < 0) return KVSTWWMI_E_ARGUMENT;
    const WindowSample *before = nullptr, *after = nullptr;
    if (const int32_t rc = Window(before, after); rc != KVSTWWMI_OK) return rc;
    const StatSample first = ParseProcStat(before->Stat);
    const StatSample second = ParseProcStat(after->Stat);
    const auto a = first.Cpus.find(number);
    const auto b = second.Cpus.find(number);
    if (a == first.Cpus.end() || b == second.Cpus.end()) return KVSTWWMI_E_FAILED;
    *percent = BusyPercent(a->second, b->second);
    return KVSTWWMI_OK;
}

int32_t Probe::GetDisksState(bool floppies, int32_t* allOk, char* checked, char* disk, char* status,
                             int32_t length) {
    if (allOk == nullptr || checked == nullptr || disk == nullptr || status == nullptr) {
        return KVSTWWMI_E_HANDLE;
    }
    SystemSource* source = nullptr;
    if (const int32_t rc = Source(source); rc != KVSTWWMI_OK) return rc;
    std::vector<BlockEntry> entries;
    if (const int32_t rc = source->ReadDiskEntries(entries); rc != KVSTWWMI_OK) return rc;
    const DiskVerdict verdict = JudgeDisks(entries, floppies);
    *allOk = verdict.AllOk ? 1 : 0;
    CopyOut(verdict.Checked, checked, length);
    CopyOut(verdict.Disk, disk, length);
    return CopyOut(verdict.Status, status, length);
}

int32_t Probe::GetAvailablePhysicalMemory(int32_t* mb) {
    std::string value;
    if (mb == nullptr) return KVSTWWMI_E_HANDLE;
    *mb = 0;
    const int32_t rc = ReadCounter("Memory", "", "Available MBytes", value);
    if (rc == KVSTWWMI_OK) *mb = ClampToInt32(std::stoull(value));
    return rc;
}

int32_t Probe::GetCommittedMemory(int32_t* mb) {
    std::string value;
    if (mb == nullptr) return KVSTWWMI_E_HANDLE;
    *mb = 0;
    const int32_t rc = ReadCounter("Memory", "", "Committed Bytes", value);
    if (rc == KVSTWWMI_OK) *mb = ClampToInt32(std::stoull(value) / (kKbPerMb * 1024));
    return rc;
}

int32_t Probe::GetPagesPerSecond(int32_t* count) {
    std::string value;
    if (count == nullptr) return KVSTWWMI_E_HANDLE;
    *count = 0;
    const int32_t rc = ReadCounter("Memory", "", "Pages/sec", value);
    if (rc == KVSTWWMI_OK) *count = ClampToInt32(std::stoull(value));
    return rc;
}

int32_t Probe::GetPrinterState(const char* printer, int32_t* up, int32_t* code, char* text,
                               int32_t length) {
    if (up == nullptr || code == nullptr || text == nullptr) return KVSTWWMI_E_HANDLE;
    const std::string name = printer != nullptr ? printer : "";
    if (!IsPlainName(name)) return KVSTWWMI_E_ARGUMENT;
    SystemSource* source = nullptr;
    if (const int32_t rc = Source(source); rc != KVSTWWMI_OK) return rc;
    PrinterState state;
    if (const int32_t rc = source->ReadPrinter(name, state); rc != KVSTWWMI_OK) return rc;
    *up = state.State == 3 || state.State == 4 ? 1 : 0;
    *code = state.State;
    return CopyOut(state.Message, text, length);
}

int32_t Probe::GetProcessState(const char* process, int32_t* running) {
    if (running == nullptr) return KVSTWWMI_E_HANDLE;
    const std::string wanted =
        tw::platform::NormalizeProcessName(process != nullptr ? process : "");
    if (wanted.empty()) return KVSTWWMI_E_ARGUMENT;
    SystemSource* source = nullptr;
    if (const int32_t rc = Source(source); rc != KVSTWWMI_OK) return rc;
    std::vector<ProcessSample> processes;
    if (const int32_t rc = source->ReadProcesses(processes); rc != KVSTWWMI_OK) return rc;
    *running = Named(processes, wanted).empty() ? 0 : 1;
    return KVSTWWMI_OK;
}

int32_t Probe::GetProcessMemory(const char* process, int32_t* mb) {
    std::string value;
    if (mb == nullptr) return KVSTWWMI_E_HANDLE;
    *mb = 0;
    const int32_t rc =
        ReadCounter("Process", process != nullptr ? process : "", "Working Set", value);
    if (rc == KVSTWWMI_OK) *mb = ClampToInt32(std::stoull(value) / (kKbPerMb * 1024));
    return rc;
}

int32_t Probe::GetProcessCpu(const char* process, int32_t* percent) {
    std::string value;
    if (percent == nullptr) return KVSTWWMI_E_HANDLE;
    *percent = 0;
    const int32_t rc =
        ReadCounter("Process", process != nullptr ? process : "", "% Processor Time", value);
    if (rc == KVSTWWMI_OK) *percent = ClampToInt32(std::stoull(value));
    return rc;
}

int32_t Probe::GetProcessMemoryAny(int32_t limitMb, int32_t* count, const char* exclusions,
                                   char* list, int32_t length) {
    if (count == nullptr || list == nullptr) return KVSTWWMI_E_HANDLE;
    *count = 0;
    std::vector<std::string> excluded;
    const std::string exclusionText = exclusions != nullptr ? exclusions : "";
    for (size_t start = 0; start <= exclusionText.size();) {
        const size_t end = std::min(exclusionText.find_first_of(",;", start), exclusionText.size());
        const std::string name =
            tw::platform::NormalizeProcessName(Trimmed(exclusionText.substr(start, end - start)));
        if (!name.empty()) excluded.push_back(name);
        start = end + 1;
    }
    SystemSource* source = nullptr;
    if (const int32_t rc = Source(source); rc != KVSTWWMI_OK) return rc;
    std::vector<ProcessSample> processes;
    if (const int32_t rc = source->ReadProcesses(processes); rc != KVSTWWMI_OK) return rc;
    std::string text;
    const uint64_t limit = limitMb > 0 ? static_cast<uint64_t>(limitMb) : 0;
    for (const ProcessSample& sample : processes) {
        const uint64_t mb = sample.RssKb / kKbPerMb;
        if (mb <= limit) continue;
        if (std::any_of(excluded.begin(), excluded.end(),
                        [&sample](const std::string& name) { return sample.IsNamed(name); })) {
            continue;
        }
        if (!text.empty()) text += "; ";
        text += sample.Name + " (" + std::to_string(mb) + " MB)";
        ++*count;
    }
    return CopyOut(text, list, length);
}

int32_t Probe::GetMSMQLength(const char* queue, int32_t* messages, int32_t* sizeMb) {
    if (messages == nullptr || sizeMb == nullptr) return KVSTWWMI_E_HANDLE;
    *messages = 0;
    *sizeMb = 0;
    std::string name = queue != nullptr ? queue : "";
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    if (!IsPlainName(name)) return KVSTWWMI_E_ARGUMENT;
    SystemSource* source = nullptr;
    if (const int32_t rc = Source(source); rc != KVSTWWMI_OK) return rc;
    QueueState state;
    if (const int32_t rc = source->ReadQueue(name, state); rc != KVSTWWMI_OK) return rc;
    *messages = state.Messages < 0 ? -1 : ClampToInt32(static_cast<uint64_t>(state.Messages));
    *sizeMb =
        ClampToInt32(static_cast<uint64_t>(std::max<int64_t>(state.Bytes, 0)) / (kKbPerMb * 1024));
    return KVSTWWMI_OK;
}

int32_t Probe::GetServiceState(const char* service, char* name, int32_t nameLength, char* state,
                               int32_t stateLength) {
    if (name == nullptr || state == nullptr) return KVSTWWMI_E_HANDLE;
    const std::string given = service != nullptr ? service : "";
    if (!IsValidUnitName(given)) {
        Trace("Service [" + given + "] refused: not a unit name");
        return KVSTWWMI_E_ARGUMENT;
    }
    const std::string unit = MangleUnitName(given);
    if (!IsValidUnitName(unit)) return KVSTWWMI_E_ARGUMENT;
    Backend* backend = nullptr;
    if (const int32_t rc = ServiceBackend(backend); rc != KVSTWWMI_OK) return rc;
    UnitStatus status;
    if (const int32_t rc = backend->UnitState(unit, status); rc != KVSTWWMI_OK) return rc;
    if (status.LoadState == "not-found" || status.LoadState.empty()) {
        Trace("Service [" + unit + "] on [" + m_computer + "]: not installed");
        return KVSTWWMI_E_FAILED;
    }
    CopyOut(status.Description, name, nameLength);
    return CopyOut(ServiceStateText(status.ActiveState, status.SubState), state, stateLength);
}

int32_t Probe::GetTerminalServerSessions(int32_t* active, int32_t* inactive, int32_t* total) {
    if (active == nullptr || inactive == nullptr || total == nullptr) return KVSTWWMI_E_HANDLE;
    *active = *inactive = *total = 0;
    SystemSource* source = nullptr;
    if (const int32_t rc = Source(source); rc != KVSTWWMI_OK) return rc;
    SessionCounts counts;
    if (const int32_t rc = source->ReadSessions(counts); rc != KVSTWWMI_OK) return rc;
    *active = counts.Active;
    *inactive = counts.Inactive;
    *total = counts.Active + counts.Inactive;
    return KVSTWWMI_OK;
}

int32_t Probe::GetRemovableDrives(char* text, int32_t length) {
    if (text == nullptr) return KVSTWWMI_E_HANDLE;
    SystemSource* source = nullptr;
    if (const int32_t rc = Source(source); rc != KVSTWWMI_OK) return rc;
    RemovableInputs inputs;
    if (const int32_t rc = source->ReadRemovable(inputs); rc != KVSTWWMI_OK) return rc;
    return CopyOut(RemovableDrives(inputs.Entries, inputs.RealPaths, inputs.ById), text, length);
}

}  // namespace kvstwwmi
