// The installed engine under load: N ping checks of loopback addresses on a root folder of the
// benchmark's own, the kernel program started alone, and every echo request on the loopback
// interface counted by a packet socket of this program. After a warm-up it measures a window:
// runs against the expected number, the interval between runs of each check and its lateness
// against the check's interval, the CPU time of the kernel process and of each of its threads
// per 1,000 runs, and the resident memory (at the end, the mean and largest of the window, and
// its peak); then it stops the kernel and measures the stop and the request files left in the
// queue folder. It prints figures and judges nothing.
//
// usage: kernel_engine_benchmark --root PREFIX [--checks N] [--interval S] [--warmup S]
//                                [--window S] [--load]
// PREFIX is an engine installed with "cmake --install BUILD --prefix PREFIX" that the benchmark
// may fill (its configuration database, results and queue). Needs root (ICMP and packet
// sockets). --load keeps four cores and the disk busy meanwhile.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace {

struct Options {
    std::string root;
    int checks = 1200;
    int interval = 10;
    int warmup = 40;
    int window = 150;
    bool load = false;
    int pingThreads = 0;  // 0: the kernel's default
};

std::string Hex8(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

double MonotonicSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void SleepSeconds(double seconds) {
    if (seconds <= 0) return;
    struct timespec pause {};
    pause.tv_sec = static_cast<time_t>(seconds);
    pause.tv_nsec = static_cast<long>((seconds - static_cast<double>(pause.tv_sec)) * 1e9);
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// The address of check i: 127.1.0.1 onwards, never a network or broadcast number; 62,500
// checks to a /16, so that 100,000 checks ping addresses of 127.1.0.0/16 and 127.2.0.0/16.
uint32_t CheckAddress(int i) {
    const uint32_t b = 1 + static_cast<uint32_t>(i / (250 * 250));
    const uint32_t c = static_cast<uint32_t>((i / 250) % 250);
    const uint32_t d = 1 + static_cast<uint32_t>(i % 250);
    return (127u << 24) | (b << 16) | (c << 8) | d;
}

std::string AddressText(uint32_t address) {
    struct in_addr in {};
    in.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int RunToEnd(const std::vector<std::string>& args, const std::string& output) {
    const pid_t pid = Spawn(args, output);
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- The echo requests on the loopback interface ------------------------------------------------

class EchoCounter {
public:
    explicit EchoCounter(const std::unordered_map<uint32_t, int>& checkOf)
        : m_checkOf(checkOf), m_runs(checkOf.size()) {}

    bool Open() {
        m_fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        if (m_fd < 0) return false;
        int size = 64 << 20;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        struct sockaddr_ll where {};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_IP);
        where.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return false;
        m_thread = std::thread([this] { Loop(); });
        return true;
    }
    void Close() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) {
            struct tpacket_stats stats {};
            socklen_t length = sizeof stats;
            if (getsockopt(m_fd, SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0) {
                m_dropped = stats.tp_drops;
            }
            close(m_fd);
        }
    }
    // Run times (monotonic seconds) of each check, in order.
    std::vector<std::vector<double>> Runs() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_runs;
    }
    unsigned Dropped() const { return m_dropped; }

private:
    void Loop() {
        char packet[2048];
        while (!m_stop) {
            struct pollfd wait {
                m_fd, POLLIN, 0
            };
            if (poll(&wait, 1, 200) <= 0) continue;
            struct sockaddr_ll from {};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(m_fd, packet, sizeof packet, 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            const double now = MonotonicSeconds();
            // The loopback shows every packet leaving and arriving: one of the two counts.
            if (n < static_cast<ssize_t>(sizeof(struct iphdr)) ||
                from.sll_pkttype == PACKET_OUTGOING) {
                continue;
            }
            const auto* ip = reinterpret_cast<const struct iphdr*>(packet);
            const size_t header = static_cast<size_t>(ip->ihl) * 4;
            if (ip->protocol != IPPROTO_ICMP || n < static_cast<ssize_t>(header + 8)) continue;
            if (static_cast<unsigned char>(packet[header]) != ICMP_ECHO) continue;
            const auto found = m_checkOf.find(ntohl(ip->daddr));
            if (found == m_checkOf.end()) continue;
            std::lock_guard<std::mutex> guard(m_mutex);
            m_runs[static_cast<size_t>(found->second)].push_back(now);
        }
    }

    const std::unordered_map<uint32_t, int>& m_checkOf;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::vector<double>> m_runs;
    unsigned m_dropped = 0;
};

// ---- CPU and memory of the kernel process --------------------------------------------------

struct CpuSample {
    double process = 0;                      // seconds, the process and its waited-for children
    std::map<std::string, double> byThread;  // by thread name, threads of one name summed
};

double TicksToSeconds(unsigned long long ticks) {
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// utime + stime (and, with children, cutime + cstime) of a stat line; the name in comm.
bool ParseStat(const std::string& text, std::string& comm, double& seconds, bool children) {
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    // Fields after comm start at field 3 (state): utime is field 14, so index 11 here.
    if (fields.size() < 15) return false;
    unsigned long long ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
    if (children) ticks += std::stoull(fields[13]) + std::stoull(fields[14]);
    seconds = TicksToSeconds(ticks);
    return true;
}

// Thread names without their running number ("ThreadIcmp003" -> "ThreadIcmp###").
std::string ThreadGroup(const std::string& name) {
    std::string group = name;
    for (char& c : group) {
        if (c >= '0' && c <= '9') c = '#';
    }
    return group;
}

CpuSample SampleCpu(pid_t pid) {
    CpuSample sample;
    std::string comm;
    ParseStat(ReadText("/proc/" + std::to_string(pid) + "/stat"), comm, sample.process, true);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const struct dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            double seconds = 0;
            if (ParseStat(ReadText(tasks + "/" + entry->d_name + "/stat"), comm, seconds, false)) {
                sample.byThread[ThreadGroup(comm)] += seconds;
            }
        }
        closedir(dir);
    }
    return sample;
}

// A "Vm...:" figure of the process's status, in kB: "VmRSS:" now, "VmHWM:" its peak.
long StatusKb(pid_t pid, const char* key) {
    std::istringstream status(ReadText("/proc/" + std::to_string(pid) + "/status"));
    const size_t length = std::strlen(key);
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, length, key) == 0) return std::atol(line.c_str() + length);
    }
    return 0;
}

