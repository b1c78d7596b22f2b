// The statistical database writer under a stream of results of 10,000 checks, as the logging
// thread writes them: ReportData rows in passes of 500 entries (connect, count, rows, commit),
// each check alternating between extending its period and changing state. Into a database
// file (SQLite) and into PostgreSQL through ODBC (a private server, when its programs are
// installed). Reports rows per second and the CPU time per row.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/TwNode.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcAdo.h"
#include "kernel/queues/StatsWriter.h"
#include "platform/clock/Clock.h"
#include "tests/support/PostgresServer.h"

namespace {

constexpr int kChecks = 10000;
constexpr int kPassRows = 500;

struct Tree {
    Tree() {
        root = std::make_unique<CTwNode>();
        root->Cfg.ID = 1;
        root->Cfg.Function.Type = 1;
        nodes.reserve(kChecks);
        CTwNode** link = &root->Cfg.Child.Node;
        for (int i = 0; i < kChecks; ++i) {
            nodes.push_back(std::make_unique<CTwNode>());
            CTwNode* node = nodes.back().get();
            node->Cfg.ID = 10000 + i;
            node->Cfg.Function.Type = 10;
            node->Cfg.Name = ("Check " + std::to_string(i)).c_str();
            *link = node;
            link = &node->Cfg.Next.Node;
        }
    }
    ~Tree() {
        // The nodes are owned here, not through the links.
        root->Cfg.Child.Node = nullptr;
        for (auto& node : nodes) node->Cfg.Next.Node = nullptr;
    }
    std::unique_ptr<CTwNode> root;
    std::vector<std::unique_ptr<CTwNode>> nodes;
};

// A private registry, so that the limits are the defaults and nothing is written elsewhere.
void UsePrivateRegistry(const std::string& folder) {
    ::setenv("TARROWIND_REGISTRY", (folder + "/registry.reg").c_str(), 1);
    ::setenv("TARROWIND_DEBUGDIR", (folder + "/kvdebug").c_str(), 1);
}

void WriteRows(benchmark::State& state, const std::string& connectionText) {
    Tree tree;
    tw::platform::FakeClock clock;
    CTwStatsSettings limits;
    CKvcAdo ado("bench", 15, 0, 2, 1);
    if (ado.Init("") != 0) {
        state.SkipWithError("CKvcAdo::Init failed");
        return;
    }
    CTwStatsDatabase db(&ado, TwStatsSchema::Statistics);
    std::string failure;
    CTwStatsWriter writer("bench", db, limits, clock, [&](const char* text) { failure = text; });
    writer.SetTree(tree.root.get());

    int64_t time = 1700000000;
    int64_t rows = 0;
    int inPass = 0;
    for (auto _ : state) {
        if (inPass == 0 && writer.ConnectAndCount(connectionText.c_str()) != 0) {
            state.SkipWithError(failure.c_str());
            break;
        }
        const int check = static_cast<int>(rows % kChecks);
        // Per check: success, success, failure, failure, ... (extend, change, extend, change).
        const int round = static_cast<int>(rows / kChecks);
        const int result = (round / 2) % 2 == 0 ? 1 : 3;
        const std::string entry = std::to_string(time) + "|11/14/2023 10:00:00|" +
                                  std::to_string(10000 + check) + "|Check|10|" +
                                  std::to_string(result) + "|3 ms|Reply from 10.0.0.1";
        if (writer.WriteReportRow(entry.c_str()) != 0) {
            state.SkipWithError(failure.c_str());
            break;
        }
        ++rows;
        if (check == kChecks - 1) ++time;
        if (++inPass == kPassRows) {
            writer.EndPass();
            inPass = 0;
        }
    }
    writer.EndPass();
    state.SetItemsProcessed(rows);
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_ReportRowsSqlite(benchmark::State& state) {
    const std::string folder = (std::filesystem::temp_directory_path() / "twstatsbench").string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/kvdebug");
    UsePrivateRegistry(folder);
    WriteRows(state, "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + folder + "/Stats.mdb");
    std::filesystem::remove_all(folder);
}

void BM_ReportRowsPostgres(benchmark::State& state) {
    using tw::test::PostgresServer;
    const PostgresServer& server = PostgresServer::Instance();
    if (!server.Ready()) {
        state.SkipWithError(server.Reason().c_str());
        return;
    }
    const std::string folder = (std::filesystem::temp_directory_path() / "twstatsbenchpg").string();
    std::filesystem::create_directories(folder + "/kvdebug");
    UsePrivateRegistry(folder);
    const std::string text = server.DriverText();
    {
        CKvcAdo admin("admin", 15, 0, 2, 1);
        if (admin.Init("") == 0 && admin.Connect(text.c_str(), 2) == 0) {
            admin.Execute("DROP TABLE IF EXISTS ReportData", nullptr);
            admin.Disconnect();
        }
    }
    WriteRows(state, text);
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_ReportRowsSqlite)->Unit(benchmark::kMicrosecond)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_ReportRowsPostgres)->Unit(benchmark::kMicrosecond)->Iterations(20000)->UseRealTime();
