// A system group made for one test and removed with the object, so that a test can open an
// engine root to a group as the host set-up does and run a step as a user inside or outside
// it. Root only. Accounts are changed one at a time across the machine's test processes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/MachineLock.h"

namespace tw::test {

// groupadd, useradd and their kind under the machine's accounts lock; the program's exit code,
// its output in log.
inline int RunAccountCommand(const std::vector<std::string>& argv, const std::string& log) {
    MachineLock lock("accounts");
    return ChildProcess().Run(argv, log);
}

class TestGroup {
public:
    // name: unique on the machine (a tag and the process id), at most 32 characters.
    TestGroup(std::string name, std::string log) : m_name(std::move(name)), m_log(std::move(log)) {
        m_made = RunAccountCommand({"/usr/sbin/groupadd", m_name}, m_log) == 0;
    }
    ~TestGroup() {
        if (m_made) RunAccountCommand({"/usr/sbin/groupdel", m_name}, m_log);
    }
    TestGroup(const TestGroup&) = delete;
    TestGroup& operator=(const TestGroup&) = delete;

    bool Made() const { return m_made; }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    std::string m_log;
    bool m_made = false;
};

}  // namespace tw::test
