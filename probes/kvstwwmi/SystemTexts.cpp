/*
 * Turns the text of kernel files and command output into values, and judges some of those values.
 * The parsers split text with Lines and Words and accept a number only through ToNumber, mostly
 * skipping a line that does not fit instead of failing the whole text. JudgeDisks and
 * RemovableDrives work on the entries ParseBlockLines yields, and RemovableDrives also takes the
 * names ParseByIdListing chose. Nothing is kept between calls.
 */
#include "SystemTexts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace kvstwwmi {

namespace {

// Drops the carriage return of a CRLF ending. Empty lines are kept, so positions still match the
// text, which ParseDfPk needs to skip the header.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// Digits only: an empty text, "-1", "+5" and "12kB" are refused, though strtoull alone would take
// them. On refusal out is untouched, so a caller's default survives. A number too large for 64
// bits becomes the largest value.
bool ToNumber(const std::string& text, uint64_t& out) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return false;
    }
    out = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// For "cpu 100 0 50 800 50 0 0 0" Total is 1000 and Busy is 150, as the 800 idle and 50 iowait
// jiffies are left out. Valid is set by the "cpu" line alone, not by the lines of single CPUs.
StatSample ParseProcStat(const std::string& text) {
    StatSample sample;
    for (const std::string& line : Lines(text)) {
        const std::vector<std::string> words = Words(line);
        if (words.empty()) continue;
        const std::string& key = words[0];
        if (key == "procs_running" && words.size() > 1) {
            uint64_t n = 0;
            if (ToNumber(words[1], n)) sample.ProcsRunning = static_cast<int64_t>(n);
            continue;
        }
        // Five words are the label and the first four counters, up to idle; without idle a busy
        // share would mean nothing.
        if (!StartsWith(key, "cpu") || words.size() < 5) continue;
        CpuTimes times;
        // Stops after the eighth counter, as the guest fields that follow would be counted twice.
        for (size_t i = 1; i < words.size() && i <= 8; ++i) {
            uint64_t n = 0;
            if (!ToNumber(words[i], n)) break;
            times.Total += n;
            // Fields 4 and 5 are idle and iowait; guest time is already in user time.
            if (i != 4 && i != 5) times.Busy += n;
        }
        if (key == "cpu") {
            sample.Machine = times;
            sample.Valid = true;
            continue;
        }
        // The text after "cpu" must be a number: "cpu12" fills entry 12, while other keys
        // beginning with "cpu" are ignored.
        uint64_t index = 0;
        if (ToNumber(key.substr(3), index)) sample.Cpus[static_cast<int>(index)] = times;
    }
    return sample;
}

// Counters that stood still or ran backwards give 0. That test also prevents a division by zero
// and the wrap-around of an unsigned subtraction.
int32_t BusyPercent(const CpuTimes& before, const CpuTimes& after) {
    if (after.Total <= before.Total || after.Busy < before.Busy) return 0;
    const uint64_t total = after.Total - before.Total;
    const uint64_t busy = std::min(after.Busy - before.Busy, total);
    // Adding half the divisor rounds to the nearest percent: 1 busy jiffy of 8 gives (100 + 4) / 8
    // = 13.
    return static_cast<int32_t>((busy * 100 + total / 2) / total);
}

// The colon is removed from the key and a unit after the number is ignored, so "MemFree: 2048 kB"
// gives MemFree -> 2048. A repeated key keeps its last number.
std::map<std::string, uint64_t> ParseNumberLines(const std::string& text) {
    std::map<std::string, uint64_t> values;
    for (const std::string& line : Lines(text)) {
        std::vector<std::string> words = Words(line);
        if (words.size() < 2) continue;
        std::string key = words[0];
        if (!key.empty() && key.back() == ':') key.pop_back();
        uint64_t n = 0;
        if (ToNumber(words[1], n)) values[key] = n;
    }
    return values;
}

// Searching for the last ")" copes with names that contain one: "42 (a) b) S ..." gives the name
// "a) b". All checks come before the first write, so out is unchanged when the result is false.
bool ParseProcessStatLine(const std::string& line, ProcessStat& out) {
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    uint64_t pid = 0;
    if (!ToNumber(Trimmed(line.substr(0, open)), pid) || pid == 0 || pid > INT32_MAX) {
        return false;
    }
    // After the name: state (field 3), then fields 4 on; utime and stime are 14 and 15, rss 24.
    const std::vector<std::string> rest = Words(line.substr(close + 1));
    // The list starts at field 3, so field n is rest[n - 3]: 14 and 15 are at 11 and 12, and 24 is
    // at 21. Hence at least 22 words are needed.
    if (rest.size() < 22 || rest[0].size() != 1) return false;
    uint64_t utime = 0, stime = 0, rss = 0;
    if (!ToNumber(rest[11], utime) || !ToNumber(rest[12], stime)) return false;
    const std::string& rssText = rest[21];
    if (!ToNumber(rssText, rss)) rss = 0;  // negative only for kernel oddities
    out.Pid = static_cast<int32_t>(pid);
    out.Comm = line.substr(open + 1, close - open - 1);
    out.State = rest[0][0];
    out.Ticks = utime + stime;
    out.RssPages = rss;
    return true;
}

