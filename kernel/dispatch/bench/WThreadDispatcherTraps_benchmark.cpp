// SNMP trap benchmarks: the match of one trap record against a tree of 10,000 nodes with 200
// trap checks (the accepting checks' results processed), and one receiver tick of 1000 trap
// datagrams: decoding and the heap copy of every variable that goes to the dispatcher. The
// configuration is not opened, so no exchange or request file is written.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "config/TwNode.h"
#include "foundation/KvcThread.h"
#include "kernel/checks/SnmpTrapRecord.h"
#include "kernel/dispatch/WThreadDispatcher.h"
#include "platform/snmptrap/SnmpTrap.h"
#include "platform/snmptrap/TrapReceiver.h"
#include "tests/support/SnmpTrapDatagrams.h"

namespace {

// The registry and debug folder of a temporary folder, so that nothing of the machine changes.
void UsePrivateFolders() {
    static const bool done = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / "twtrapbench").string() + "XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) return false;
        ::setenv("TARROWIND_REGISTRY", (folder + "/registry.reg").c_str(), 1);
        ::setenv("TARROWIND_DEBUGDIR", (folder + "/kvdebug").c_str(), 1);
        return true;
    }();
    static_cast<void>(done);
}

// 100 folders of 100 nodes; every 50th node a trap check. Of the 200, every tenth filters on
// the benchmark's agent and a value, the rest on other agents.
CTwNode* NewTrapTree() {
    auto* root = new CTwNode();
    root->Cfg.ID = 1;
    root->Cfg.Function.Type = 1;
    CTwNode** folderLink = &root->Cfg.Child.Node;
    int32_t id = 100;
    int traps = 0;
    for (int f = 0; f < 100; ++f) {
        auto* folder = new CTwNode();
        folder->Cfg.ID = id++;
        folder->Cfg.Function.Type = 1;
        *folderLink = folder;
        folderLink = &folder->Cfg.Next.Node;
        CTwNode** link = &folder->Cfg.Child.Node;
        for (int n = 0; n < 99; ++n) {
            auto* node = new CTwNode();
            node->Cfg.ID = id++;
            node->Cfg.Function.Type = 10;
            if (n % 50 == 0) {
                CTwNodeCfgFunction& function = node->Cfg.Function;
                function.Type = TW_CHECK_SNMP_TRAP_RECEIVE;
                const bool ours = traps++ % 10 == 0;
                function.Text5.Set(ours ? "10.0.0.5" : "10.9.9.9");
                function.Text6.Set("1101");
                function.Text8.Set("1.3.6.1.4.1.99999.1.1.0");
                function.Text9.Set("80||1000");
                function.Text10.Set("5||3");
            }
            *link = node;
            link = &node->Cfg.Next.Node;
        }
    }
    return root;
}

void BM_MatchTrapPerRecord(benchmark::State& state) {
    UsePrivateFolders();
    CWThreadDispatcher dispatcher(0, nullptr, nullptr);
    dispatcher.ReplaceTree(TwTreePtr(NewTrapTree()));
    CSnmpTrapRecord record;
    record.Agent.Set("10.0.0.5");
    record.Oid.Set("1.3.6.1.4.1.99999.1.1.0");
    record.DataType = 2;
    record.Data.Set("95");
    int32_t count = 0;
    for (auto _ : state) {
        dispatcher.MatchTrap(dispatcher.GetTree(), record, count, 0);
        benchmark::DoNotOptimize(count);
    }
    state.counters["accepting"] = count;
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    dispatcher.ReplaceTree(nullptr);
}
BENCHMARK(BM_MatchTrapPerRecord)->Unit(benchmark::kMicrosecond);

void BM_ReceiverTickOf1000Datagrams(benchmark::State& state) {
    tw::platform::snmptrap::InitSnmpLibrary("tarrowind-bench");
    tw::platform::snmptrap::Trap trap;
    trap.Community = "public";
    trap.Version = 2;
    trap.Enterprise = "1.3.6.1.4.1.99999";
    trap.Variables = {{"1.3.6.1.4.1.99999.1.1.0", 2, "95"},
                      {"1.3.6.1.4.1.99999.1.2.0", 4, "link down on port 7"},
                      {"1.3.6.1.4.1.99999.1.3.0", 64, "192.0.2.7"}};
    const std::vector<std::vector<uint8_t>> datagrams = tw::test::CatchTrapDatagrams({trap});
    if (datagrams.empty()) {
        state.SkipWithError("no trap datagram could be made");
        return;
    }
    const std::vector<uint8_t>& datagram = datagrams.front();
    size_t records = 0;
    for (auto _ : state) {
        std::vector<KvcThreadParam> posted;
        posted.reserve(5000);
        for (int i = 0; i < 1000; ++i) {
            tw::platform::snmptrap::ReceivedTrap received;
            tw::platform::snmptrap::DecodeTrapDatagram(datagram.data(), datagram.size(), "public",
                                                       received);
            received.Agent = "127.0.0.1";
            for (const tw::platform::snmptrap::Variable& variable : received.Variables) {
                auto record = std::make_unique<CSnmpTrapRecord>();
                record->Agent.Set(received.Agent.c_str());
                record->Oid.Set(variable.Oid.c_str());
                record->DataType = variable.BerTag;
                record->Data.Set(variable.Value.c_str());
                posted.push_back(std::move(record));
            }
        }
        records = posted.size();
        benchmark::DoNotOptimize(posted.data());
    }
    state.counters["records/tick"] = static_cast<double>(records);
}
BENCHMARK(BM_ReceiverTickOf1000Datagrams)->Unit(benchmark::kMillisecond);

}  // namespace