// ---- Queue folder ----------------------------------------------------------------------------

std::map<std::string, int> CountQueue(const std::string& folder) {
    std::map<std::string, int> counts;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name[0] == '.') continue;
            const size_t dot = name.rfind('.');
            std::string prefix;
            for (char c : name) {
                if (c < 'A' || c > 'Z') break;
                prefix += c;
            }
            counts[prefix + "*" + (dot == std::string::npos ? "" : name.substr(dot))]++;
        }
        closedir(dir);
    }
    return counts;
}

std::string QueueText(const std::map<std::string, int>& counts) {
    if (counts.empty()) return "none";
    std::string text;
    for (const auto& [kind, count] : counts) {
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + " " + kind;
    }
    return text;
}

long CountLines(const std::string& path) {
    const std::string text = ReadText(path);
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// ---- Load ----------------------------------------------------------------------------------

// Four busy threads and a loop writing, syncing and deleting files, in a child process.
pid_t StartLoad(const std::string& folder) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    std::vector<std::thread> busy;
    for (int i = 0; i < 4; ++i) {
        busy.emplace_back([] {
            volatile unsigned long long x = 0;
            for (;;) x = x + 1;
        });
    }
    const std::string block(1 << 20, 'x');
    for (unsigned long long n = 0;; ++n) {
        const std::string path = folder + "/load" + std::to_string(n % 16);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            for (int i = 0; i < 8; ++i) {
                if (write(fd, block.data(), block.size()) < 0) break;
            }
            fsync(fd);
            close(fd);
        }
        unlink(path.c_str());
    }
}

// ---- Figures -------------------------------------------------------------------------------

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