// Splitting at the colon first handles a counter that follows it without a blank, as in
// "eth0:123", and skips the two header lines, which have no colon. The eight receive columns come
// first, so bytes sent are at index 8.
std::map<std::string, InterfaceBytes> ParseNetDev(const std::string& text) {
    std::map<std::string, InterfaceBytes> interfaces;
    for (const std::string& line : Lines(text)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Trimmed(line.substr(0, colon));
        const std::vector<std::string> fields = Words(line.substr(colon + 1));
        InterfaceBytes bytes;
        if (name.empty() || fields.size() < 16 || !ToNumber(fields[0], bytes.Received) ||
            !ToNumber(fields[8], bytes.Sent)) {
            continue;
        }
        interfaces[name] = bytes;
    }
    return interfaces;
}

// Only the first "=" separates, so "Description=a=b" keeps the value "a=b". An empty value is
// stored; a line without a key is skipped.
std::map<std::string, std::string> ParseSystemctlShow(const std::string& text) {
    std::map<std::string, std::string> values;
    for (const std::string& line : Lines(text)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// States other than these two show both parts, for example "inactive (dead)".
std::string ServiceStateText(const std::string& activeState, const std::string& subState) {
    if (activeState == "active" || activeState == "reloading") return "Running";
    return activeState + " (" + subState + ")";
}

bool ParseDfPk(const std::string& text, DiskFree& out) {
    const std::vector<std::string> lines = Lines(text);
    // The header comes first; a long device name never wraps with -P.
    for (size_t i = lines.size(); i-- > 1;) {
        const std::vector<std::string> words = Words(lines[i]);
        if (words.size() < 6) continue;
        // Counted from the end: a device name may hold blanks.
        const size_t n = words.size();
        DiskFree free;
        // In "/dev/sda1 1000 400 600 40% /" n is 6, so the total is words[1] = 1000 and the
        // available size is words[3] = 600.
        if (!ToNumber(words[n - 5], free.TotalKb) || !ToNumber(words[n - 3], free.AvailableKb)) {
            continue;
        }
        out = free;
        return true;
    }
    return false;
}

// "/sys/block/sda/device/state:running" becomes sda, "device/state" and "running". The colon is
// looked for only after the slash that ends the device name, so a colon within that name does not
// split the line.
std::vector<BlockEntry> ParseBlockLines(const std::string& text) {
    static const std::string kPrefix = "/sys/block/";
    std::vector<BlockEntry> entries;
    for (const std::string& line : Lines(text)) {
        if (!StartsWith(line, kPrefix.c_str())) continue;
        const size_t slash = line.find('/', kPrefix.size());
        const size_t colon = slash == std::string::npos ? std::string::npos : line.find(':', slash);
        if (colon == std::string::npos) continue;
        entries.push_back({line.substr(kPrefix.size(), slash - kPrefix.size()),
                           line.substr(slash + 1, colon - slash - 1),
                           Trimmed(line.substr(colon + 1))});
    }
    return entries;
}

bool IsFloppyDevice(const std::string& device) { return StartsWith(device, "fd"); }

// Names such as "md0" pass, which lets JudgeDisks report on arrays as well as on single disks.
bool IsDiskDevice(const std::string& device) {
    for (const char* prefix : {"loop", "ram", "zram", "dm-", "sr", "fd"}) {
        if (StartsWith(device, prefix)) return false;
    }
    return !device.empty();
}

// The first attribute that applies decides: a degraded count above 0, then the array state, then
// the device state. An array with md/degraded 1 and array_state "clean" is therefore "Degraded".
// An empty status means the device is OK.
DiskVerdict JudgeDisks(const std::vector<BlockEntry>& entries, bool floppies) {
    // Per device in name order: its state, or for an array its degraded count and state.
    std::map<std::string, std::map<std::string, std::string>> devices;
    for (const BlockEntry& entry : entries) {
        const bool wanted = floppies ? IsFloppyDevice(entry.Device) : IsDiskDevice(entry.Device);
        if (wanted) devices[entry.Device][entry.Attribute] = entry.Value;
    }
    DiskVerdict verdict;
    for (const auto& [device, attributes] : devices) {
        std::string status;
        const auto degraded = attributes.find("md/degraded");
        const auto array = attributes.find("md/array_state");
        const auto state = attributes.find("device/state");
        uint64_t missing = 0;
        if (degraded != attributes.end() && ToNumber(degraded->second, missing) && missing > 0) {
            status = "Degraded";
        } else if (array != attributes.end()) {
            if (array->second != "clean" && array->second != "active") status = array->second;
        } else if (state != attributes.end()) {
            if (state->second != "running" && state->second != "live") status = state->second;
        } else if (degraded == attributes.end()) {
            // Reached only when all three attributes are absent, so the device stays out of
            // Checked. One with just a degraded count of 0 is listed as OK.
            continue;  // nothing known of it
        }
        if (!verdict.Checked.empty()) verdict.Checked += ", ";
        verdict.Checked += device;
        // Only the first bad device in name order is recorded; later ones still appear in Checked.
        if (!status.empty() && verdict.AllOk) {
            verdict.AllOk = false;
            verdict.Disk = device;
            verdict.Status = status;
        }
    }
    return verdict;
}

// "QSIZE:129 NOTIFY:0" gives 129; the number starts right after the six characters of the prefix.
int64_t ParseQueueSize(const std::string& text) {
    for (const std::string& word : Words(text)) {
        uint64_t n = 0;
        if (StartsWith(word, "QSIZE:") && ToNumber(word.substr(6), n)) {
            return static_cast<int64_t>(n);
        }
    }
    return -1;
}

// Several links can point at one device, so the names are gathered per device before one is
// chosen. A target such as "../../sdb" is cut to "sdb", and the name is the last word before the
// arrow.
std::map<std::string, std::string> ParseByIdListing(const std::string& text) {
    std::map<std::string, std::vector<std::string>> names;
    for (const std::string& line : Lines(text)) {
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const std::vector<std::string> before = Words(line.substr(0, arrow));
        if (before.empty()) continue;
        std::string target = Trimmed(line.substr(arrow + 4));
        const size_t slash = target.rfind('/');
        if (slash != std::string::npos) target = target.substr(slash + 1);
        if (!target.empty()) names[target].push_back(before.back());
    }
    std::map<std::string, std::string> byId;
    for (auto& [device, list] : names) {
        // Sorting makes the choice independent of the listing's order. A list is never empty here,
        // since it is created by adding its first name.
        std::sort(list.begin(), list.end());
        const auto usb = std::find_if(list.begin(), list.end(),
                                      [](const std::string& n) { return StartsWith(n, "usb-"); });
        byId[device] = usb != list.end() ? *usb : list.front();
    }
    return byId;
}

// The removable and size lines of a device arrive as separate entries, so they are first merged
// per device and judged afterwards. A device without a usable size line keeps size 0 and is left
// out.
std::string RemovableDrives(const std::vector<BlockEntry>& entries,
                            const std::map<std::string, std::string>& realPaths,
                            const std::map<std::string, std::string>& byId) {
    std::map<std::string, std::pair<bool, uint64_t>> devices;  // removable, size
    for (const BlockEntry& entry : entries) {
        auto& device = devices[entry.Device];
        uint64_t n = 0;
        if (entry.Attribute == "removable") device.first = entry.Value == "1";
        if (entry.Attribute == "size" && ToNumber(entry.Value, n)) device.second = n;
    }
    std::string drives;
    for (const auto& [device, state] : devices) {
        if (StartsWith(device, "sr") || state.second == 0) continue;
        const auto path = realPaths.find(device);
        // USB hard disks often report removable 0, so a "/usb" part in the resolved path counts as
        // well.
        const bool usb = path != realPaths.end() && path->second.find("/usb") != std::string::npos;
        if (!state.first && !usb) continue;
        const auto name = byId.find(device);
        if (!drives.empty()) drives += ";";
        drives += name != byId.end() ? name->second : device;
    }
    return drives;
}

// A leading "-" could be read as an option by the command that gets the name. Blanks, quotes, "/"
// and "$" are not in the accepted set, so a name holding one is refused whole, not cleaned up.
bool IsPlainName(const std::string& text) {
    if (text.empty() || text.size() > 255 || text[0] == '-') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("-_.@:+").find(c) != std::string_view::npos;
    });
}

}  // namespace kvstwwmi
