// Whether a shared library is mapped into the test's process, looked up by its soname without
// loading it: for the tests of layers that load their client library on first use. Such a test
// asks in a fresh run of its program (a death test in the "threadsafe" style), since another
// test of the same program may have loaded the library before it.
#pragma once

#include <dlfcn.h>

namespace tw::test {

inline bool LibraryMapped(const char* soname) {
    void* module = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (module == nullptr) return false;
    ::dlclose(module);
    return true;
}

}  // namespace tw::test
