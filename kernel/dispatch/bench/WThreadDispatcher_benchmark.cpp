// Dispatcher benchmarks: the scan-list rebuild for 1,000 to 100,000 checks, and the round trip
// of due checks through 16 to 256 check threads that answer at once (hand-off, copy, result
// processing), with the CPU time of the whole process per check. The configuration is not
// opened, so no exchange or request file is written: the figures are the scheduler's own cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "config/TwNode.h"
#include "kernel/checks/CheckThreadKind.h"
#include "kernel/checks/WThreadCheck.h"
#include "kernel/dispatch/WThreadDispatcher.h"
#include "platform/clock/Clock.h"

namespace {

constexpr int32_t kPingType = 10;

// A private registry and debug folder, so that the benchmark touches nothing of the machine.
class PrivateEnvironment {
public:
    PrivateEnvironment() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "twdispbench").string() + "XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) m_folder = pattern;
        ::setenv("TARROWIND_REGISTRY", (m_folder + "/registry.reg").c_str(), 1);
        ::setenv("TARROWIND_DEBUGDIR", (m_folder + "/kvdebug").c_str(), 1);
    }
    ~PrivateEnvironment() {
        std::error_code ec;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
    }

private:
    std::string m_folder;
};

PrivateEnvironment& Environment() {
    static PrivateEnvironment environment;
    return environment;
}

double ProcessCpuSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A root folder with count ping checks in interval mode. lastScan gives each check's last scan.
template <class LastScan>
CTwNode* NewTree(int count, std::vector<CTwNode*>& checks, LastScan&& lastScan) {
    auto* root = new CTwNode();
    root->Cfg.ID = 1;
    root->Cfg.Function.Type = 1;
    CTwNode** link = &root->Cfg.Child.Node;
    checks.clear();
    for (int i = 0; i < count; ++i) {
        auto* node = new CTwNode();
        node->Cfg.ID = 100 + i;
        node->Cfg.Function.Type = kPingType;
        node->Cfg.ScanFrequency.Mode = 0;
        node->Cfg.ScanFrequency.Interval = 60;
        node->Srvc.ScanInfo.LastScanTime = lastScan(i);
        *link = node;
        link = &node->Cfg.Next.Node;
        checks.push_back(node);
    }
    return root;
}

// ---- Scan-list rebuild -----------------------------------------------------------------------

class RebuildDispatcher : public CWThreadDispatcher {
public:
    RebuildDispatcher() : CWThreadDispatcher(0, nullptr, nullptr) { SetState(STARTED); }
    ~RebuildDispatcher() override { SetState(STOPPED); }
};

void BM_ScanListRebuild(benchmark::State& state) {
    Environment();
    const int count = static_cast<int>(state.range(0));
    tw::platform::FakeClock clock;
    RebuildDispatcher dispatcher;
    dispatcher.SetDispatcherClock(&clock);
    std::minstd_rand random(7);
    const time_t now = clock.Now();
    std::vector<CTwNode*> checks;
    // About half the checks are due; their last scans are spread, so the sort has work.
    dispatcher.ReplaceTree(TwTreePtr(NewTree(count, checks, [&](int) {
        return static_cast<int32_t>(now - std::uniform_int_distribution<int>(0, 120)(random));
    })));
    for (auto _ : state) {
        state.PauseTiming();
        for (CTwNode* node : checks) {
            node->Srvc.ScanInfo.MonitorNow = 0;
            node->Srvc.ScanInfo.Pending = 0;
        }
        state.ResumeTiming();
        dispatcher.BuildScanList(0, 0, 1);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["checks"] = count;
    dispatcher.ReplaceTree(nullptr);
}
BENCHMARK(BM_ScanListRebuild)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- Hand-off round trip ---------------------------------------------------------------------

// A check thread of the ICMP kind that answers every node at once. It opens no configuration.
class InstantCheckThread : public CWThreadCheck {
public:
    explicit InstantCheckThread(int32_t index)
        : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::Icmp), index,
                        ("CWThreadCheckBench" + std::to_string(index)).c_str()) {}

