// Whether the tests run in CI (CI=true): there every prerequisite is installed, so a missing
// peer program, time zone or built program fails a test instead of skipping it.
#pragma once

#include <cstdlib>
#include <cstring>

namespace tw::test {

inline bool UnderCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace tw::test