double LoadAverage() {
    double one = 0;
    std::sscanf(ReadText("/proc/loadavg").c_str(), "%lf", &one);
    return one;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&](int& value) {
            if (i + 1 >= argc) return false;
            value = std::atoi(argv[++i]);
            return value > 0;
        };
        if (arg == "--root" && i + 1 < argc) {
            options.root = argv[++i];
        } else if (arg == "--checks") {
            if (!next(options.checks)) return false;
        } else if (arg == "--interval") {
            if (!next(options.interval)) return false;
        } else if (arg == "--warmup") {
            if (!next(options.warmup)) return false;
        } else if (arg == "--window") {
            if (!next(options.window)) return false;
        } else if (arg == "--load") {
            options.load = true;
        } else if (arg == "--ping-threads") {
            if (!next(options.pingThreads)) return false;
        } else {
            return false;
        }
    }
    if (options.root.empty()) return false;
    if (options.root.back() != '/') options.root += '/';
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --root PREFIX [--checks N] [--interval S] [--warmup S] "
                     "[--window S] [--load] [--ping-threads N]\n",
                     argv[0]);
        return 2;
    }
    const std::string& root = options.root;
    char pattern[] = "/tmp/twenginebench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string work = pattern;
    const std::string log = work + "/programs.log";
    setenv("TARROWIND_REGISTRY", (work + "/registry.reg").c_str(), 1);
    setenv("TARROWIND_DEBUGDIR", (work + "/kvdebug").c_str(), 1);
    mkdir((work + "/kvdebug").c_str(), 0750);
    WriteText(work + "/registry.reg",
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind]\n"
              "\"Engine0\"=\"Bench\"\n\"Engine0Root\"=\"" +
                  root + "\"\n" +
                  (options.pingThreads > 0
                       ? "\n[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind\\Server\\Threading]\n"
                         "\"Icmp\"=dword:" +
                             Hex8(options.pingThreads) + "\n"
                       : std::string()));

    // The tree: N ping checks of their own loopback addresses, every interval seconds.
    std::unordered_map<uint32_t, int> checkOf;
    std::string tree = "[Nodes 1]\nID=1\nName=Bench\nType=1\nParentID=0\n";
    for (int i = 0; i < options.checks; ++i) {
        const uint32_t address = CheckAddress(i);
        checkOf[address] = i;
        tree += "\n[Nodes " + std::to_string(100 + i) + "]\nID=" + std::to_string(100 + i) +
                "\nName=Ping " + AddressText(address) +
                "\nType=10\nParentID=1\nPosition=" + std::to_string(i) +
                "\nScanInterval=" + std::to_string(options.interval) +
                "\nText5=" + AddressText(address) + "\nText7=2000\n";
    }
    WriteText(work + "/tree.ini", tree);
    const std::string twcfg = root + "Program/twcfg";
    if (RunToEnd({twcfg, "init", "Bench"}, log) != 0 ||
        RunToEnd({twcfg, "import", work + "/tree.ini"}, log) != 0) {
        std::fprintf(stderr, "twcfg failed, see %s\n", log.c_str());
        return 1;
    }

    EchoCounter counter(checkOf);
    if (!counter.Open()) {
        std::fprintf(stderr, "no packet socket on lo (%s): run as root\n", std::strerror(errno));
        return 1;
    }
    pid_t load = -1;
    if (options.load) {
        mkdir((work + "/load").c_str(), 0700);
        load = StartLoad(work + "/load");
    }

    const double start = MonotonicSeconds();
    const pid_t kernel = Spawn({root + "Program/kvstwkrn"}, log);
    if (kernel < 0) {
        std::fprintf(stderr, "the kernel did not start\n");
        return 1;
    }
    const double windowStart = start + options.warmup;
    const double windowEnd = windowStart + options.window;
    SleepSeconds(windowStart - MonotonicSeconds());
    const CpuSample before = SampleCpu(kernel);
    const double loadAtStart = LoadAverage();
    // Resident memory once a second: a single figure would depend on where in the round of
    // hand-offs and answers it fell.
    long rssSum = 0;
    long rssSamples = 0;
    long rssWindowMax = 0;
    for (double next = MonotonicSeconds() + 1.0; next < windowEnd; next += 1.0) {
        SleepSeconds(next - MonotonicSeconds());
        const long sample = StatusKb(kernel, "VmRSS:");
        if (sample <= 0) continue;
        rssSum += sample;
        ++rssSamples;
        rssWindowMax = std::max(rssWindowMax, sample);
    }
    SleepSeconds(windowEnd - MonotonicSeconds());
    const CpuSample after = SampleCpu(kernel);
    const long rssKb = StatusKb(kernel, "VmRSS:");
    const long peakKb = StatusKb(kernel, "VmHWM:");
    const double loadAtEnd = LoadAverage();
    const std::map<std::string, int> queueBefore = CountQueue(root + "Sys/Not");
    const std::string textLog = root + "Logs/Log.txt";
    const long logLinesBefore = CountLines(textLog);

    // The stop, as the supervisor asks for it.
    const double stopStart = MonotonicSeconds();
    kill(kernel, SIGTERM);
    int status = 0;
    while (waitpid(kernel, &status, 0) < 0 && errno == EINTR) {
    }
    const double stopSeconds = MonotonicSeconds() - stopStart;
    if (load > 0) {
        kill(load, SIGKILL);
        waitpid(load, nullptr, 0);
    }
    counter.Close();
    const std::map<std::string, int> queueAfter = CountQueue(root + "Sys/Not");
    const long logLinesOfStop = CountLines(textLog) - logLinesBefore;
    const auto left = queueAfter.find("LOGA*.REQ");
    const int logLeft = left != queueAfter.end() ? left->second : 0;

    // Runs in the window and their intervals; a run is late by its interval minus the check's.
    long runs = 0;
    std::vector<double> intervals;
    for (const std::vector<double>& times : counter.Runs()) {
        for (size_t k = 0; k < times.size(); ++k) {
            if (times[k] < windowStart || times[k] >= windowEnd) continue;
            ++runs;
            if (k > 0 && times[k - 1] >= windowStart) intervals.push_back(times[k] - times[k - 1]);
        }
    }
    std::vector<double> lateness;
    for (double interval : intervals) lateness.push_back(interval - options.interval);
    const long expected = static_cast<long>(options.checks) * options.window / options.interval;

    const std::string results = ReadText(root + "Sys/Res/result.dat");
    long notRunning = 0;
    for (size_t at = results.find("is not running"); at != std::string::npos;
         at = results.find("is not running", at + 1)) {
        ++notRunning;
    }

    const double cpu = after.process - before.process;
    std::printf(
        "checks %d, interval %d s, warm-up %d s, window %d s, %ld cores, load %.2f -> %.2f%s\n",
        options.checks, options.interval, options.warmup, options.window,
        sysconf(_SC_NPROCESSORS_ONLN), loadAtStart, loadAtEnd,
        options.load ? " (with the benchmark's own disk and 4-core load)" : "");
    if (options.pingThreads > 0) std::printf("ping threads              %d\n", options.pingThreads);
    std::printf(
        "runs in the window        %ld of %ld expected (%.1f %%)\n", runs, expected,
        expected > 0 ? 100.0 * static_cast<double>(runs) / static_cast<double>(expected) : 0.0);
    std::printf("interval p50 / p99 / max  %.3f / %.3f / %.3f s\n", Percentile(intervals, 0.5),
                Percentile(intervals, 0.99), Percentile(intervals, 1.0));
    std::printf("lateness p50 / p99 / max  %+.3f / %+.3f / %+.3f s (against %d s)\n",
                Percentile(lateness, 0.5), Percentile(lateness, 0.99), Percentile(lateness, 1.0),
                options.interval);
    std::printf(
        "CPU                       %.2f s in the window, %.3f CPU-ms per run "
        "(= CPU-s per 1,000 runs)\n",
        cpu, runs > 0 ? 1000.0 * cpu / static_cast<double>(runs) : 0.0);
    for (const auto& [name, seconds] : after.byThread) {
        const auto was = before.byThread.find(name);
        const double used = seconds - (was != before.byThread.end() ? was->second : 0.0);
        if (used <= 0.0) continue;
        std::printf("  thread %-24s %.3f CPU-s per 1,000 runs\n", name.c_str(),
                    runs > 0 ? 1000.0 * used / static_cast<double>(runs) : 0.0);
    }
    std::printf("resident memory           %ld kB\n", rssKb);
    std::printf("resident in the window    %ld kB mean, %ld kB max (once a second)\n",
                rssSamples > 0 ? rssSum / rssSamples : 0L, rssWindowMax);
    std::printf("resident memory peak      %ld kB\n", peakKb);
    std::printf("stop                      %.2f s (exit status %d)\n", stopSeconds,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("result lines not running  %ld of %d\n", notRunning, options.checks);
    std::printf("queue before the stop     %s\n", QueueText(queueBefore).c_str());
    std::printf("queue after the stop      %s\n", QueueText(queueAfter).c_str());
    // Every check's "not running" result is a log request: carried out by the logging thread
    // before it stopped (a line of the text log) or left queued for the next start.
    std::printf(
        "stop log requests         %ld lines written to the text log + %d left queued "
        "for the next start (%d checks, and the stop's own system messages)\n",
        logLinesOfStop, logLeft, options.checks);
    std::printf("echo requests dropped     %u\n", counter.Dropped());
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return 0;
}
