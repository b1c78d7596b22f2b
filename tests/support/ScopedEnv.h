// An environment variable set (or removed) for the life of the object and restored after it.
// Not thread-safe: tests set their variables before they start threads.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace tw::test {

class ScopedEnv {
public:
    // value null: the variable is removed.
    ScopedEnv(std::string name, const char* value) : m_name(std::move(name)) {
        if (const char* old = ::getenv(m_name.c_str()); old != nullptr) m_saved = old;
        if (value != nullptr) {
            ::setenv(m_name.c_str(), value, 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    ScopedEnv(std::string name, const std::string& value)
        : ScopedEnv(std::move(name), value.c_str()) {}
    ~ScopedEnv() {
        if (m_saved) {
            ::setenv(m_name.c_str(), m_saved->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

}  // namespace tw::test
