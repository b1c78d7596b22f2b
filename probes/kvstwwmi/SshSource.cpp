// Another computer as a source: fixed read-only commands over the connection's SSH session,
// whose outputs are the same texts the local source reads. Every name in a command has been
// checked against its alphabet and is single-quoted.
#include <sstream>

#include "EventJournal.h"
#include "KvsTwWmi.h"
#include "SystemSource.h"
#include "UnitNames.h"
#include "platform/proc/ProcessTable.h"

namespace kvstwwmi {

namespace {

// Separates the parts of one command's output; no line of the files read is ever just this.
constexpr const char* kMark = "@@";
constexpr const char* kSampleCommand =
    "cat /proc/stat; echo @@; cat /proc/vmstat; echo @@; cat /proc/net/dev; echo @@; "
    "cat /proc/[0-9]*/stat 2>/dev/null; echo @@";
constexpr const char* kProcessesCommand = "cat /proc/[0-9]*/stat 2>/dev/null; true";
constexpr const char* kDisksCommand =
    "grep -H . /sys/block/*/device/state /sys/block/md*/md/degraded "
    "/sys/block/md*/md/array_state 2>/dev/null; true";
constexpr const char* kRemovableCommand =
    "grep -H . /sys/block/*/removable /sys/block/*/size 2>/dev/null; echo @@; "
    "readlink -f /sys/block/*; echo @@; ls -l /dev/disk/by-id 2>/dev/null; true";
// logind's session states when it answers, else one active session a line of who (utmp).
constexpr const char* kSessionsCommand =
    "if loginctl list-sessions --no-legend >/dev/null 2>&1; then echo logind; "
    "for s in $(loginctl list-sessions --no-legend | awk '{print $1}'); do "
    "loginctl show-session -p State --value -- \"$s\"; done; else echo utmp; who; fi";
// The kernel's page size on the machines served: the command-name line gives rss in pages.
constexpr uint64_t kPageKb = 4;

// The parts of an output between mark lines.
std::vector<std::string> Parts(const std::string& output) {
    std::vector<std::string> parts(1);
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line == kMark) {
            parts.emplace_back();
        } else {
            parts.back() += line + "\n";
        }
    }
    return parts;
}

std::vector<ProcessSample> ParseProcesses(const std::string& text) {
    std::vector<ProcessSample> processes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        ProcessStat stat;
        if (!ParseProcessStatLine(line, stat) || stat.State == 'Z' || stat.State == 'X') continue;
        ProcessSample sample;
        sample.Pid = stat.Pid;
        sample.Name = tw::platform::NormalizeProcessName(stat.Comm);
        sample.Short = true;
        sample.Ticks = stat.Ticks;
        sample.RssKb = stat.RssPages * kPageKb;
        processes.push_back(std::move(sample));
    }
    return processes;
}

class SshSource final : public SystemSource {
public:
    SshSource(tw::platform::ssh::SshSession& session, std::string host, TraceFn trace)
        : m_session(session), m_host(std::move(host)), m_trace(std::move(trace)) {}

