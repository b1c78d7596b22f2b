// Test support for check threads: a fake dispatcher that collects the posted results, a private
// registry and debug folder for the trace values the threads read, and a fixture that starts a
// check thread in virtual time and hands it nodes the way the dispatcher does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/TwNode.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcThread.h"
#include "kernel/WThread.h"
#include "kernel/checks/WThreadCheck.h"
#include "platform/clock/Clock.h"

namespace checktest {

// Generous: a loaded 2-core machine, and sanitizers.
constexpr unsigned kLongWaitMs = 20000;

// Waits for the condition, polling; true when it held within the time.
template <class Predicate>
bool WaitUntil(Predicate&& predicate, unsigned timeoutMs = kLongWaitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The dispatcher's side of the hand-off: THREAD_MSG1 brings a result node.
class FakeParent : public CKvcThread {
public:
    FakeParent() : CKvcThread("FakeDispatcher", 60000) {}
    ~FakeParent() override { Stop(kLongWaitMs); }

    // The next result, or nothing within the time.
    std::unique_ptr<CTwNode> WaitForResult(unsigned timeoutMs = kLongWaitMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return !m_results.empty(); })) {
            return nullptr;
        }
        std::unique_ptr<CTwNode> node = std::move(m_results.front());
        m_results.pop_front();
        return node;
    }
    int Received() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_received;
    }

    // Runs on the posting thread as an answer is posted.
    std::function<void()> onPost;

    int PostMsg1(KvcThreadParam&& object) override {
        if (onPost) onPost();
        return CKvcThread::PostMsg1(std::move(object));
    }

protected:
    int OnMsg1(KvcThreadParam object) override {
        std::unique_ptr<CTwNode> node = KvcTakeParam<CTwNode>(object);
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_received;
        if (node) m_results.push_back(std::move(node));
        m_changed.notify_all();
        return 0;
    }

private:
    // Guards the results and the count.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<CTwNode>> m_results;
    int m_received = 0;
};

// The registry file and the debug folder of the test, in a temporary folder of its own.
class PrivateEnvironment {
public:
    PrivateEnvironment() {
        char pattern[] = "/tmp/twchecks.XXXXXX";
        const char* made = mkdtemp(pattern);
        m_dir = made != nullptr ? made : "/tmp";
        Save("TARROWIND_REGISTRY", m_dir + "/registry.reg");
        // Not created: nothing is written to the debug folder.
        Save("TARROWIND_DEBUGDIR", m_dir + "/kvdebug");
    }
    ~PrivateEnvironment() {
        for (auto& [name, value] : m_saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    const std::string& Dir() const { return m_dir; }

private:
    void Save(const char* name, const std::string& value) {
        const char* old = getenv(name);
        m_saved.emplace_back(
            name, old != nullptr ? std::optional<std::string>(old) : std::optional<std::string>());
        setenv(name, value.c_str(), 1);
    }

    std::string m_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The catalogue's text of an error code, as explanations show it.
inline std::string ErrorText(int32_t code) {
    CKvcString text;
    KvcDescribeError(code, text);
    return text.str();
}

// A check node as the dispatcher's tree holds it.
inline CTwNode MakeCheck(int32_t id, int32_t type) {
    CTwNode node;
    node.Cfg.ID = id;
    node.Cfg.Name.Format("check %d", id);
    node.Cfg.Function.Type = type;
    return node;
}

// A started parent and helpers to run one check thread of the test against it.
class CheckThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_parent.SetClock(m_startClock);
        ASSERT_EQ(m_parent.Start(kLongWaitMs), 0);
    }

    // Starts the thread with the virtual clock (or checkClock, for a check that waits for a
    // real peer in real time) and, when asked, hands it the settings.
    void StartThread(CWThreadCheck& thread, bool withSettings = true,
                     tw::platform::Clock* checkClock = nullptr) {
        thread.SetClock(m_startClock);
        thread.SetCheckClock(checkClock != nullptr ? checkClock : &m_clock);
        thread.SetParentThread(&m_parent);
        ASSERT_EQ(thread.Start(kLongWaitMs), 0);
        if (withSettings) {
            ASSERT_EQ(thread.PostGlobalSettings(CTwGlobalSettings2Thread()), 0);
            ASSERT_TRUE(WaitUntil([&] { return thread.GetSettingsReceived() == 1; }));
        }
    }

    // The dispatcher's hand-off: claim, post a copy, wait for the answer and the release.
    std::unique_ptr<CTwNode> HandOff(CWThreadCheck& thread, const CTwNode& node) {
        EXPECT_EQ(thread.SetOwner(this), 1) << "the thread was still claimed";
        EXPECT_EQ(thread.PostCheckNode(node), 0);
        std::unique_ptr<CTwNode> result = m_parent.WaitForResult();
        EXPECT_TRUE(WaitUntil([&] { return thread.GetOwner() == nullptr; }))
            << "the claim was not released";
        return result;
    }

    PrivateEnvironment m_environment;
    tw::platform::FakeClock m_startClock;  // only the threads' start delay sleeps on it
    tw::platform::FakeClock m_clock{1700000000, 5000};
    FakeParent m_parent;
};

}  // namespace checktest
