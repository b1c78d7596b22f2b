// Where a probe reads a computer's state: this computer's own files below SystemRoot() and its
// local services (message queues, CUPS, logind), or fixed read-only commands over an SSH
// session. A source belongs to one probe and is used by one thread at a time; every call
// returns KVSTWWMI_OK or a KVSTWWMI_E_ code.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Backend.h"
#include "SystemTexts.h"

namespace tw::platform::ssh {
class SshSession;
}

namespace kvstwwmi {

// One process as a source sees it. A name read from the command-name field is cut to
// kCommLength characters; Short says so, and names are then compared on that length.
struct ProcessSample {
    int32_t Pid = 0;
    std::string Name;  // as platform/proc's NormalizeProcessName gives it
    bool Short = false;
    uint64_t Ticks = 0;  // utime + stime
    uint64_t RssKb = 0;

    // Whether this is a process of that name (in NormalizeProcessName's form).
    bool IsNamed(const std::string& wanted) const {
        return Name == (Short ? wanted.substr(0, kCommLength) : wanted);
    }
};

// The files of one moment of the measuring window.
struct WindowSample {
    std::string Stat;
    std::string VmStat;
    std::string NetDev;
    std::vector<ProcessSample> Processes;
};

struct QueueState {
    int64_t Messages = -1;  // -1 when the source cannot count them
    int64_t Bytes = -1;
};

struct PrinterState {
    int32_t State = 0;  // IPP printer-state: 3 idle, 4 processing, 5 stopped
    std::string Message;
};

struct SessionCounts {
    int32_t Active = 0;
    int32_t Inactive = 0;
};

// The inputs of the removable drives: removable and size lines, the resolved /sys/block
// paths, and the by-id names.
struct RemovableInputs {
    std::vector<BlockEntry> Entries;
    std::map<std::string, std::string> RealPaths;
    std::map<std::string, std::string> ById;
};

using SleepFn = std::function<void(std::chrono::milliseconds)>;
// The length of the measuring window of CPU, page and byte rates.
inline constexpr std::chrono::milliseconds kWindow{1000};

class SystemSource {
public:
    virtual ~SystemSource() = default;
    // Two samples kWindow apart.
    virtual int32_t SampleWindow(WindowSample& before, WindowSample& after) = 0;
    virtual int32_t ReadMemInfo(std::string& text) = 0;
    virtual int32_t ReadProcesses(std::vector<ProcessSample>& processes) = 0;
    virtual int32_t ReadDiskEntries(std::vector<BlockEntry>& entries) = 0;
    virtual int32_t ReadRemovable(RemovableInputs& inputs) = 0;
    // path: a mount point, checked by the caller with IsPlainPath.
    virtual int32_t ReadDiskFree(const std::string& path, DiskFree& free) = 0;
    // name: a checked queue name without its leading "/".
    virtual int32_t ReadQueue(const std::string& name, QueueState& state) = 0;
    virtual int32_t ReadPrinter(const std::string& name, PrinterState& state) = 0;
    virtual int32_t ReadSessions(SessionCounts& counts) = 0;
    // The entries of log that the criteria select, with now as the end of the window.
    virtual int32_t CountEvents(const std::string& log, const std::string& criteria, time_t now,
                                int32_t& count) = 0;
};

// This computer below SystemRoot(); sleep waits out the window.
std::unique_ptr<SystemSource> MakeLocalSource(const TraceFn& trace, SleepFn sleep);
// Another computer through an SSH session that the caller keeps open while the source lives.
std::unique_ptr<SystemSource> MakeSshSource(tw::platform::ssh::SshSession& session,
                                            std::string host, TraceFn trace);

// The remote command reading one printer (name: a checked IsPlainName).
std::string PrinterCommand(const std::string& name);
// The printer command's output (lpstat -r, a mark line, lpstat -p): the printer's IPP state and
// its indented state message; KVSTWWMI_E_CONNECT when no scheduler is running,
// KVSTWWMI_E_FAILED for a printer not known or any other answer.
int32_t ParseLpstat(const std::string& name, const std::string& output, PrinterState& state);
// The sessions command's output: "logind" and a State a line (only "active" is active), or
// "utmp" and who's lines, each an active session.
bool ParseSessionStates(const std::string& output, SessionCounts& counts);

// A mount point for a remote command: absolute, only IsPlainName characters and "/".
bool IsPlainPath(const std::string& path);

}  // namespace kvstwwmi