    int32_t SampleWindow(WindowSample& before, WindowSample& after) override {
        std::string output;
        const std::string command = std::string(kSampleCommand) + "; sleep " +
                                    std::to_string(kWindow.count() / 1000) + "; " + kSampleCommand;
        if (const int32_t rc = Run(command, output); rc != KVSTWWMI_OK) return rc;
        const std::vector<std::string> parts = Parts(output);
        if (parts.size() < 8) return KVSTWWMI_E_FAILED;
        for (auto [sample, at] : {std::pair<WindowSample*, size_t>{&before, 0}, {&after, 4}}) {
            sample->Stat = parts[at];
            sample->VmStat = parts[at + 1];
            sample->NetDev = parts[at + 2];
            sample->Processes = ParseProcesses(parts[at + 3]);
        }
        return KVSTWWMI_OK;
    }
    int32_t ReadMemInfo(std::string& text) override { return Run("cat /proc/meminfo", text); }
    int32_t ReadProcesses(std::vector<ProcessSample>& processes) override {
        std::string output;
        const int32_t rc = Run(kProcessesCommand, output);
        processes = rc == KVSTWWMI_OK ? ParseProcesses(output) : std::vector<ProcessSample>();
        return rc;
    }
    int32_t ReadDiskEntries(std::vector<BlockEntry>& entries) override {
        std::string output;
        const int32_t rc = Run(kDisksCommand, output);
        entries = ParseBlockLines(output);
        return rc;
    }
    int32_t ReadRemovable(RemovableInputs& inputs) override {
        std::string output;
        if (const int32_t rc = Run(kRemovableCommand, output); rc != KVSTWWMI_OK) return rc;
        const std::vector<std::string> parts = Parts(output);
        if (parts.size() < 3) return KVSTWWMI_E_FAILED;
        inputs.Entries = ParseBlockLines(parts[0]);
        std::istringstream paths(parts[1]);
        std::string path;
        while (std::getline(paths, path)) {
            const size_t slash = path.rfind('/');
            if (slash != std::string::npos) inputs.RealPaths[path.substr(slash + 1)] = path;
        }
        inputs.ById = ParseByIdListing(parts[2]);
        return KVSTWWMI_OK;
    }
    int32_t ReadDiskFree(const std::string& path, DiskFree& free) override {
        std::string output;
        if (const int32_t rc = Run("df -Pk -- " + ShellQuote(path), output); rc != KVSTWWMI_OK) {
            return rc;
        }
        return ParseDfPk(output, free) ? KVSTWWMI_OK : KVSTWWMI_E_FAILED;
    }
    int32_t ReadQueue(const std::string& name, QueueState& state) override {
        std::string output;
        if (const int32_t rc = Run("cat /dev/mqueue/" + ShellQuote(name), output);
            rc != KVSTWWMI_OK) {
            return rc;
        }
        // The file tells the bytes held, not how many messages hold them.
        state.Messages = -1;
        state.Bytes = ParseQueueSize(output);
        return state.Bytes >= 0 ? KVSTWWMI_OK : KVSTWWMI_E_FAILED;
    }
    int32_t ReadPrinter(const std::string& name, PrinterState& state) override {
        std::string output;
        // lpstat's own failures are in its output, which is read whatever its exit.
        Run(PrinterCommand(name), output);
        const int32_t rc = ParseLpstat(name, output, state);
        if (rc == KVSTWWMI_E_CONNECT) {
            m_trace("[" + m_host + "] printer [" + name + "]: print server not reached");
        } else if (rc != KVSTWWMI_OK) {
            m_trace("[" + m_host + "] printer [" + name + "]: " + output);
        }
        return rc;
    }
    int32_t ReadSessions(SessionCounts& counts) override {
        std::string output;
        counts = SessionCounts();
        if (const int32_t rc = Run(kSessionsCommand, output); rc != KVSTWWMI_OK) return rc;
        return ParseSessionStates(output, counts) ? KVSTWWMI_OK : KVSTWWMI_E_FAILED;
    }
    int32_t CountEvents(const std::string& log, const std::string& criteria, time_t now,
                        int32_t& count) override {
        count = 0;
        std::string command, output;
        if (const int32_t rc = RemoteJournalCommand(log, criteria, now, m_trace, command);
            rc != KVSTWWMI_OK) {
            return rc;
        }
        if (const int32_t rc = Run(command, output); rc != KVSTWWMI_OK) return rc;
        return CountExportedEvents(log, criteria, output, m_trace, count);
    }

private:
    int32_t Run(const std::string& command, std::string& output) {
        return RunRemote(m_session, m_host, m_trace, command, output);
    }

    tw::platform::ssh::SshSession& m_session;
    std::string m_host;
    TraceFn m_trace;
};

}  // namespace

std::string PrinterCommand(const std::string& name) {
    return "LC_ALL=C lpstat -r 2>&1; echo @@; LC_ALL=C lpstat -p " + ShellQuote(name) +
           " 2>&1; true";
}

int32_t ParseLpstat(const std::string& name, const std::string& output, PrinterState& state) {
    state = PrinterState();
    const std::vector<std::string> parts = Parts(output);
    if (parts.size() < 2) return KVSTWWMI_E_FAILED;
    // lpstat -p alone cannot tell a scheduler not reached from a printer not known.
    if (parts[0] != "scheduler is running\n") return KVSTWWMI_E_CONNECT;
    const std::string head = "printer " + name + " ";
    std::istringstream in(parts[1]);
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        if (!found && line.compare(0, head.size(), head) == 0) {
            const std::string rest = line.substr(head.size());
            if (rest.compare(0, 8, "is idle.") == 0) {
                state.State = 3;
            } else if (rest.compare(0, 12, "now printing") == 0) {
                state.State = 4;
            } else if (rest.compare(0, 8, "disabled") == 0) {
                state.State = 5;
            } else {
                return KVSTWWMI_E_FAILED;
            }
            found = true;
        } else if (found && !line.empty() && line[0] == '\t') {
            // The printer's state message, indented below its line.
            state.Message = line.substr(1);
            break;
        } else if (found) {
            break;
        }
    }
    return found ? KVSTWWMI_OK : KVSTWWMI_E_FAILED;
}

bool ParseSessionStates(const std::string& output, SessionCounts& counts) {
    counts = SessionCounts();
    std::istringstream in(output);
    std::string kind, line;
    if (!std::getline(in, kind) || (kind != "logind" && kind != "utmp")) return false;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (kind == "utmp" || line == "active") {
            ++counts.Active;
        } else {
            ++counts.Inactive;
        }
    }
    return true;
}

std::unique_ptr<SystemSource> MakeSshSource(tw::platform::ssh::SshSession& session,
                                            std::string host, TraceFn trace) {
    return std::make_unique<SshSource>(session, std::move(host), std::move(trace));
}

}  // namespace kvstwwmi
