// This computer as a source: the files of /proc, /sys and /dev below SystemRoot(), POSIX
// message queues, the CUPS server the client library is configured for (CUPS_SERVER), and
// logind on the system bus, with the utmp file in its place when logind does not answer.
#include <cups/cups.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sys/statvfs.h>
#include <systemd/sd-bus.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "EventJournal.h"
#include "KvsTwWmi.h"
#include "SystemSource.h"
#include "platform/proc/ProcessTable.h"

namespace kvstwwmi {

namespace {

namespace fs = std::filesystem;

// Reads through the stream to its end instead of asking for a size first, as files under /proc
// report a size of 0. When the file cannot be opened, text keeps what it held before.
bool ReadWhole(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

// The first line of a file, without its line end; false when it cannot be read.
bool ReadFirstLine(const fs::path& path, std::string& line) {
    if (!ReadWhole(path, line)) return false;
    // Without a line end find_first_of gives npos and the whole text is kept; "running\n" becomes
    // "running".
    line = line.substr(0, line.find_first_of("\r\n"));
    return true;
}

// Drops the result of the read, so an unreadable file and an empty first line both come back as
// "".
std::string FirstLine(const fs::path& path) {
    std::string line;
    ReadFirstLine(path, line);
    return line;
}

// Bounds only the connecting, 15 s at most; the request that follows is not covered by it.
constexpr int kCupsConnectTimeoutMs = 15000;

// Writes out what is still queued, closes the connection and then drops the reference.
struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

// Every read goes to the system afresh; nothing is cached here. m_root shifts only the file reads:
// mq_open, the system bus and the print server are those of the running system whatever the root
// is.
class LocalSource final : public SystemSource {
public:
    LocalSource(TraceFn trace, SleepFn sleep)
        : m_root(SystemRoot()), m_trace(std::move(trace)), m_sleep(std::move(sleep)) {}

    // Blocks the caller for the length of the window. If the first sample fails, its code is
    // returned without the wait.
    int32_t SampleWindow(WindowSample& before, WindowSample& after) override {
        if (const int32_t rc = Sample(before); rc != KVSTWWMI_OK) return rc;
        // The rates are later divided by kWindow and not by a measured time, so the pause between
        // the samples has to be this same constant.
        m_sleep(kWindow);
        return Sample(after);
    }

    int32_t ReadMemInfo(std::string& text) override {
        return ReadWhole(Path("proc/meminfo"), text) ? KVSTWWMI_OK : Failed("proc/meminfo");
    }

    // Lists the user processes by pid. Processes come and go during the walk, so one that cannot
    // be read is left out instead of failing the whole list.
    int32_t ReadProcesses(std::vector<ProcessSample>& processes) override {
        processes.clear();
        const fs::path proc = Path("proc");
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(proc, error)) {
            const std::string pidText = entry.path().filename().string();
            char* end = nullptr;
            const long pid = std::strtol(pidText.c_str(), &end, 10);
            // Keeps only the folders named by a number: "self" converts to 0, and a name with
            // letters after its digits leaves end before the terminator.
            if (pid <= 0 || *end != '\0') continue;
            ProcessStat stat;
            // A process that ended after the folder was listed gives an empty line here and is
            // skipped.
            if (!ParseProcessStatLine(FirstLine(entry.path() / "stat"), stat)) continue;
            ProcessSample sample;
            sample.Pid = stat.Pid;
            sample.Name = tw::platform::GetProcessNameBelow(proc.string(), static_cast<pid_t>(pid));
            if (sample.Name.empty()) continue;  // gone, a zombie or a kernel thread
            sample.Ticks = stat.Ticks;
            std::string status;
            ReadWhole(entry.path() / "status", status);
            const auto values = ParseNumberLines(status);
            const auto rss = values.find("VmRSS");
            // VmRSS is in kB. A status file without that line, or one that is already gone, counts
            // as 0 and the process stays in the list.
            sample.RssKb = rss != values.end() ? rss->second : 0;
            processes.push_back(std::move(sample));
        }
        // When the folder cannot be opened the iterator starts at its end, so the loop is passed
        // over and the error shows only here.
        if (error) return Failed("proc");
        std::sort(processes.begin(), processes.end(),
                  [](const ProcessSample& a, const ProcessSample& b) { return a.Pid < b.Pid; });
        return KVSTWWMI_OK;
    }

    // Collects device, attribute and value, such as "md0", "md/degraded", "0". A missing attribute
    // is no failure, since a plain disk has no md folder; a device with none of the three adds
    // nothing.
    int32_t ReadDiskEntries(std::vector<BlockEntry>& entries) override {
        entries.clear();
        for (const std::string& device : BlockDevices()) {
            for (const char* attribute : {"device/state", "md/degraded", "md/array_state"}) {
                std::string value;
                if (ReadFirstLine(Path("sys/block") / device / attribute, value)) {
                    entries.push_back({device, attribute, Trimmed(value)});
                }
            }
        }
        return KVSTWWMI_OK;
    }

    // Gathers three views of the block devices: their attributes, their resolved sysfs paths and
    // the by-id links. Each may be incomplete without failing the call.
    int32_t ReadRemovable(RemovableInputs& inputs) override {
        inputs = RemovableInputs();
        for (const std::string& device : BlockDevices()) {
            const fs::path folder = Path("sys/block") / device;
            for (const char* attribute : {"removable", "size"}) {
                std::string value;
                if (ReadFirstLine(folder / attribute, value)) {
                    inputs.Entries.push_back({device, attribute, Trimmed(value)});
                }
            }
            std::error_code error;
            // The entries of /sys/block are links into /sys/devices, and the resolved path shows
            // the bus a drive hangs on. A device whose link cannot be resolved gets no RealPaths
            // entry.
            const fs::path real = fs::canonical(folder, error);
            if (!error) inputs.RealPaths[device] = real.string();
        }
        std::string listing;
        std::error_code error;
        for (const fs::directory_entry& entry :
             fs::directory_iterator(Path("dev/disk/by-id"), error)) {
            // Gives the link's text as stored, such as "../../sda", without following it. An entry
            // that is not a link is skipped.
            const fs::path target = fs::read_symlink(entry.path(), error);
            if (error) continue;
            // One line for each link, "name -> ../../sda", is the form handed to ParseByIdListing.
            listing += entry.path().filename().string() + " -> " + target.string() + "\n";
        }
        inputs.ById = ParseByIdListing(listing);
        return KVSTWWMI_OK;
    }

    // path must be absolute and not empty. Its leading "/" is cut off because joining an absolute
    // path to the root would replace the root; "/" itself becomes "" and means the root folder.
    int32_t ReadDiskFree(const std::string& path, DiskFree& free) override {
        struct statvfs info {};
        if (::statvfs(Path(path.substr(1)).c_str(), &info) != 0) {
            m_trace("Disk space of [" + path + "]: " + std::strerror(errno));
            return KVSTWWMI_E_FAILED;
        }
        // f_blocks counts in units of f_frsize: 2621440 blocks of 4096 bytes are 10485760 KB. The
        // cast keeps the product in 64 bits.
        free.TotalKb = static_cast<uint64_t>(info.f_blocks) * info.f_frsize / 1024;
        // f_bavail leaves out the blocks reserved for the superuser, so this is what ordinary
        // users can still write.
        free.AvailableKb = static_cast<uint64_t>(info.f_bavail) * info.f_frsize / 1024;
        return KVSTWWMI_OK;
    }

    // name comes without the leading slash that mq_open wants. Only attributes are read and no
    // message is taken, so the queue's content stays as it is.
    int32_t ReadQueue(const std::string& name, QueueState& state) override {
        const std::string queue = "/" + name;
        // Without O_CREAT a missing queue is an error and is not created by the query.
        const mqd_t handle = ::mq_open(queue.c_str(), O_RDONLY | O_NONBLOCK);
        if (handle == static_cast<mqd_t>(-1)) {
            m_trace("Queue [" + queue + "]: " + std::strerror(errno));
            return KVSTWWMI_E_FAILED;
        }
        struct mq_attr attributes {};
        const int rc = ::mq_getattr(handle, &attributes);
        ::mq_close(handle);
        // The queue is already closed at this point, so the failing path leaves no descriptor
        // open.
        if (rc != 0) return KVSTWWMI_E_FAILED;
        state.Messages = attributes.mq_curmsgs;
        std::string text;
        // The queue file system, when mounted, knows the bytes held.
        const int64_t bytes =
            ReadWhole(Path("dev/mqueue") / name, text) ? ParseQueueSize(text) : -1;
        // Without the file the size is an upper bound, every message counted at the queue's
        // maximum: 3 messages of at most 8192 bytes give 24576.
        state.Bytes = bytes >= 0 ? bytes : attributes.mq_curmsgs * attributes.mq_msgsize;
        return KVSTWWMI_OK;
    }

    // Asks the print server for the printer's state by one IPP request. A server that cannot be
    // reached answers KVSTWWMI_E_CONNECT, a printer it does not report on KVSTWWMI_E_FAILED.
    int32_t ReadPrinter(const std::string& name, PrinterState& state) override {
        char uri[HTTP_MAX_URI];
        // The call percent-encodes the name, a space becoming %20. "localhost" only forms the
        // printer's URI; the connection below goes to cupsServer().
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                         "/printers/%s", name.c_str());
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        static const char* const kWanted[] = {"printer-state", "printer-state-message"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2,
                      nullptr, kWanted);
        // The server as configured now (CUPS_SERVER, client.conf): libcups keeps the one it
        // read first otherwise. A connection of its own, with a time-out.
        cupsSetServer(nullptr);
        http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                                    1, kCupsConnectTimeoutMs, nullptr);
        if (http == nullptr) {
            // cupsDoRequest frees the request it is given, so it is deleted by hand only here,
            // where it is never sent.
            ippDelete(request);
            m_trace("Printer [" + name + "]: print server [" + cupsServer() + "] not reached");
            return KVSTWWMI_E_CONNECT;
        }
        ipp_t* response = cupsDoRequest(http, request, "/");
        httpClose(http);
        if (response == nullptr && cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
            m_trace("Printer [" + name + "]: print server [" + cupsServer() +
                    "] went away: " + cupsLastErrorString());
            return KVSTWWMI_E_CONNECT;
        }
        ipp_attribute_t* printerState =
            response != nullptr ? ippFindAttribute(response, "printer-state", IPP_TAG_ENUM)
                                : nullptr;
        // IPP status codes up to IPP_STATUS_OK_CONFLICTING are kinds of success, the higher ones
        // are errors. response may be null here, which ippDelete accepts.
        if (cupsLastError() > IPP_STATUS_OK_CONFLICTING || printerState == nullptr) {
            m_trace("Printer [" + name + "]: " + cupsLastErrorString());
            ippDelete(response);
            return KVSTWWMI_E_FAILED;
        }
        state.State = ippGetInteger(printerState, 0);
        ipp_attribute_t* message =
            ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT);
        const char* text = message != nullptr ? ippGetString(message, 0, nullptr) : nullptr;
        // text points into the response, so it is copied before the response is deleted. A missing
        // message becomes "".
        state.Message = text != nullptr ? text : "";
        ippDelete(response);
        return KVSTWWMI_OK;
    }

    int32_t ReadSessions(SessionCounts& counts) override {
        counts = SessionCounts();
        if (ReadLogindSessions(counts)) return KVSTWWMI_OK;
        return ReadUtmpSessions(counts);
    }
    int32_t CountEvents(const std::string& log, const std::string& criteria, time_t now,
                        int32_t& count) override {
        return CountJournalEvents(log, criteria, now, m_trace, count);
    }

