// The trace form of a failed system call: "call: reason".
#pragma once

#include <cstring>
#include <string>

namespace tw::platform::net {

inline std::string ErrnoText(const char* call, int code) {
    return std::string(call) + ": " + std::strerror(code);
}

}  // namespace tw::platform::net
