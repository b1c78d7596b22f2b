/*
 * Checks lazy loading against the real C maths library, with small tables whose results are easy
 * to verify. The tables cover a full binding, a missing entry point, and a set-up that succeeds or
 * fails. Most tests make their own LazyLibrary, so each starts unloaded; only the ProcessLibrary
 * test uses an instance that lasts for the whole process. g_setUps is shared by the tests, so it
 * is compared with an earlier reading.
 */
#include "platform/dl/LazyLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using tw::platform::dl::Entry;
using tw::platform::dl::LazyLibrary;
using tw::platform::dl::ProcessLibrary;
using tw::platform::dl::SymbolTable;

using UnaryFn = double (*)(double);

struct MathApi : SymbolTable {
    Entry<UnaryFn> Sqrt{this, "sqrt"};
    Entry<UnaryFn> Floor{this, "floor"};
};

// The missing entry sits between two that exist, so the binding fails with one slot already
// filled.
struct MathApiAndAMissingOne : SymbolTable {
    Entry<UnaryFn> Sqrt{this, "sqrt"};
    Entry<UnaryFn> Missing{this, "tw_no_such_entry_point"};
    Entry<UnaryFn> Floor{this, "floor"};
};

// A table with a set-up, which counts its runs and fails when told to.
std::atomic<int> g_setUps{0};

template <bool Succeeds>
struct MathApiWithSetUp : SymbolTable {
    static constexpr const char* kSoname = "libm.so.6";
    Entry<UnaryFn> Sqrt{this, "sqrt"};

    bool SetUp(std::string& error) const {
        ++g_setUps;
        // Calling Sqrt here shows that the entries are bound before the set-up runs; an unbound
        // one would be a null function pointer.
        if (Succeeds && Sqrt(4.0) == 2.0) return true;
        error = "the set-up failed";
        return false;
    }
};

TEST(LazyLibraryTest, BindsTheTableOfAPresentLibrary) {
    LazyLibrary<MathApi> library("libm.so.6");
    const MathApi* api = library.Get();
    ASSERT_NE(api, nullptr) << library.Error();
    EXPECT_EQ(library.Error(), "");
    EXPECT_EQ(api->Sqrt(9.0), 3.0);
    EXPECT_EQ(api->Floor(2.5), 2.0);
    EXPECT_STREQ(library.Soname(), "libm.so.6");
}

// Takes the library by reference because it asks the same instance repeatedly: a failure must be
// remembered, not tried again.
template <class Api>
void ExpectMissing(LazyLibrary<Api>& library, const std::vector<std::string>& errorParts) {
    EXPECT_EQ(library.Get(), nullptr);
    // The outcome of the first attempt holds: the second call tells the same.
    EXPECT_EQ(library.Get(), nullptr);
    for (const std::string& part : errorParts)
        EXPECT_NE(library.Error().find(part), std::string::npos) << library.Error();
}

TEST(LazyLibraryTest, AMissingLibraryOrEntryPointGivesNoTableAndTellsWhy) {
    {
        SCOPED_TRACE("no such library");
        LazyLibrary<MathApi> library("libtw-no-such-library.so.7");
        ExpectMissing(library, {"libtw-no-such-library.so.7 cannot be loaded: ",
                                "No such file or directory"});
    }
    {
        SCOPED_TRACE("no such entry point");
        LazyLibrary<MathApiAndAMissingOne> library("libm.so.6");
        ExpectMissing(
            library, {"libm.so.6 has no entry point tw_no_such_entry_point: ", "undefined symbol"});
    }
}

TEST(LazyLibraryTest, TheSetUpRunsOnceAfterBindingAndItsFailureCounts) {
    // Only the difference counts: it is 1 after the first library, however often Get is called,
    // and 2 once the failing one has run.
    const int before = g_setUps.load();
    LazyLibrary<MathApiWithSetUp<true>> library("libm.so.6");
    EXPECT_EQ(library.IfLoaded(), nullptr) << "nothing loaded before the first Get";
    ASSERT_NE(library.Get(), nullptr) << library.Error();
    EXPECT_EQ(library.Get(), library.IfLoaded());
    EXPECT_EQ(g_setUps.load() - before, 1);

    LazyLibrary<MathApiWithSetUp<false>> failing("libm.so.6");
    std::string error;
    EXPECT_EQ(failing.Get(error), nullptr);
    EXPECT_EQ(error, "the set-up failed");
    // The entries were bound, but a failed set-up still makes the library count as not loaded.
    EXPECT_EQ(failing.IfLoaded(), nullptr);
    EXPECT_EQ(failing.Get(), nullptr);
    EXPECT_EQ(g_setUps.load() - before, 2);
}

TEST(LazyLibraryTest, TheProcessHasOneLibraryPerTable) {
    auto& library = ProcessLibrary<MathApiWithSetUp<true>>();
    // The same address shows that the second call made no new library.
    EXPECT_EQ(&library, &ProcessLibrary<MathApiWithSetUp<true>>());
    EXPECT_STREQ(library.Soname(), "libm.so.6");
    ASSERT_NE(library.Get(), nullptr);
    EXPECT_EQ(library.Get()->Sqrt(25.0), 5.0);
}

TEST(LazyLibraryTest, ThreadsAskingAtOnceShareOneTable) {
    LazyLibrary<MathApi> library("libm.so.6");
    // Sized before the threads start, so each writes its own element without a lock and nothing is
    // reallocated.
    std::vector<const MathApi*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&library, &seen, i] { seen[i] = library.Get(); });
    // All threads are joined before the results are read, which makes their writes visible here.
    for (std::thread& thread : threads) thread.join();
    for (const MathApi* api : seen) {
        ASSERT_NE(api, nullptr);
        EXPECT_EQ(api, seen.front());
        EXPECT_EQ(api->Sqrt(16.0), 4.0);
    }
}

}  // namespace
