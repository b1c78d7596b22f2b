// The texts the system sources read, parsed: /proc/stat, meminfo and vmstat, process stat
// lines, /proc/net/dev, "grep -H ." lines of /sys/block, "df -Pk", "systemctl show", the
// /dev/mqueue file and the by-id listing; and the judgements made of them (disk states,
// removable drives, CPU shares). Plain functions on values, callable from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvstwwmi {

// Jiffies of one CPU line: all of them, and those not idle (idle and iowait left out).
struct CpuTimes {
    uint64_t Busy = 0;
    uint64_t Total = 0;
};

// The CPU lines of /proc/stat: the machine ("cpu") and each CPU ("cpuN", by N), with
// procs_running (-1 when absent).
struct StatSample {
    bool Valid = false;  // the "cpu" line was there
    CpuTimes Machine;
    std::map<int, CpuTimes> Cpus;
    int64_t ProcsRunning = -1;
};
StatSample ParseProcStat(const std::string& text);
// The busy share of the window from before to after, in whole percent (rounded), 0 to 100.
int32_t BusyPercent(const CpuTimes& before, const CpuTimes& after);

// "Key: value [kB]" lines (meminfo) and "key value" lines (vmstat): key -> the number.
std::map<std::string, uint64_t> ParseNumberLines(const std::string& text);

// One line of /proc/PID/stat: the command name between the first "(" and the last ")" may
// hold blanks and ")"; ticks = utime + stime; rss in pages.
struct ProcessStat {
    int32_t Pid = 0;
    std::string Comm;
    char State = '?';
    uint64_t Ticks = 0;
    uint64_t RssPages = 0;
};
bool ParseProcessStatLine(const std::string& line, ProcessStat& out);
// The longest command name the kernel keeps.
inline constexpr size_t kCommLength = 15;

// /proc/net/dev: interface -> bytes received and sent.
struct InterfaceBytes {
    uint64_t Received = 0;
    uint64_t Sent = 0;
};
std::map<std::string, InterfaceBytes> ParseNetDev(const std::string& text);

// "Key=Value" lines of "systemctl show -p ...".
std::map<std::string, std::string> ParseSystemctlShow(const std::string& text);
// The state text of a unit: "Running" when active or reloading, else "ActiveState (SubState)".
std::string ServiceStateText(const std::string& activeState, const std::string& subState);

// The last data line of "df -Pk": sizes in KB.
struct DiskFree {
    uint64_t TotalKb = 0;
    uint64_t AvailableKb = 0;
};
bool ParseDfPk(const std::string& text, DiskFree& out);

// A "/sys/block/<device>/<attribute>:<value>" line of "grep -H .".
struct BlockEntry {
    std::string Device;
    std::string Attribute;  // "device/state", "md/degraded", "removable", ...
    std::string Value;
};
std::vector<BlockEntry> ParseBlockLines(const std::string& text);

// true for a block device that is a disk of its own: not loop, ram, zram, dm, sr or fd.
bool IsDiskDevice(const std::string& device);
bool IsFloppyDevice(const std::string& device);

// The state of the disks (or floppies) the entries name: every one checked (joined by ", "),
// and the first that is not OK with its status.
struct DiskVerdict {
    bool AllOk = true;
    std::string Checked;
    std::string Disk;
    std::string Status;
};
DiskVerdict JudgeDisks(const std::vector<BlockEntry>& entries, bool floppies);

// The QSIZE field of a /dev/mqueue file; -1 when absent.
int64_t ParseQueueSize(const std::string& text);

// "ls -l /dev/disk/by-id" lines: the kernel device each whole-disk name points at -> its
// by-id name (a "usb-" name first, else the first in order).
std::map<std::string, std::string> ParseByIdListing(const std::string& text);
// The removable drives: disks with removable 1 or a USB path (realPaths: device -> its
// "readlink -f /sys/block/<device>" text), size above 0, not sr; each named by its by-id name,
// else by its kernel name, joined by ";".
std::string RemovableDrives(const std::vector<BlockEntry>& entries,
                            const std::map<std::string, std::string>& realPaths,
                            const std::map<std::string, std::string>& byId);

// text without blanks, tabs and line ends around it.
std::string Trimmed(const std::string& text);

// A name for a remote command: not empty, at most 255 bytes, only letters, digits and
// "-_.@:+", not beginning with "-".
bool IsPlainName(const std::string& text);

}  // namespace kvstwwmi
