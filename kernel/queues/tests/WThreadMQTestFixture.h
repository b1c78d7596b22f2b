// What the queue thread tests share: a private registry and debug folder in the environment, an
// engine root in a temporary folder with its queue folder, file helpers, and a run of a queue
// thread's scan on its own worker thread (the stop tests read the thread's state).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/TwNotification.h"
#include "foundation/KvcThread.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace mqtest {

namespace fs = std::filesystem;

using tw::test::ReadAll;
using tw::test::WaitFor;
using tw::test::WriteAll;

// Registry and debug folder of the test's own, and an engine root "<tmp>/root/" with its queue
// folder and log folder. Restores the environment at the end.
class QueueFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tw-mq-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_dir = pattern;
        Save("TARROWIND_REGISTRY", m_dir + "/registry.reg");
        fs::create_directories(m_dir + "/kvdebug");
        Save("TARROWIND_DEBUGDIR", m_dir + "/kvdebug");
        m_root = m_dir + "/root/";
        fs::create_directories(m_root + "Logs");
        fs::create_directories(m_root + "Sys");
        ASSERT_EQ(0, TwCreateQueueFolder((m_root + kTwQueueFolderName).c_str()));
        m_queue = m_root + kTwQueueFolderName;
    }
    void TearDown() override {
        for (auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string QueuePath(const std::string& name) const { return m_queue + "/" + name; }
    // The names in the queue folder, sorted.
    std::vector<std::string> QueueFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_queue)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string ErrorLog() const { return ReadAll(m_dir + "/kvdebug/Korvane.log"); }

    std::string m_dir;
    std::string m_root;   // ends with "/"
    std::string m_queue;  // no trailing "/"

private:
    void Save(const std::string& name, const std::string& value) {
        const char* old = ::getenv(name.c_str());
        m_saved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A queue thread whose life and scan the test runs: on the test thread (Begin, End, Scan) or,
// when started, on the worker thread (ScanOnThread).
template <class Thread>
class TestThread : public Thread {
public:
    void Begin() { this->OnStart(); }
    void End() { this->OnStop(); }
    void Scan() { this->OnTimer(0); }
    bool ScanOnThread() {
        m_scanned = std::promise<void>();
        std::future<void> done = m_scanned.get_future();
        if (this->PostMsg2(std::make_unique<CKvcBase>()) != 0) return false;
        return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

protected:
    int OnMsg2(KvcThreadParam) override {
        this->OnTimer(0);
        m_scanned.set_value();
        return 0;
    }

private:
    std::promise<void> m_scanned;
};

}  // namespace mqtest
