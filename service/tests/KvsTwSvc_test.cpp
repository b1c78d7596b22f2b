/*
 * Runs the whole supervisor in virtual time, from ServiceMain to its exit, against a simulated
 * world, and checks what it did. FakeWorld stands in for clock, processes, atoms, stop command and
 * notifier at once. Its time moves only when the service sleeps, and a requested stop is delivered
 * from inside that sleep, so days pass without waiting on one thread. The fixture gives the
 * service a registry and a trace file in a temporary folder and collects the events it writes.
 * Scenarios() lists inputs and expected results; one test runs them in turn, and two smaller tests
 * cover the registry defaults and the dependency parser.
 */
#include "service/KvsTwSvc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/KvcRegistry.h"
#include "kernel/completion/TwExeCompletion.h"
#include "platform/eventlog/EventLog.h"

namespace {

namespace sfs = std::filesystem;
using namespace tw::service;

// Sunday 2024-03-10 14:30:00 UTC; the tests run in UTC.
constexpr time_t kStart = 1710081000;
// Marks a time or count that is not reached; code that calculates with such a field tests for this
// value first.
constexpr int kNever = -1;

// How one launched kernel behaves; times in seconds after its launch.
struct KernelPlan {
    // Which completion atoms the kernel shows once atomAfterS has passed; Both lets a scenario
    // check which of the two takes precedence.
    enum class Atom { Ok, Err, Both, None };
    Atom atom = Atom::Ok;
    int atomAfterS = 4;
    int exitAfterS = kNever;  // ends by itself
    // The stop command is acted upon no sooner than this after the launch (the kernel's own
    // hold), and the kernel is gone stopTakesS later; kNever ignores it.
    int ownHoldS = 22;
    // With the defaults a stop sent 1 s after the launch is acted upon at 22 s, and the kernel is
    // gone at 27 s.
    int stopTakesS = 5;
    // A launch that fails is still recorded, but adds no kernel to the process table.
    int launchError = 0;  // the launch fails with this errno value
};

// A program named in "KernelDependencies" that runs when the kernel is restarted.
struct Dependency {
    // Matched exactly, including case, against the name the service asks for.
    const char* name;
    int killsToEnd;  // kNever: survives every kill
};

// An expected launch. Both bounds are inclusive; a range is needed because the service notices a
// death or a due restart only at its next check.
struct Launch {
    std::string commandLine;
    int fromS;  // seconds after the service start
    int toS;
};

// The virtual world: clock, process table, launcher, atoms, stop socket and service manager.
class FakeWorld final : public tw::platform::Clock,
                        public ISvcProcesses,
                        public ISvcAtoms,
                        public ISvcKernelStop,
                        public ISvcNotifier {
public:
    // The tick starts just short of its wrap, so every scenario crosses it.
    static constexpr uint32_t kTickStart = 0xFFFFFFFFu - 50000u;
    // Five virtual days, well beyond the longest scenario, which is stopped after three.
    static constexpr int64_t kLimitMs = 5LL * 86400 * 1000;

    // Takes the kernels' plans in launch order. At least one plan is needed before a launch, since
    // LaunchKernel falls back to the last one.
    FakeWorld(std::vector<KernelPlan> plans, const std::vector<Dependency>& dependencies)
        : m_plans(std::move(plans)) {
        for (const Dependency& d : dependencies) {
            m_dependencies[d.name] = {true, d.killsToEnd, 0};
        }
    }

    // The service needs the world in its context and the world needs the service for the stop, so
    // this link is made afterwards, before ServiceMain runs. The service is not owned.
    void SetService(CKvsTwSvc* service) { m_service = service; }
    // A kernel of this engine that an earlier supervisor started an hour ago.
    void KernelRunsAtStart(const KernelPlan& plan) {
        // The launch time lies before the start, so the kernel's own hold is over and a stop acts
        // at once. The entry also counts in m_kernels, so the next launch asks for plan 1, or the
        // last plan if there are fewer.
        m_kernels.push_back(Kernel{plan, -3600 * 1000LL, std::nullopt});
    }
    // The stop arrives once, at the end of the first sleep that reaches this time.
    void StopAt(int seconds) { m_stopAtMs = seconds * 1000LL; }

    // Clock
    time_t Now() const override { return kStart + static_cast<time_t>(m_ms / 1000); }
    // The cast keeps the low 32 bits: at m_ms 50000 the tick is 0xFFFFFFFF, at 50001 it is 0.
    uint32_t Tick() const override { return static_cast<uint32_t>(kTickStart + m_ms); }
    // The only place where time moves. The stop handler runs in here, on the thread that called
    // ServiceMain, so the service sees the stop when its sleep returns.
    void SleepMs(uint32_t ms) override {
        m_ms += ms;
        if (m_stopAtMs && m_ms >= *m_stopAtMs) {
            // Cleared before the call, so that a handler which sleeps itself would not deliver the
            // stop again.
            m_stopAtMs.reset();
            m_service->ServiceCtrlHandler(SvcControl::Stop);
        }
        if (m_ms > kLimitMs && !m_limitHit) {
            // A supervisor that never ends: stop it, and let the test fail.
            m_limitHit = true;
            m_service->ServiceCtrlHandler(SvcControl::Stop);
        }
    }

    // Processes
    int LaunchKernel(const std::vector<std::string>& argv) override {
        // Joins the arguments with single blanks, giving for example "kvstwkrn -restart", the form
        // the scenarios compare with.
        std::string line;
        for (const std::string& arg : argv) {
            line += (line.empty() ? "" : " ") + arg;
        }
        // Recorded before the launch can fail, so the scenarios count attempts and not only
        // kernels that ran.
        m_launches.push_back({line, m_ms});
        // The count of earlier kernels picks the plan and the last plan repeats: with two plans
        // the first launch takes plan 0, the second and any later one plan 1. A failed launch does
        // not advance the count.
        const KernelPlan& plan = m_plans[std::min(m_kernels.size(), m_plans.size() - 1)];
        if (plan.launchError != 0) {
            return plan.launchError;
        }
        Kernel kernel{plan, m_ms, std::nullopt};
        if (plan.exitAfterS != kNever) {
            // Counted from this launch, not from the start of the service.
            kernel.endMs = m_ms + plan.exitAfterS * 1000LL;
        }
        m_kernels.push_back(kernel);
        return 0;
    }
    // A kernel that has been told to stop still runs until its end time; at exactly that
    // millisecond it is gone.
    bool IsKernelRunning() override {
        for (const Kernel& k : m_kernels) {
            if (!k.endMs || m_ms < *k.endMs) {
                return true;
            }
        }
        return false;
    }
    // Ends at the current time each kernel still running, also one already on its way out. Kernels
    // that had ended are not counted as kills.
    void KillKernel() override {
        for (Kernel& k : m_kernels) {
            if (!k.endMs || m_ms < *k.endMs) {
                k.endMs = m_ms;
                ++m_kernelKills;
            }
        }
    }
    bool IsRunning(const char* exeName) override {
        // The string object makes this a comparison of text rather than of pointers. The count
        // lets the test prove that the service uses IsKernelRunning and KillKernel instead of the
        // program name.
        if (exeName == std::string(kKernelProgram)) {
            ++m_kernelByName;
            return IsKernelRunning();
        }
        auto it = m_dependencies.find(exeName);
        // A program the scenario did not list counts as not running.
        return it != m_dependencies.end() && it->second.running;
    }
    void Kill(const char* exeName) override {
        if (exeName == std::string(kKernelProgram)) {
            ++m_kernelByName;
            KillKernel();
            return;
        }
        // Records every attempt, also one on a program that has ended or was never listed, so the
        // expected list shows needless kills too.
        m_dependencyKills.push_back(exeName);
        auto it = m_dependencies.find(exeName);
        // Kills are counted only while the program runs. With killsToEnd 1 the first kill ends it;
        // the count climbs from 1 and so cannot equal kNever.
        if (it != m_dependencies.end() && it->second.running &&
            ++it->second.kills == it->second.killsToEnd) {
            it->second.running = false;
        }
    }

    // Atoms: those of the last kernel launched.
    bool Exists(const char* name) override {
        // Before the first successful launch there is no kernel that could have set an atom.
        if (m_kernels.empty()) {
            return false;
        }
        const Kernel& k = m_kernels.back();
        // The atom is there from the exact millisecond on: with atomAfterS 4 and a launch at 0 it
        // is missing at 3999 and present at 4000.
        if (k.plan.atom == KernelPlan::Atom::None ||
            m_ms < k.launchMs + k.plan.atomAfterS * 1000LL) {
            return false;
        }
        // The atom names are taken from CTwExeCompletion for the same program instead of being
        // spelled out here.
        const CTwExeCompletion completion(kKernelProgram, "test");
        const bool ok = name == completion.GetOkAtomName().str();
        const bool err = name == completion.GetErrAtomName().str();
        switch (k.plan.atom) {
            case KernelPlan::Atom::Ok:
                return ok;
            case KernelPlan::Atom::Err:
                return err;
            case KernelPlan::Atom::Both:
                return ok || err;
            case KernelPlan::Atom::None:
                // Already answered above; the case is listed so that the switch names each
                // enumerator.
                break;
        }
        return false;
    }
    // Only recorded. Exists works from the newest kernel's plan, so the next successful launch is
    // what makes an older kernel's atoms vanish.
    void Delete(const char* name) override { m_atomDeletes.push_back(name); }

    // The kernel's socket exists half a second after its launch.
    bool SendStop() override {
        // Counts attempts, including those that find nobody listening.
        ++m_stopsSent;
        if (m_kernels.empty()) {
            return false;
        }
        // Only the newest kernel can receive the command; an older one would have to be killed.
        Kernel& k = m_kernels.back();
        const bool running = !k.endMs || m_ms < *k.endMs;
        if (!running || m_ms < k.launchMs + 500) {
            return false;
        }
        // A kernel that ignores the stop still accepts the command, so the service gets true and
        // has to find out by waiting.
        if (k.plan.stopTakesS != kNever) {
            // The later of now and the end of the kernel's own hold. For a launch at 0 and a stop
            // at 1 s that is 22 s, hence an end at 27 s. For a kernel launched an hour ago it is
            // now, hence an end 5 s later. A repeated stop calculates the end anew.
            const int64_t actsAt = std::max<int64_t>(m_ms, k.launchMs + k.plan.ownHoldS * 1000LL);
            k.endMs = actsAt + k.plan.stopTakesS * 1000LL;
        }
        return true;
    }

    int Notify(const std::string& message) override {
        m_notifications.push_back(message);
        return 0;
    }

    // One call of LaunchKernel, whether it succeeded or not.
    struct LaunchRecord {
        std::string commandLine;
        int64_t atMs;
    };
    // A kernel runs while endMs is unset or still ahead; a time ahead is a planned end, which a
    // stop or a kill may replace.
    struct Kernel {
        KernelPlan plan;
        int64_t launchMs;
        std::optional<int64_t> endMs;
    };
    struct DependencyState {
        bool running;
        int killsToEnd;
        // Attempts made while the program was running.
        int kills;
    };

    // Virtual milliseconds since the start of the service.
    int64_t m_ms = 0;
    bool m_limitHit = false;
    std::vector<LaunchRecord> m_launches;
    std::vector<std::string> m_dependencyKills;
    std::vector<std::string> m_atomDeletes;
    std::vector<std::string> m_notifications;
    // Kernels that were still running when they were killed; a clean stop leaves this at 0.
    int m_kernelKills = 0;
    int m_stopsSent = 0;
    int m_kernelByName = 0;  // the kernel asked for by program name: any engine's kernel

private:
    std::vector<KernelPlan> m_plans;
    // Entries stay after their kernel has ended: the size selects the next plan and the last entry
    // answers for atoms and stop.
    std::vector<Kernel> m_kernels;
    std::map<std::string, DependencyState> m_dependencies;
    // Empty once the stop has been delivered, or when the scenario asks for none.
    std::optional<int64_t> m_stopAtMs;
    CKvsTwSvc* m_service = nullptr;
};

// Gives each test its own temporary folder with registry and trace file, and diverts the event log
// into m_events.
class KvsTwSvcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected restart times are 01:00 in UTC, so the zone must not depend on the machine;
        // tzset makes the C library take over the changed variable.
        setenv("TZ", "UTC0", 1);
        tzset();
        std::string tmpl = (sfs::temp_directory_path() / "twsvc.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and tmpl holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        // Set before the first registry call, so that the writes below already go to the file in
        // this folder.
        setenv("TARROWIND_REGISTRY", (m_dir + "/registry.reg").c_str(), 1);
        m_trace = m_dir + "/trace.txt";
        ASSERT_EQ(KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTraceKey, 1), 1);
        // The service learns its trace path from the registry, so this value is what makes its
        // trace readable for the test.
        ASSERT_EQ(KvcRegWriteString(HKEY_LOCAL_MACHINE, kTraceKey, kTraceValue, m_trace.c_str(), 1),
                  0);
        // The sink captures this fixture and must be replaced before the fixture is gone; TearDown
        // puts the previous one back.
        m_previousSink = tw::platform::SetEventSink([this](const tw::platform::EventRecord& r) {
            m_events.push_back(r);
            return 0;
        });
    }
    void TearDown() override {
        tw::platform::SetEventSink(m_previousSink);
        unsetenv("TARROWIND_REGISTRY");
        std::error_code ec;
        // The error_code form does not throw when the folder cannot be removed, so the clean-up
        // cannot end the test run.
        sfs::remove_all(m_dir, ec);
    }

    // Returns the whole trace, or an empty string when no file was written. Binary mode keeps line
    // ends as they are, since the expected texts contain them.
    std::string Trace() const {
        std::ifstream in(m_trace, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The ids of the events written, by their texts.
    std::vector<uint32_t> EventIds() const {
        // Event records are matched by message, so this relies on the texts in kServiceEvents
        // being distinct. An unknown text keeps id 0, fails the test and prints the message.
        std::vector<uint32_t> ids;
        for (const tw::platform::EventRecord& r : m_events) {
            EXPECT_EQ(r.source, kEventSource);
            uint32_t id = 0;
            for (const ServiceEventText& e : kServiceEvents) {
                if (r.message == e.text) {
                    id = e.id;
                }
            }
            EXPECT_NE(id, 0u) << r.message;
            ids.push_back(id);
        }
        return ids;
    }

    std::string m_dir;
    std::string m_trace;
    // Filled by the sink in the order of writing; emptied before each scenario.
    std::vector<tw::platform::EventRecord> m_events;
    tw::platform::EventSink m_previousSink;
};

// One world plays five roles, so all of them share one time line. No controls are set, because the
// stop comes from SleepMs. The world must outlive the service that uses this context.
SvcContext ContextFor(FakeWorld& world) {
    SvcContext context;
    context.clock = &world;
    context.processes = &world;
    context.atoms = &world;
    context.stop = &world;
    context.notifier = &world;
    return context;
}

// One run of the service: the settings and world it meets, then what must be seen afterwards.
struct Scenario {
    const char* name;
    std::vector<KernelPlan> kernels;
    // Unset means that the service has to end by itself.
    std::optional<int> stopAtS;
    // An unset setting is removed from the registry before the run, so the service's default
    // applies.
    std::optional<int32_t> intervalDays;
    std::optional<int32_t> restartHour;
    const char* dependencies = nullptr;
    std::vector<Dependency> runningDependencies;
    // Expected:
    int exitCode = 0;
    std::vector<Launch> launches;
    std::vector<uint32_t> events;
    // The end is compared in whole seconds, rounded down, and both bounds are inclusive.
    int endFromS = 0;
    int endToS = 0;
    bool ready = true;
    // Compared in every scenario, in order; left empty it demands that no dependency was killed.
    std::vector<std::string> dependencyKills;
    // Each text must occur somewhere in the trace. The entries are not checked for order among
    // themselves, so lines that must follow each other stand in one string.
    std::vector<std::string> traceHas;
    std::vector<std::string> traceLacks;
    std::optional<KernelPlan> runningAtStart;
    std::optional<int> kernelKills;  // checked when set
    std::optional<int> stopsSent;
};

// The kernel still sets its OK atom after 4 s, so it counts as started before it ends.
KernelPlan ExitsAfter(int seconds) {
    KernelPlan plan;
    plan.exitAfterS = seconds;
    return plan;
}
KernelPlan WithAtom(KernelPlan::Atom atom) {
    KernelPlan plan;
    plan.atom = atom;
    return plan;
}

// 01:00 UTC of the following days.
constexpr int kDay1At1 = 1710118800 - kStart;
// From Sunday 14:30 to Monday 01:00 are 37800 s; one day more makes 124200 s.
constexpr int kDay2At1 = 1710205200 - kStart;

const std::vector<Scenario>& Scenarios() {
    // Built on the first call and shared afterwards.
    static const std::vector<Scenario> table = [] {
        std::vector<Scenario> t;
        KernelPlan ignoresStop;
        ignoresStop.stopTakesS = kNever;
        // No hold of its own and 1 s to end, so any longer delay in a scenario comes from the
        // service.
        KernelPlan stopsAtOnce;
        stopsAtOnce.ownHoldS = 0;
        stopsAtOnce.stopTakesS = 1;
        KernelPlan cannotStart;
        cannotStart.launchError = ENOENT;

        {
            // The reference is good only until the next emplace_back, which may move the table;
            // the block ends its use in time.
            Scenario& s = t.emplace_back();
            s.name = "restart settings 1/1: 01:00 of the next day, then of the day after";
            s.kernels = {KernelPlan{}};
            s.stopAtS = kDay2At1 + 3600;
            s.intervalDays = 1;
            s.restartHour = 1;
            // The running kernel gets its stop command and 5 s to end; it is never killed.
            s.launches = {{"kvstwkrn", 0, 0},
                          {"kvstwkrn -restart", kDay1At1 + 5, kDay1At1 + 62 + 6},
                          {"kvstwkrn -restart", kDay2At1 + 5, kDay2At1 + 62 + 6}};
            // Three launches but a single INITIALIZED event: the restarts are expected to write
            // none.
            s.events = {EVT_SVC_KERNEL_INITIALIZED, EVT_SVC_STOPPED};
            s.endFromS = kDay2At1 + 3600;
            s.endToS = kDay2At1 + 3600 + 10;
            s.kernelKills = 0;
            s.stopsSent = 3;  // two restarts and the stop of the service
            s.traceHas = {
                "[S] Next automatic restart of Kernel:[1710118800] "
                "[03/11/2024 01:00:00 AM]\n",
                "[S] Next automatic restart of Kernel:[1710205200] "
                "[03/12/2024 01:00:00 AM]\n"};
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "interval 0: never restarted on schedule";
            s.kernels = {KernelPlan{}};
            // Three days pass 01:00 three times, so a schedule that was still active would show.
            s.stopAtS = 3 * 86400;
            s.intervalDays = 0;
            s.launches = {{"kvstwkrn", 0, 0}};
            s.events = {EVT_SVC_KERNEL_INITIALIZED, EVT_SVC_STOPPED};
            s.endFromS = 3 * 86400;
            s.endToS = 3 * 86400 + 10;
            s.traceLacks = {"Next automatic restart"};
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "exit after 10 minutes: restart with -restart; after 4 more: crash guard";
            // 600 s is beyond the crash window of 300 s, so the first death is followed by a
            // restart; 240 s lies within it, so the second is not.
            s.kernels = {ExitsAfter(600), ExitsAfter(240)};
            s.exitCode = 1;
            // The kernel dies at 600 s, and a watchdog that looks every 60 s sees it about a
            // minute later at worst; the rest is slack for the loop.
            s.launches = {{"kvstwkrn", 0, 0}, {"kvstwkrn -restart", 600, 663}};
            s.events = {EVT_SVC_KERNEL_INITIALIZED, EVT_SVC_KERNEL_CRASHED, EVT_SVC_STOPPED};
            s.endFromS = 600 + 240;
            s.endToS = 663 + 240 + 63;
            s.traceHas = {
                "[S] Kernel not running. Kernel has been running fine in the "
                "past. Attempt to restart.\n",
                "[S] Kernel not running. Kernel is not restarted because last "
                "time it crashed immediately.\n",
                "[S] Service STOPPED.\n"};
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "death before the first watchdog round is a crash, not restarted";
            // Dead at 30 s, but noticed only by the first watchdog round at 60 s, which is where
            // the expected end begins.
            s.kernels = {ExitsAfter(30)};
            s.exitCode = 1;
            s.launches = {{"kvstwkrn", 0, 0}};
            s.events = {EVT_SVC_KERNEL_INITIALIZED, EVT_SVC_KERNEL_CRASHED, EVT_SVC_STOPPED};
            s.endFromS = 60;
            s.endToS = 70;
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "dependencies \"a;b\": both ended, one that survives tried 10 times";
            s.kernels = {ExitsAfter(600), KernelPlan{}};
            s.stopAtS = 1000;
            s.dependencies = "a;b";
            s.runningDependencies = {{"a", 1}, {"b", kNever}};
            // The extra 11 s leave room for the repeated attempts on the program that survives.
            s.launches = {{"kvstwkrn", 0, 0}, {"kvstwkrn -restart", 600, 663 + 11}};
            s.events = {EVT_SVC_KERNEL_INITIALIZED, EVT_SVC_STOPPED};
            s.endFromS = 1000;
            s.endToS = 1010;
            // One kill ends a; b gets kDependencyKillAttempts, that is 10, and the restart goes
            // ahead although it still runs.
            s.dependencyKills = {"a", "b", "b", "b", "b", "b", "b", "b", "b", "b", "b"};
            s.traceHas = {"[S] Kill [a]\n", "[S] Kill [b]\n"};
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "dependencies \"a,,b\": only the first";
            s.kernels = {ExitsAfter(600), KernelPlan{}};
            s.stopAtS = 1000;
            // Blanks around a name are dropped and the empty name ends the list, so b is left
            // alone although it runs.
            s.dependencies = " a ,,b";
            s.runningDependencies = {{"a", 1}, {"b", 1}};
            s.launches = {{"kvstwkrn", 0, 0}, {"kvstwkrn -restart", 600, 663 + 1}};
            s.events = {EVT_SVC_KERNEL_INITIALIZED, EVT_SVC_STOPPED};
            s.endFromS = 1000;
            s.endToS = 1010;
            s.dependencyKills = {"a"};
            s.traceLacks = {"[S] Kill [b]"};
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "both atoms: ERR wins";
            s.kernels = {WithAtom(KernelPlan::Atom::Both)};
            s.exitCode = 1;
            s.launches = {{"kvstwkrn", 0, 0}};
            // A failed first start writes no STOPPED event, unlike a failed restart further down.
            s.events = {EVT_SVC_KERNEL_INIT_FAILED};
            s.endFromS = 4;
            s.endToS = 5;
            s.ready = false;
            s.traceHas = {"[S] [kvstwkrn.exe] failed to initialize\n", "[S] Kill [kvstwkrn.exe]\n",
                          "[S] Finished.\n"};
            s.traceLacks = {"successfully initialized", "[S] Service RUNNING."};
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "no atom within 30 s";
            s.kernels = {WithAtom(KernelPlan::Atom::None)};
            s.exitCode = 1;
            s.launches = {{"kvstwkrn", 0, 0}};
            s.events = {EVT_SVC_KERNEL_INIT_TIMEOUT};
            // 30 of these seconds are the wait for the atom, kAtomWaitMs.
            s.endFromS = 33;
            s.endToS = 34;
            s.ready = false;
            s.traceHas = {"[S] [kvstwkrn.exe] initialization timeout\n"};
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "the kernel program cannot be started";
            s.kernels = {cannotStart};
            s.exitCode = 1;
            s.launches = {{"kvstwkrn", 0, 0}};
            s.events = {EVT_SVC_KERNEL_START_FAILED};
            s.endFromS = 0;
            s.endToS = 1;
            s.ready = false;
            s.traceHas = {"[S] Starting [kvstwkrn]...\n", "[S] Starting [kvstwkrn] failed\n"};
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "a failed restart ends with exit code 1";
            s.kernels = {ExitsAfter(600), WithAtom(KernelPlan::Atom::Err)};
            s.exitCode = 1;
            s.launches = {{"kvstwkrn", 0, 0}, {"kvstwkrn -restart", 600, 663}};
            s.events = {EVT_SVC_KERNEL_INITIALIZED, EVT_SVC_KERNEL_INIT_FAILED, EVT_SVC_STOPPED};
            // The restart comes at 600 s at the earliest and its ERR atom 4 s later.
            s.endFromS = 604;
            s.endToS = 668;
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "a stop during the first start: no RUNNING report";
            s.kernels = {KernelPlan{}};
            s.stopAtS = 1;
            s.launches = {{"kvstwkrn", 0, 0}};
            s.events = {EVT_SVC_KERNEL_INITIALIZED, EVT_SVC_STOPPED};
            // The kernel acts on the stop at 22 s, when its own hold ends, and needs 5 s more.
            s.endFromS = 27;
            s.endToS = 29;
            s.ready = false;
            s.traceHas = {"[S] Process [kvstwkrn.exe] stopped.\n"};
            s.traceLacks = {"[S] Service RUNNING."};
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "a stop within 20 s of the launch is held back";
            s.kernels = {stopsAtOnce};
            s.stopAtS = 10;
            s.launches = {{"kvstwkrn", 0, 0}};
            s.events = {EVT_SVC_KERNEL_INITIALIZED, EVT_SVC_STOPPED};
            // This kernel would be gone 1 s after a command sent at 10 s; an end no sooner than 21
            // s shows the service's hold of 20 s after the launch.
            s.endFromS = 21;
            s.endToS = 23;
            s.traceHas = {"[S] Process [kvstwkrn.exe] stopped.\n"};
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "a kernel that ignores the stop is ended 15 s after the stop began";
            s.kernels = {ignoresStop};
            s.stopAtS = 100;
            s.launches = {{"kvstwkrn", 0, 0}};
            s.events = {EVT_SVC_KERNEL_INITIALIZED, EVT_SVC_STOPPED};
            // The stop begins at 100 s and the grace of 15 s runs to 115 s; the end follows
            // shortly after.
            s.endFromS = 116;
            s.endToS = 118;
            s.traceHas = {"[S] One or more threads still running...\n",
                          "[S] Kill [kvstwkrn.exe]\n"};
            s.traceLacks = {"[S] Process [kvstwkrn.exe] stopped."};
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "a kernel of this engine already runs: stopped by command, then -restart";
            s.runningAtStart = KernelPlan{};
            s.kernels = {KernelPlan{}};
            s.stopAtS = 100;
            // The old kernel's hold is long over, so it is gone 5 s after the command and the new
            // one can start.
            s.launches = {{"kvstwkrn -restart", 5, 6}};
            s.events = {EVT_SVC_KERNEL_INITIALIZED, EVT_SVC_STOPPED};
            s.endFromS = 105;
            s.endToS = 108;
            s.kernelKills = 0;
            // One for the kernel found at the start, one for the stop at 100 s.
            s.stopsSent = 2;
            s.traceHas = {"[S] [kvstwkrn.exe] of this engine runs: stopping it.\n",
                          "[S] Process [kvstwkrn.exe] stopped.\n[S] Starting [kvstwkrn "
                          "-restart]...\n"};
            s.traceLacks = {"[S] Kill ["};
        }
        {
            Scenario& s = t.emplace_back();
            s.name = "a running kernel that ignores the stop is ended after the wait of a stop";
            s.runningAtStart = ignoresStop;
            s.kernels = {KernelPlan{}};
            s.stopAtS = 100;
            s.launches = {{"kvstwkrn -restart", 35, 37}};
            s.events = {EVT_SVC_KERNEL_INITIALIZED, EVT_SVC_STOPPED};
            s.endFromS = 105;
            s.endToS = 108;
            // The old kernel accepts the command but stays, so only a kill makes room for the
            // launch.
            s.kernelKills = 1;
            s.traceHas = {"[S] [kvstwkrn.exe] of this engine runs: stopping it.\n",
                          "[S] Kill [kvstwkrn.exe]\n[S] Starting [kvstwkrn -restart]...\n"};
        }
        return t;
    }();
    return table;
}

// Runs the table in one fixture, so whatever a scenario leaves behind must be cleared at the top
// of the loop. A failed ASSERT leaves the whole test and skips the remaining scenarios; a failed
// EXPECT does not.
TEST_F(KvsTwSvcTest, Scenarios) {
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.name);
        std::error_code ec;
        sfs::remove(m_trace, ec);
        m_events.clear();
        using tw::service::kServerKey;
        ASSERT_EQ(KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kServerKey, 1), 1);
        // The service writes defaults back and earlier scenarios set values of their own; without
        // these deletions an interval of 0 would carry over into the next run.
        KvcRegDeleteValue(HKEY_LOCAL_MACHINE, kServerKey, kRestartIntervalValue, 1);
        KvcRegDeleteValue(HKEY_LOCAL_MACHINE, kServerKey, kRestartHourValue, 1);
        KvcRegDeleteValue(HKEY_LOCAL_MACHINE, kServerKey, kDependenciesValue, 1);
        if (s.intervalDays) {
            KvcRegWriteDword(HKEY_LOCAL_MACHINE, kServerKey, kRestartIntervalValue, *s.intervalDays,
                             1);
        }
        if (s.restartHour) {
            KvcRegWriteDword(HKEY_LOCAL_MACHINE, kServerKey, kRestartHourValue, *s.restartHour, 1);
        }
        if (s.dependencies) {
            KvcRegWriteString(HKEY_LOCAL_MACHINE, kServerKey, kDependenciesValue, s.dependencies,
                              1);
        }

        FakeWorld world(s.kernels, s.runningDependencies);
        if (s.runningAtStart) {
            world.KernelRunsAtStart(*s.runningAtStart);
        }
        CKvsTwSvc service(ContextFor(world));
        world.SetService(&service);
        if (s.stopAtS) {
            world.StopAt(*s.stopAtS);
        }
        // Returns only when the service has ended; the checks below read what the world recorded
        // until then.
        const int exitCode = service.ServiceMain();

        EXPECT_FALSE(world.m_limitHit) << "the service did not end by itself";
        EXPECT_EQ(exitCode, s.exitCode);
        EXPECT_EQ(service.GetCurrentState(), SvcState::Stopped);
        const int64_t endS = world.m_ms / 1000;
        EXPECT_GE(endS, s.endFromS);
        EXPECT_LE(endS, s.endToS);

        // The loop below indexes both lists by the expected size, so unequal sizes must end the
        // test here.
        ASSERT_EQ(world.m_launches.size(), s.launches.size());
        for (size_t i = 0; i < s.launches.size(); ++i) {
            SCOPED_TRACE("launch " + std::to_string(i));
            EXPECT_EQ(world.m_launches[i].commandLine, s.launches[i].commandLine);
            // Launch times are compared in milliseconds without rounding: an upper bound of 6 s
            // allows 6000 but not 6001.
            EXPECT_GE(world.m_launches[i].atMs, s.launches[i].fromS * 1000LL);
            EXPECT_LE(world.m_launches[i].atMs, s.launches[i].toS * 1000LL);
        }
        // Both atoms are cleared before every launch.
        EXPECT_EQ(world.m_atomDeletes.size(), 2 * s.launches.size());

        EXPECT_EQ(EventIds(), s.events);
        EXPECT_EQ(world.m_dependencyKills, s.dependencyKills);
        EXPECT_EQ(world.m_kernelByName, 0) << "the kernel was looked up by program name";
        if (s.kernelKills) {
            EXPECT_EQ(world.m_kernelKills, *s.kernelKills);
        }
        if (s.stopsSent) {
            EXPECT_EQ(world.m_stopsSent, *s.stopsSent);
        }

        // READY=1 exactly when RUNNING was reported, and never after STOPPING=1.
        bool ready = false;
        // Updated after the READY=1 check of the same message, so only a STOPPING=1 from an
        // earlier message counts against it.
        bool stopping = false;
        for (const std::string& n : world.m_notifications) {
            if (n.find("READY=1") != std::string::npos) {
                EXPECT_FALSE(stopping) << "READY=1 after STOPPING=1";
                ready = true;
            }
            stopping = stopping || n.find("STOPPING=1") != std::string::npos;
        }
        EXPECT_EQ(ready, s.ready);
        // back() needs at least one entry, so an empty list ends the test first.
        ASSERT_FALSE(world.m_notifications.empty());
        EXPECT_NE(world.m_notifications.back().find("STATUS=Service STOPPED"), std::string::npos);

        const std::string trace = Trace();
        // Searching backwards from position 0 can match only at the start, so this demands that
        // the trace begins with the PENDING line.
        EXPECT_EQ(trace.rfind("[S] Service PENDING.\n", 0), 0u) << trace;
        EXPECT_NE(trace.find("[S] Finished.\n"), std::string::npos);
        for (const std::string& line : s.traceHas) {
            EXPECT_NE(trace.find(line), std::string::npos) << line << "\n--- trace:\n" << trace;
        }
        for (const std::string& text : s.traceLacks) {
            EXPECT_EQ(trace.find(text), std::string::npos) << text << "\n--- trace:\n" << trace;
        }
    }
}