protected:
    int OnStart() override { return CWThread::OnStart(); }
    int OnStop() override { return CWThread::OnStop(); }
    void DoCheck(CTwNode& node) override { WriteResult(node, kCheckStateSuccess, "1", "Reply"); }
};

// Runs a round whenever results came back since the last one, with the clock moved on so that
// every round rebuilds the list. A tree posted as THREAD_MSG14 starts a run; the run ends when
// every check of it was processed.
class RoundTripDispatcher : public CWThreadDispatcher {
public:
    RoundTripDispatcher(CWThread** checkThreads, tw::platform::FakeClock& clock)
        : CWThreadDispatcher(0, checkThreads, nullptr), m_clock(clock) {}

    // Hands the tree over and waits until every check was answered and processed.
    void Run(CTwNode* tree, int checks) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_expected = checks;
            m_processed = 0;
            m_done = false;
        }
        PostMsg14(KvcThreadParam(tree));
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [&] { return m_done; });
    }

protected:
    int OnTimer(int) override { return 0; }
    int OnMsg14(KvcThreadParam object) override {
        ReplaceTree(TwTreePtr(KvcTakeParam<CTwNode>(object).release()));
        RunRound();
        return 0;
    }
    int OnMsg15(KvcThreadParam) override {
        m_roundQueued = false;
        RunRound();
        return 0;
    }
    int OnCheckResult(std::unique_ptr<CTwNode> node) override {
        CWThreadDispatcher::OnCheckResult(std::move(node));
        bool done = false;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            done = ++m_processed == m_expected;
            m_done = done;
        }
        if (done) {
            m_finished.notify_all();
        } else if (!m_roundQueued) {
            m_roundQueued = PostMsg15(nullptr) != -1;
        }
        return 0;
    }

private:
    void RunRound() {
        m_clock.SetNow(m_clock.Now() + 11);
        CheckAllNodes();
    }

    tw::platform::FakeClock& m_clock;
    bool m_roundQueued = false;  // on the dispatcher thread only
    std::mutex m_mutex;          // guards the counts and the done flag
    std::condition_variable m_finished;
    int m_expected = 0;
    int m_processed = 0;
    bool m_done = false;
};

void BM_HandOffRoundTrip(benchmark::State& state) {
    Environment();
    const int threadCount = static_cast<int>(state.range(0));
    constexpr int kChecks = 4096;
    tw::platform::FakeClock clock;
    tw::platform::FakeClock startClock;  // the threads' start delays pass at once

    std::vector<CWThread*> table(static_cast<size_t>(threadCount) + 1, nullptr);
    std::vector<std::unique_ptr<InstantCheckThread>> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.push_back(std::make_unique<InstantCheckThread>(i));
        table[static_cast<size_t>(i)] = threads.back().get();
    }
    RoundTripDispatcher dispatcher(table.data(), clock);
    dispatcher.SetDispatcherClock(&clock);
    for (auto& thread : threads) {
        thread->SetClock(startClock);
        thread->Start(0);
    }
    for (auto& thread : threads) thread->WaitForState(STARTED, 10000);
    for (auto& thread : threads) thread->PostGlobalSettings(CTwGlobalSettings2Thread());
    dispatcher.Start(10000);

    double cpuSeconds = 0;
    std::vector<CTwNode*> checks;
    for (auto _ : state) {
        state.PauseTiming();
        CTwNode* tree = NewTree(kChecks, checks, [](int) { return 0; });
        const double cpuStart = ProcessCpuSeconds();
        state.ResumeTiming();
        dispatcher.Run(tree, kChecks);
        state.PauseTiming();
        cpuSeconds += ProcessCpuSeconds() - cpuStart;
        state.ResumeTiming();
    }
    const double handed = static_cast<double>(state.iterations()) * kChecks;
    state.SetItemsProcessed(static_cast<int64_t>(handed));
    state.counters["threads"] = threadCount;
    state.counters["cpu_us_per_check"] = cpuSeconds * 1e6 / handed;

    for (auto& thread : threads) thread->Stop(10000);
    dispatcher.Stop(10000);
}
BENCHMARK(BM_HandOffRoundTrip)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
