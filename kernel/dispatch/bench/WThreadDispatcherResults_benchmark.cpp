// The dispatcher's cost per result for trees of 1,000 to 100,000 ping checks, exchange files
// included: on a private engine root, every check due every 10 seconds, rounds every 2 seconds
// of a fake clock. One iteration is one 12-second cycle of six rounds: the rebuild hands every
// check to a fake check thread, which answers at once; each round then processes the answers
// that came in, sorts or rebuilds the scan list, saves the kept results when due and publishes
// the result file and the activity log. The request files the results leave in the queue are
// taken away after each cycle, untimed, as the queue threads would. The figure is the CPU time
// of the cycle per result.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwNode.h"
#include "foundation/KvcRegistry.h"
#include "kernel/checks/CheckThreadKind.h"
#include "kernel/checks/WThreadCheck.h"
#include "kernel/dispatch/WThreadDispatcher.h"
#include "platform/clock/Clock.h"

namespace {

constexpr int32_t kPingType = 10;
constexpr int32_t kIntervalSecs = 10;
constexpr int kRoundsPerCycle = 6;

// A private engine root with an empty configuration database, and a registry naming it.
class EngineRoot {
public:
    EngineRoot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "twresultbench").string() + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        m_base = pattern;
        m_root = m_base + "/engine/";
        for (const char* folder :
             {"Configuration", "Sys/Ctrl", "Sys/Res", "Sys/Act", "Sys/Not", "Sys/tmp", "Logs"}) {
            std::filesystem::create_directories(m_root + folder);
        }
        ::setenv("TARROWIND_REGISTRY", (m_base + "/registry.reg").c_str(), 1);
        ::setenv("TARROWIND_DEBUGDIR", (m_base + "/kvdebug").c_str(), 1);
        CTwCfgStoreSqlite::CreateDatabase(m_root + "Configuration/Config.mdb", "Tarrowind");
        KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, 1);
        KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                          m_root.c_str(), 1);
    }
    ~EngineRoot() {
        std::error_code ec;
        if (!m_base.empty()) std::filesystem::remove_all(m_base, ec);
    }

private:
public:
    // Removes the request files of the queue folder, as the queue threads take them; their
    // number.
    int TakeRequests() const {
        int count = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_root + "Sys/Not", ec)) {
            if (entry.path().extension() != ".REQ") continue;
            std::filesystem::remove(entry.path(), ec);
            ++count;
        }
        return count;
    }

private:
    std::string m_base;
    std::string m_root;
};

EngineRoot& Root() {
    static EngineRoot root;
    return root;
}

double ProcessCpuSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A check thread of the ICMP kind without a loop: it keeps a copy of every node it is handed,
// answered as a ping of a loopback address answers, and is free again at once.
class AnsweringCheckThread : public CWThreadCheck {
public:
    explicit AnsweringCheckThread(tw::platform::Clock& clock)
        : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::Icmp), 0, "CWThreadCheckBench"),
          m_clock(clock) {
        CKvcThread::OnStart();
    }
    ~AnsweringCheckThread() override { CKvcThread::OnStop(); }

    int PostCheckNode(const CTwNode& node) override {
        auto copy = std::make_unique<CTwNode>(node);
        copy->Detach();
        CTwNodeSrvcResult& result = copy->Srvc.Result;
        result.StartTime = static_cast<int32_t>(m_clock.Now());
        result.EndTime = result.StartTime;
        result.Result = 1;
        result.Data.Set("0");
        result.Explanation.Format("Reply from 127.1.0.%d, time=[0ms], TTL=[64]",
                                  node.Cfg.ID % 250 + 1);
        answers.push_back(std::move(copy));
        SetOwner(nullptr);
        return 0;
    }

    std::vector<std::unique_ptr<CTwNode>> answers;

private:
    tw::platform::Clock& m_clock;
};

class ResultCostDispatcher : public CWThreadDispatcher {
public:
    explicit ResultCostDispatcher(CWThread** table) : CWThreadDispatcher(0, table, nullptr) {}
    void Begin(tw::platform::Clock& clock) {
        SetDispatcherClock(&clock);
        SetState(STARTED);
        OnStart();
    }
    void End() {
        OnStop();
        SetState(STOPPED);
    }
    void Publish() { PublishRound(); }
};

CTwNode* NewPingTree(int count) {
    auto* root = new CTwNode();
    root->Cfg.ID = 1;
    root->Cfg.Function.Type = 1;
    root->Cfg.Name = "Bench";
    CTwNode** link = &root->Cfg.Child.Node;
    for (int i = 0; i < count; ++i) {
        auto* node = new CTwNode();
        node->Cfg.ID = 100 + i;
        node->Cfg.Name.Format("Ping 127.1.%d.%d", i / 250 % 250, i % 250 + 1);
        node->Cfg.Function.Type = kPingType;
        node->Cfg.Function.Text5.Format("127.1.%d.%d", i / 250 % 250, i % 250 + 1);
        node->Cfg.ScanFrequency.Mode = 0;
        node->Cfg.ScanFrequency.Interval = kIntervalSecs;
        *link = node;
        link = &node->Cfg.Next.Node;
    }
    return root;
}

void BM_DispatcherCostPerResult(benchmark::State& state) {
    Root();
    const int count = static_cast<int>(state.range(0));
    tw::platform::FakeClock clock;
    AnsweringCheckThread thread(clock);
    CWThread* table[] = {&thread, nullptr};
    ResultCostDispatcher dispatcher(table);
    dispatcher.Begin(clock);
    dispatcher.ReplaceTree(TwTreePtr(NewPingTree(count)));
    thread.PostGlobalSettings(CTwGlobalSettings2Thread());

    auto round = [&] {
        clock.SetNow(clock.Now() + 2);
        std::vector<std::unique_ptr<CTwNode>> answers;
        answers.swap(thread.answers);
        for (auto& answer : answers) dispatcher.ProcessCheckResult(*answer);
        dispatcher.CheckAllNodes();
        dispatcher.SaveResults();
        dispatcher.Publish();
    };
    // The first cycle hands every check off once; the figures start from the second.
    for (int i = 0; i < kRoundsPerCycle; ++i) round();

    Root().TakeRequests();

    double cpuSeconds = 0;
    int64_t results = 0;
    int64_t requests = 0;
    for (auto _ : state) {
        const double cpuStart = ProcessCpuSeconds();
        for (int i = 0; i < kRoundsPerCycle; ++i) round();
        cpuSeconds += ProcessCpuSeconds() - cpuStart;
        results += count;
        state.PauseTiming();
        requests += Root().TakeRequests();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(results);
    state.counters["checks"] = count;
    state.counters["cpu_us_per_result"] = cpuSeconds * 1e6 / static_cast<double>(results);
    state.counters["requests_per_result"] =
        static_cast<double>(requests) / static_cast<double>(results);
    dispatcher.End();
}
BENCHMARK(BM_DispatcherCostPerResult)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
