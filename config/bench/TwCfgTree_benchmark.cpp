// Loading the monitoring tree from the configuration store and building it, as the kernel's
// start and every reload pay it: 1,000, 10,000 and 100,000 checks in folders of 100. Reports
// the time per check and the heap a load needs at its peak and keeps afterwards, per check.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>

#include "config/TwCfg.h"
#include "config/TwCfgSchema.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwNode.h"
#include "foundation/KvcRegistry.h"

// ---- Heap accounting of operator new (the tree and the node list) ------------------------------

namespace {
// Usable bytes of the blocks now held through operator new, and the highest value that sum has
// reached since the peak was last set. Blocks that code takes straight from malloc are not
// counted. Both are atomic because any thread may allocate.
std::atomic<int64_t> g_heapInUse{0};
std::atomic<int64_t> g_heapPeak{0};

// Asks for at least one byte, since malloc(0) may return null and would then look like exhausted
// memory. The usable size is counted, not the requested one, so that Release can subtract the same
// amount without knowing the request.
void* Allocate(size_t size) {
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    const int64_t now = g_heapInUse += static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_heapPeak.load();
    // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
    // another has stored one at least as high.
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void Release(void* p) {
    if (p == nullptr) return;
    // The size must be read while the block is still allocated, so before free.
    g_heapInUse -= static_cast<int64_t>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// The nothrow forms must turn the exception into null: one that left a noexcept function would end
// the program.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
// The size passed in is ignored, as Release subtracts what malloc reports for the block.
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace {

constexpr int kChecksPerFolder = 100;

// One engine root with a configuration database of a number of checks, per size, removed at
// exit.
class Engines {
public:
    ~Engines() {
        std::error_code ec;
        // The error_code form reports failures without throwing, which a destructor must not do.
        for (auto& [checks, folder] : m_folders) std::filesystem::remove_all(folder, ec);
        if (!m_registryFolder.empty()) std::filesystem::remove_all(m_registryFolder, ec);
    }

    // The root folder of the engine with that many checks; "" on failure.
    std::string Root(int checks) {
        // The library may call a benchmark function several times while it settles the iteration
        // count, so a database is built once per size and then reused.
        auto found = m_folders.find(checks);
        if (found != m_folders.end()) return found->second + "/";
        std::string folder = MakeFolder("twcfgbench");
        if (folder.empty()) return "";
        m_folders[checks] = folder;
        const std::string root = folder + "/";
        std::filesystem::create_directories(root + "Configuration");
        std::filesystem::create_directories(root + "Sys/Ctrl");
        const std::string db = root + "Configuration/Config.mdb";
        if (CTwCfgStoreSqlite::CreateDatabase(db, "Tarrowind") != 0) return "";
        CTwCfgStoreSqlite store(db);
        if (store.OpenForUpdate() != 0) return "";
        int32_t id = kTwCfgFirstNewNodeId;
        // made counts checks only, while folders also use up IDs. For 1,000 checks there are 10
        // folders and 1,010 nodes: the first folder takes the first ID, its checks the next 100,
        // and the second folder the ID after those, at position 100 / 100 = 1.
        for (int made = 0; made < checks;) {
            const int32_t folderId = id++;
            if (!Put(store, folderId, kTwCfgRootId, made / kChecksPerFolder, 1)) return "";
            for (int i = 0; i < kChecksPerFolder && made < checks; ++i, ++made) {
                if (!Put(store, id++, folderId, i, 10)) return "";
            }
        }
        if (store.Close() != 0) return "";
        return root;
    }

    // A private registry naming the root, for CTwCfg::Open.
    bool UseRoot(const std::string& root) {
        // The folder and the variable are set up once; later calls only rewrite the root value, so
        // one registry serves every size.
        if (m_registryFolder.empty()) {
            m_registryFolder = MakeFolder("twcfgbenchreg");
            if (m_registryFolder.empty()) return false;
            ::setenv("TARROWIND_REGISTRY", (m_registryFolder + "/registry.reg").c_str(), 1);
        }
        // The two calls report success differently: 1 from the first, 0 from the second.
        return KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, 1) == 1 &&
               KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                                 root.c_str(), 1) == 0;
    }

private:
    static std::string MakeFolder(const char* stem) {
        // mkdtemp replaces the six X in place, so the pattern must be a writable string, and it
        // then holds the folder's name.
        std::string pattern = (std::filesystem::temp_directory_path() / stem).string() + "XXXXXX";
        return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }

    // Folders get the same texts as checks, so the bytes reported per check include a share of the
    // folder nodes.
    static bool Put(CTwCfgStoreSqlite& store, int32_t id, int32_t parent, int32_t position,
                    int32_t type) {
        auto record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, id);
        record->SetNumber(TwNodeProp::ParentID, parent);
        record->SetNumber(TwNodeProp::Position, position);
        record->SetNumber(TwNodeProp::Type, type);
        record->SetText(TwNodeProp::Name, "Check " + std::to_string(id));
        record->SetText(TwNodeProp::Text5, "host-" + std::to_string(id) + ".example.net");
        record->SetText(TwNodeProp::EmailOnFailure, "~1;admin@example.net");
        return store.PutRecord(TwCfgKind::Node, *record) == 0;
    }

    std::map<int, std::string> m_folders;
    std::string m_registryFolder;
};

Engines& TheEngines() {
    static Engines engines;
    return engines;
}

void BM_LoadTree(benchmark::State& state) {
    const int checks = static_cast<int>(state.range(0));
    const std::string root = TheEngines().Root(checks);
    // The registry must name this size's root before cfg.Open below reads it.
    if (root.empty() || !TheEngines().UseRoot(root)) {
        state.SkipWithError("cannot create the configuration database");
        return;
    }
    CTwCfg cfg("bench");
    if (cfg.Open(1, 1) != 0) {
        state.SkipWithError("cannot open the configuration");
        return;
    }
    int64_t peak = 0;
    int64_t kept = 0;
    for (auto _ : state) {
        CTwNode* tree = nullptr;
        const int64_t before = g_heapInUse.load();
        // The peak restarts at the present level, so peak minus before is the growth of this load
        // alone.
        g_heapPeak.store(before);
        if (cfg.LoadTree(tree, kTwCfgRootId, 1) != 0) {
            state.SkipWithError("load failed");
            cfg.FreeTree(tree, 0);
            break;
        }
        // peak keeps the largest growth of any iteration, kept the value of the last one.
        peak = std::max(peak, g_heapPeak.load() - before);
        kept = g_heapInUse.load() - before;
        benchmark::DoNotOptimize(tree);
        // Counting and freeing are not timed. The tree must be freed before the next iteration
        // takes its baseline, or the trees would pile up.
        state.PauseTiming();
        if (cfg.CountChecks(tree, 0) != checks) state.SkipWithError("wrong tree");
        cfg.FreeTree(tree, 0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * checks);
    // A rate divides the count by the measured time and kInvert turns the result over: 10 loads of
    // 1,000 checks in 0.5 s are 20,000 per second, shown as 50 microseconds per check.
    state.counters["time_per_check"] =
        benchmark::Counter(static_cast<double>(checks) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_bytes_per_check"] = static_cast<double>(peak) / checks;
    state.counters["tree_bytes_per_check"] = static_cast<double>(kept) / checks;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        // The high-water mark of the whole process, which never falls: it includes building the
        // databases and the sizes run earlier.
        state.counters["process_max_rss_kb"] = static_cast<double>(usage.ru_maxrss);
    }
}

BENCHMARK(BM_LoadTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