private:
    // below has to be relative: an absolute path on the right side of the join would discard
    // m_root.
    fs::path Path(const std::string& below) const { return fs::path(m_root) / below; }

    // Traces the full path and returns the code, so a caller can fail in a single expression.
    int32_t Failed(const std::string& what) const {
        std::string text(1, '[');
        text.append(Path(what).string()).append("] cannot be read");
        m_trace(text);
        return KVSTWWMI_E_FAILED;
    }

    // Names such as "sda". An unreadable folder gives an empty list, which the callers report as
    // no devices and not as an error.
    std::vector<std::string> BlockDevices() const {
        std::vector<std::string> devices;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(Path("sys/block"), error)) {
            devices.push_back(entry.path().filename().string());
        }
        return devices;
    }

    // Only /proc/stat and the process list are required. The results of the other two reads are
    // dropped, and the counters built on them check for their own key or interface.
    int32_t Sample(WindowSample& sample) {
        if (!ReadWhole(Path("proc/stat"), sample.Stat)) return Failed("proc/stat");
        ReadWhole(Path("proc/vmstat"), sample.VmStat);
        ReadWhole(Path("proc/net/dev"), sample.NetDev);
        return ReadProcesses(sample.Processes);
    }

    // Raises the counts only after the whole session list has been read, so each false return
    // leaves them at zero for the utmp file to fill.
    bool ReadLogindSessions(SessionCounts& counts) const {
        sd_bus* raw = nullptr;
        if (sd_bus_open_system(&raw) < 0) return false;
        std::unique_ptr<sd_bus, BusDeleter> bus(raw);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* rawReply = nullptr;
        int r = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "ListSessions", &error,
                                   &rawReply, "");
        // Owned before r is looked at, so the reply is released on every path; a null reply is
        // never passed to the deleter.
        std::unique_ptr<sd_bus_message, MessageDeleter> reply(rawReply);
        if (r < 0) {
            m_trace(std::string("logind not reached: ") +
                    (error.message != nullptr ? error.message : std::strerror(-r)));
            sd_bus_error_free(&error);
            return false;
        }
        std::vector<std::string> paths;
        r = sd_bus_message_enter_container(reply.get(), 'a', "(susso)");
        while (r >= 0) {
            const char *id = nullptr, *user = nullptr, *seat = nullptr, *path = nullptr;
            uint32_t uid = 0;
            // Gives a positive value for each session, 0 at the end of the array and a negative
            // one on failure. The strings belong to the reply, so the path is copied.
            r = sd_bus_message_read(reply.get(), "(susso)", &id, &uid, &user, &seat, &path);
            if (r <= 0) break;
            paths.emplace_back(path);
        }
        if (r < 0) return false;
        for (const std::string& path : paths) {
            char* state = nullptr;
            // One more bus call for each session. Its state string is allocated for the caller and
            // has to be freed.
            r = sd_bus_get_property_string(bus.get(), "org.freedesktop.login1", path.c_str(),
                                           "org.freedesktop.login1.Session", "State", &error,
                                           &state);
            sd_bus_error_free(&error);
            // r is tested first because state stays null when the call fails. Other states, and a
            // session that ended since the listing, count as inactive.
            if (r >= 0 && std::strcmp(state, "active") == 0) {
                ++counts.Active;
            } else {
                ++counts.Inactive;
            }
            std::free(state);
        }
        return true;
    }

    // Counts the login records of the first file that opens and never adds the second one to it.
    // utmp knows no idle state, so Inactive stays 0.
    int32_t ReadUtmpSessions(SessionCounts& counts) const {
        for (const char* file : {"run/utmp", "var/run/utmp"}) {
            std::ifstream in(Path(file), std::ios::binary);
            if (!in) continue;
            struct utmp record {};
            while (in.read(reinterpret_cast<char*>(&record), sizeof record)) {
                if (record.ut_type == USER_PROCESS) ++counts.Active;
            }
            return KVSTWWMI_OK;
        }
        m_trace("Neither logind nor a utmp file to count sessions");
        return KVSTWWMI_E_FAILED;
    }

    std::string m_root;
    TraceFn m_trace;
    SleepFn m_sleep;
};

}  // namespace

// The source keeps the trace function for its whole life, so whatever that function captures has
// to outlive the source.
std::unique_ptr<SystemSource> MakeLocalSource(const TraceFn& trace, SleepFn sleep) {
    return std::make_unique<LocalSource>(trace, std::move(sleep));
}

// Accepts an absolute path without parent steps. Slashes are turned into "_" so that IsPlainName
// can judge the whole path at once: "/var/log" is checked as "var_log". "/" is accepted
// beforehand, as nothing would be left to check.
bool IsPlainPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path == "/") return true;
    std::string rest = path.substr(1);
    for (char& c : rest) {
        if (c == '/') c = '_';
    }
    return IsPlainName(rest) && path.find("/..") == std::string::npos;
}

}  // namespace kvstwwmi
