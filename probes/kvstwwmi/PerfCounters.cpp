// The performance counters of a probe: processor, memory, logical disk, network interface,
// system and process counters of the connected computer, every value a whole number. Object
// and counter names are compared without letter case.
#include "Probe.h"
#include "platform/proc/ProcessTable.h"
#include "platform/text/AsciiCase.h"

namespace kvstwwmi {

namespace {

using tw::platform::text::EqualsNoCase;

// Whole seconds only: a window below 1000 ms would make this 0 and the rate divisions below
// undefined.
constexpr uint64_t kWindowSeconds = static_cast<uint64_t>(kWindow.count()) / 1000;

// A counter that went back gives 0 instead of wrapping round to a huge unsigned number: 10 then 7
// is 0.
uint64_t Delta(uint64_t before, uint64_t after) { return after > before ? after - before : 0; }

// A missing key reads as 0, so callers that must tell the two apart check count() first.
uint64_t Value(const std::map<std::string, uint64_t>& values, const char* key) {
    const auto it = values.find(key);
    return it != values.end() ? it->second : 0;
}

// The share of the machine's jiffies in the window that the named processes used.
int32_t ProcessShare(const WindowSample& before, const WindowSample& after,
                     const std::string& wanted, bool& found) {
    std::map<int32_t, uint64_t> first;
    for (const ProcessSample& sample : before.Processes) first[sample.Pid] = sample.Ticks;
    uint64_t used = 0;
    found = false;
    // Walks the second sample only, so a process that ended inside the window adds nothing.
    // Several processes of one name are added up.
    for (const ProcessSample& sample : after.Processes) {
        if (!sample.IsNamed(wanted)) continue;
        found = true;
        const auto it = first.find(sample.Pid);
        // A process born in the window used all its time in it.
        used += Delta(it != first.end() ? it->second : 0, sample.Ticks);
    }
    const StatSample a = ParseProcStat(before.Stat);
    const StatSample b = ParseProcStat(after.Stat);
    // The used ticks stand as the busy part against the whole machine's total: 100 of 400 jiffies
    // in the window are 25 percent, so one fully busy thread on four CPUs shows 25 and not 100.
    return BusyPercent({0, a.Machine.Total}, {used, b.Machine.Total});
}

}  // namespace

// Picks the branch by object and counter, and sets value just before a successful return, so it
// stays empty on failure. The source is fetched first, so its error comes before that of an
// unknown counter.
int32_t Probe::ReadCounter(const std::string& object, const std::string& instance,
                           const std::string& counter, std::string& value) {
    value.clear();
    SystemSource* source = nullptr;
    if (const int32_t rc = Source(source); rc != KVSTWWMI_OK) return rc;
    const auto is = [&counter](const char* name) { return EqualsNoCase(counter, name); };
    const WindowSample *before = nullptr, *after = nullptr;

    if (EqualsNoCase(object, "Processor") && is("% Processor Time")) {
        if (const int32_t rc = Window(before, after); rc != KVSTWWMI_OK) return rc;
        const StatSample a = ParseProcStat(before->Stat);
        const StatSample b = ParseProcStat(after->Stat);
        if (EqualsNoCase(instance, "_Total") || instance.empty()) {
            // Valid is asked only for the machine's total; a single CPU is checked by looking up
            // its number below.
            if (!a.Valid || !b.Valid) return KVSTWWMI_E_FAILED;
            value = std::to_string(BusyPercent(a.Machine, b.Machine));
            return KVSTWWMI_OK;
        }
        const std::string digits = Trimmed(instance);
        // At most six digits, so stoi cannot overflow; signs and letters are refused as well.
        if (digits.empty() || digits.size() > 6 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return KVSTWWMI_E_FAILED;
        }
        const int number = std::stoi(digits);
        const auto x = a.Cpus.find(number);
        const auto y = b.Cpus.find(number);
        // A CPU that was switched on or off during the window is missing from one sample and has
        // no rate.
        if (x == a.Cpus.end() || y == b.Cpus.end()) return KVSTWWMI_E_FAILED;
        value = std::to_string(BusyPercent(x->second, y->second));
        return KVSTWWMI_OK;
    }

    if (EqualsNoCase(object, "Memory")) {
        if (is("Pages/sec")) {
            if (const int32_t rc = Window(before, after); rc != KVSTWWMI_OK) return rc;
            const auto a = ParseNumberLines(before->VmStat);
            const auto b = ParseNumberLines(after->VmStat);
            // Only pgmajfault is required; a missing pswpout counts as 0.
            if (a.count("pgmajfault") == 0 || b.count("pgmajfault") == 0) return KVSTWWMI_E_FAILED;
            // Major faults and pages swapped out are added: 30 and 10 in a window of one second
            // give 40.
            const uint64_t pages = Delta(Value(a, "pgmajfault"), Value(b, "pgmajfault")) +
                                   Delta(Value(a, "pswpout"), Value(b, "pswpout"));
            value = std::to_string(pages / kWindowSeconds);
            return KVSTWWMI_OK;
        }
        // Both values come from /proc/meminfo at the time of the call and need no window.
        const char* key = is("Available MBytes")  ? "MemAvailable"
                          : is("Committed Bytes") ? "Committed_AS"
                                                  : nullptr;
        if (key == nullptr) return KVSTWWMI_E_FAILED;
        std::string text;
        if (const int32_t rc = source->ReadMemInfo(text); rc != KVSTWWMI_OK) return rc;
        const auto values = ParseNumberLines(text);
        if (values.count(key) == 0) return KVSTWWMI_E_FAILED;
        const uint64_t kb = Value(values, key);
        // meminfo counts in kB: 2097152 is 2048 as megabytes and 2147483648 as bytes.
        value = std::to_string(is("Available MBytes") ? kb / 1024 : kb * 1024);
        return KVSTWWMI_OK;
    }

    if (EqualsNoCase(object, "LogicalDisk") && (is("% Free Space") || is("Free Megabytes"))) {
        const std::string path = Trimmed(instance);
        // Has to come before ReadDiskFree, which cuts off the first character as the leading
        // slash.
        if (!IsPlainPath(path)) return KVSTWWMI_E_ARGUMENT;
        DiskFree free;
        if (const int32_t rc = source->ReadDiskFree(path, free); rc != KVSTWWMI_OK) return rc;
        if (is("Free Megabytes")) {
            value = std::to_string(free.AvailableKb / 1024);
        } else {
            // Pseudo file systems such as /proc report no blocks at all, which would divide by
            // zero.
            if (free.TotalKb == 0) return KVSTWWMI_E_FAILED;
            // Multiplied before dividing, since the plain quotient would nearly always be 0. The
            // result is cut, not rounded: 1 of 3 gives 33.
            value = std::to_string(free.AvailableKb * 100 / free.TotalKb);
        }
        return KVSTWWMI_OK;
    }

    if (EqualsNoCase(object, "Network Interface")) {
        const bool received = is("Bytes Received/sec");
        const bool sent = is("Bytes Sent/sec");
        // Checked before the window is asked for, so an unknown counter does not cost the wait for
        // two samples.
        if (!received && !sent && !is("Bytes Total/sec")) return KVSTWWMI_E_FAILED;
        if (const int32_t rc = Window(before, after); rc != KVSTWWMI_OK) return rc;
        const auto a = ParseNetDev(before->NetDev);
        const auto b = ParseNetDev(after->NetDev);
        const auto x = a.find(Trimmed(instance));
        const auto y = b.find(Trimmed(instance));
        // An interface that appeared or vanished inside the window has no rate.
        if (x == a.end() || y == b.end()) return KVSTWWMI_E_FAILED;
        const uint64_t in = Delta(x->second.Received, y->second.Received);
        const uint64_t out = Delta(x->second.Sent, y->second.Sent);
        value = std::to_string((received ? in : sent ? out : in + out) / kWindowSeconds);
        return KVSTWWMI_OK;
    }

    if (EqualsNoCase(object, "System") && (is("Processor Queue Length") || is("Processes"))) {
        // Counts a fresh list and not the window's. Only processes the source reports are in it,
        // which for this computer leaves out kernel threads and zombies.
        if (is("Processes")) {
            std::vector<ProcessSample> processes;
            if (const int32_t rc = source->ReadProcesses(processes); rc != KVSTWWMI_OK) return rc;
            value = std::to_string(processes.size());
            return KVSTWWMI_OK;
        }
        if (const int32_t rc = Window(before, after); rc != KVSTWWMI_OK) return rc;
        // The queue length is a momentary value, not a rate, so the second sample alone is used.
        const StatSample b = ParseProcStat(after->Stat);
        if (b.ProcsRunning < 0) return KVSTWWMI_E_FAILED;
        value = std::to_string(b.ProcsRunning);
        return KVSTWWMI_OK;
    }

    if (EqualsNoCase(object, "Process") && (is("Working Set") || is("% Processor Time"))) {
        const std::string wanted = tw::platform::NormalizeProcessName(Trimmed(instance));
        if (wanted.empty()) return KVSTWWMI_E_ARGUMENT;
        if (is("% Processor Time")) {
            if (const int32_t rc = Window(before, after); rc != KVSTWWMI_OK) return rc;
            bool found = false;
            const int32_t share = ProcessShare(*before, *after, wanted, found);
            // Tells a process that is not there from one that is idle, whose share is a valid 0.
            if (!found) return KVSTWWMI_E_FAILED;
            value = std::to_string(share);
            return KVSTWWMI_OK;
        }
        std::vector<ProcessSample> processes;
        if (const int32_t rc = source->ReadProcesses(processes); rc != KVSTWWMI_OK) return rc;
        uint64_t kb = 0;
        bool found = false;
        for (const ProcessSample& sample : processes) {
            if (!sample.IsNamed(wanted)) continue;
            found = true;
            // Adds up all processes of the name; memory they share is counted once for each of
            // them.
            kb += sample.RssKb;
        }
        if (!found) return KVSTWWMI_E_FAILED;
        value = std::to_string(kb * 1024);
        return KVSTWWMI_OK;
    }
    // Also reached by a known object with an unknown counter, as some branches test both names at
    // their head.
    return KVSTWWMI_E_FAILED;
}

// value must hold length + 1 bytes. Both outputs are reset before the lookup, so a failing call
// leaves 0 and "".
int32_t Probe::GetWmiPerfData(const char* object, const char* instance, const char* counter,
                              int32_t* numeric, char* value, int32_t length) {
    // A length of 0 is allowed: the buffer then takes only the terminator.
    if (numeric == nullptr || value == nullptr || length < 0) return KVSTWWMI_E_HANDLE;
    *numeric = 0;
    value[0] = '\0';
    std::string text;
    const int32_t rc =
        ReadCounter(Trimmed(object != nullptr ? object : ""), instance != nullptr ? instance : "",
                    Trimmed(counter != nullptr ? counter : ""), text);
    if (rc != KVSTWWMI_OK) {
        Trace(std::string("Counter [") + (object != nullptr ? object : "") + "][" +
              (instance != nullptr ? instance : "") + "][" + (counter != nullptr ? counter : "") +
              "]: " + std::to_string(rc));
        return rc;
    }
    *numeric = 1;
    // A number that is cut still looks like a number: "2147483648" with length 4 gives "2147". The
    // largest 64-bit value needs a length of 20.
    const size_t n = std::min(text.size(), static_cast<size_t>(length));
    text.copy(value, n);
    value[n] = '\0';
    return KVSTWWMI_OK;
}

}  // namespace kvstwwmi
