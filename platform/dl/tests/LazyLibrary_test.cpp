#include "platform/dl/LazyLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using tw::platform::dl::Entry;
using tw::platform::dl::LazyLibrary;
using tw::platform::dl::SymbolTable;

using UnaryFn = double (*)(double);

struct MathApi : SymbolTable {
    Entry<UnaryFn> Sqrt{this, "sqrt"};
    Entry<UnaryFn> Floor{this, "floor"};
};

struct MathApiAndAMissingOne : SymbolTable {
    Entry<UnaryFn> Sqrt{this, "sqrt"};
    Entry<UnaryFn> Missing{this, "tw_no_such_entry_point"};
    Entry<UnaryFn> Floor{this, "floor"};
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

TEST(LazyLibraryTest, ThreadsAskingAtOnceShareOneTable) {
    LazyLibrary<MathApi> library("libm.so.6");
    std::vector<const MathApi*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&library, &seen, i] { seen[i] = library.Get(); });
    for (std::thread& thread : threads) thread.join();
    for (const MathApi* api : seen) {
        ASSERT_NE(api, nullptr);
        EXPECT_EQ(api, seen.front());
        EXPECT_EQ(api->Sqrt(16.0), 4.0);
    }
}

}  // namespace
