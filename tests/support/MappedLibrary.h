// Whether a shared library is mapped into the test's process, looked up by its soname without
// loading it, and the check that a layer loads its client library on its first use alone. The
// check runs in a fresh run of the test's program (a death test in the "threadsafe" style):
// another test of the same program may have loaded the library before it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tw::test {

inline bool LibraryMapped(const char* soname) {
    void* module = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (module == nullptr) return false;
    ::dlclose(module);
    return true;
}

// Expects soname unmapped before use runs and mapped after it; use returns a text of its
// outcome, which must be outcome (no regular expression characters in it).
template <class Use>
void ExpectLoadedByFirstUse(const char* soname, Use use, const std::string& outcome) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int before = LibraryMapped(soname) ? 1 : 0;
            const std::string text = use();
            std::fprintf(stderr, "mapped before %d, after %d; %s\n", before,
                         LibraryMapped(soname) ? 1 : 0, text.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "mapped before 0, after 1; " + outcome);
}

}  // namespace tw::test
