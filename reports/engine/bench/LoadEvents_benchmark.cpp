// LoadEvents with closing and availability sums on a SQLite statistical database of
// 1,000,000 rows over 1,000 checks: rows per second, and the process's peak memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/TwCfg.h"
#include "config/TwCfgSchema.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwStatsTables.h"
#include "foundation/KvcAdo.h"
#include "foundation/KvcRegistry.h"
#include "reports/engine/TwRpTallyforge.h"

namespace {

// A thousand rows for each check, 60 seconds apart, so their times run from 1,000,000 to
// 1,059,940.
constexpr int kRows = 1000000;
constexpr int kChecks = 1000;
constexpr int kStart = 1000000;
constexpr int kStep = 60;  // seconds between two rows of one check

struct Setup {
    std::string base;
    std::string root;
    std::string definition;
};

// Turns the 0 of a success into true, so that statements can be chained with && and stop at the
// first failure.
bool Execute(CKvcAdo& ado, const std::string& sql) {
    return ado.Execute(sql.c_str(), nullptr) == 0;
}

// Builds a whole engine folder under a new temporary directory: registry values, configuration,
// then the statistical database. Returns false at the first step whose failure it tests.
bool Prepare(Setup& setup) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tw-rpbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    setup.base = pattern;
    // Ends in a slash, as the paths below are made by appending to it directly.
    setup.root = setup.base + "/engine/";
    std::filesystem::create_directories(setup.root + "Configuration");
    std::filesystem::create_directories(setup.root + "Logs");
    std::filesystem::create_directories(setup.root + "Sys/Ctrl");
    ::setenv("TARROWIND_REGISTRY", (setup.base + "/registry.reg").c_str(), 1);
    ::setenv("HOME", setup.base.c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", setup.base.c_str(), 1);
    // Comes after the environment is set, which names a registry file inside the temporary
    // directory.
    KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, 1);
    KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                      setup.root.c_str(), 1);
    const std::string config = setup.root + "Configuration/Config.mdb";
    if (CTwCfgStoreSqlite::CreateDatabase(config, "Tarrowind") != 0) return false;
    {
        // The block ends the store's life before the statistical database is opened.
        CTwCfgStoreSqlite store(config);
        auto record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Report, 1);
        record->SetNumber(TwReportProp::Enabled, 1);
        // The engine connects through this text, so it must lead to the same Stats.mdb that is
        // filled below.
        record->SetText(TwReportProp::DbConnection,
                        "Driver={Microsoft Access Driver (*.mdb)};DBQ=<TARROWROOT>Logs\\Stats.mdb");
        if (store.PutRecord(TwCfgKind::Report, *record) != 0) return false;
    }

    CKvcAdo ado("bench", 15, 0, 2, 1);
    if (ado.Init(nullptr) != 0) return false;
    if (ado.Connect(
            ("Driver={Microsoft Access Driver (*.mdb)};DBQ=" + setup.root + "Logs/Stats.mdb")
                .c_str(),
            0) != 0)
        return false;
    for (const TwStatsTable& table : TwStatsTables()) {
        if (table.Schema != TwStatsSchema::Statistics) continue;
        // The ID column is written here for each table; the loop below adds the columns listed for
        // it, as text or integer.
        std::string sql = std::string("CREATE TABLE ") + table.Name + " ( ID INTEGER PRIMARY KEY";
        sql += table.AutoId ? " AUTOINCREMENT" : "";
        for (const TwStatsColumn& column : table.Columns)
            sql += std::string(", ") + column.Name +
                   (column.Type == TwStatsColumnType::Text ? " VARCHAR(255)" : " INTEGER");
        if (!Execute(ado, sql + " )")) return false;
    }
    // The recursion starts at 0 and includes its limit, so the last number is one less than the
    // count of rows.
    const std::string n = std::to_string(kRows - 1);
    const std::string checks = std::to_string(kChecks);
    // Row i belongs to check 2 + i % 1000 and its time and result follow from i / 1000. Row 2500
    // gets time 1,000,120, check 502 and result 3, so a check's result changes from each row to
    // the next. The index on check and time serves the neighbour subqueries of EventQuery.
    return Execute(ado, "CREATE INDEX ReportDataCheckTime ON ReportData ( CheckID, TimeSecs )") &&
           Execute(ado, "INSERT INTO CheckTypes (ID, Name) VALUES (10, 'ICMP Ping')") &&
           Execute(ado,
                   "INSERT INTO Results (ID, Result) VALUES (1, 'Success'), (2, 'Error'), "
                   "(3, 'Failure')") &&
           Execute(ado,
                   "INSERT INTO Checks (ID, CheckTypeID, Host, DisplayName, ExpandedFolder, "
                   "ExpandedFolderIDs) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT "
                   "i + 1 FROM n WHERE i < " +
                       std::to_string(kChecks - 1) +
                       ") SELECT 2 + i, 10, '', 'check ' || i, '\\', '' FROM n") &&
           Execute(ado,
                   "INSERT INTO ReportData (TimeSecs, TimeString, CheckID, ResultID, DataVal, "
                   "Explanation) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 "
                   "FROM n WHERE i < " +
                       n + ") SELECT " + std::to_string(kStart) + " + (i / " + checks + ") * " +
                       std::to_string(kStep) + ", '', 2 + i % " + checks + ", 1 + (i / " + checks +
                       ") % 3, '', 'reply in 3 ms' FROM n");
}

void BM_LoadEvents(benchmark::State& state) {
    static Setup setup;
    // Static, so the million rows are written once even if the library calls this function several
    // times.
    static const bool prepared = Prepare(setup);
    if (!prepared) {
        state.SkipWithError("the statistical database could not be prepared");
        return;
    }
    const int span = kRows / kChecks * kStep;
    const std::string definition = setup.root + "bench.rep";
    // The period runs from 1,000,030 to 1,059,970. Each check then has its first row before the
    // period, 999 rows inside and none after, so the query for all checks returns each row of the
    // table. The stream is a temporary, so the file is closed before the engine loads it. The type
    // Availability makes LoadEvents add up the sums too.
    std::ofstream(definition) << "<settings><report><type>Availability</type><format>csv</format>"
                                 "<fromsecs>"
                              << kStart + kStep / 2 << "</fromsecs><tosecs>"
                              << kStart + span - kStep / 2 << "</tosecs></report></settings>";
    // Setting up the engine stays outside the timed loop.
    CTwRpTallyforge engine(0);
    if (engine.Initialize() != 0 || engine.LoadReportDefinition(definition.c_str()) != 0) {
        state.SkipWithError("the engine could not be set up");
        return;
    }
    for (auto _ : state) {
        // Each round starts afresh, as LoadEvents clears its lists itself.
        if (engine.LoadEvents() != 0) state.SkipWithError("LoadEvents failed");
        benchmark::DoNotOptimize(engine.AvailabilityRecords().size());
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // The rate flag multiplies by the number of iterations and divides by the time, so the value
    // given is the rows of one round.
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows),
                                                  benchmark::Counter::kIsIterationInvariantRate);
    // Linux gives ru_maxrss in KiB, so 524,288 shows as 512. It is the peak of the whole process,
    // filling the database included.
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // The sizes after the last round, not a total over the rounds.
    state.counters["events"] = static_cast<double>(engine.ClosedEvents().size());
    state.counters["checks"] = static_cast<double>(engine.AvailabilityRecords().size());
}
// The count of rounds is fixed at three, so the library does not search for one.
BENCHMARK(BM_LoadEvents)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