// Each value stands in the registry after it was first read, so that an administrator sees
// what applies.
TEST_F(KvsTwSvcTest, RegistryDefaultsAreWrittenBack) {
    // ServiceMain is not run here; the readers are called directly on a registry that holds only
    // the trace settings.
    FakeWorld world({KernelPlan{}}, {});
    CKvsTwSvc service(ContextFor(world));
    EXPECT_EQ(service.ReadKernelRestartIntervalDays(), 1);
    EXPECT_EQ(service.ReadKernelRestartHour(), 1);
    EXPECT_STREQ(service.ReadKernelDependencies().c_str(), "wmiprvse.exe");
    EXPECT_EQ(service.GetTracePath().str(), m_trace);

    std::ifstream in(m_dir + "/registry.reg", std::ios::binary);
    // Reading the file itself, after the calls above, shows that the defaults were stored and not
    // merely returned.
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind\\Server]\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"KernelRestartIntervalDays\"=dword:00000001\n"), std::string::npos);
    EXPECT_NE(text.find("\"KernelRestartHour\"=dword:00000001\n"), std::string::npos);
    EXPECT_NE(text.find("\"KernelDependencies\"=\"wmiprvse.exe\"\n"), std::string::npos);
}

// Needs no fixture, as the parser works on the given text alone. Semicolon and comma both
// separate, blanks around a name are dropped, and the first empty name ends the list: ",a" yields
// nothing, "a;" yields a.
TEST(KernelDependencies, Parsing) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"a;b", {"a", "b"}},
        {"a,,b", {"a"}},
        {" wmiprvse.exe ; other.exe,third ", {"wmiprvse.exe", "other.exe", "third"}},
        {"", {}},
        {",a", {}},
        {"a;", {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseKernelDependencies(c.text), c.names);
    }
}

}  // namespace
