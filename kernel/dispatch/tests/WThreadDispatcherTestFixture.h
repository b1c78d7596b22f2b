// Test support of the dispatcher: a dispatcher whose start and stop run on the test thread
// (no loop) and whose posts to itself can be captured, check threads that never run a loop and
// record, refuse or throw on what they are handed, trees built in memory, and a fixture with a
// private engine root, registry, configuration database, fake clock and pinned time zone.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/TwIPC.h"
#include "config/TwNode.h"
#include "config/TwTree.h"
#include "config/tests/TwCfgTestFixture.h"
#include "foundation/KvcProfile.h"
#include "kernel/checks/CheckThreadKind.h"
#include "kernel/checks/WThreadCheck.h"
#include "kernel/dispatch/WThreadDispatcher.h"
#include "platform/clock/Clock.h"
#include "tests/support/LocalTime.h"

namespace dispatchtest {

inline constexpr int32_t kPingType = 10;       // accepted by the ICMP kind
inline constexpr int32_t kVbScriptType = 100;  // accepted only by the VBScript kind

using tw::test::LocalTime;
using tw::test::ScopedTimeZone;

inline CTwNode* NewCheck(int32_t id, int32_t type = kPingType) {
    auto* node = new CTwNode();
    node->Cfg.ID = id;
    node->Cfg.Name = ("Check " + std::to_string(id)).c_str();
    node->Cfg.Function.Type = type;
    return node;
}

// A root folder (ID 1) holding the nodes as one level, in order. The tree owns them.
inline CTwNode* NewTree(const std::vector<CTwNode*>& children) {
    auto* root = new CTwNode();
    root->Cfg.ID = 1;
    root->Cfg.Function.Type = 1;
    CTwNode** link = &root->Cfg.Child.Node;
    for (CTwNode* child : children) {
        *link = child;
        link = &child->Cfg.Next.Node;
    }
    return root;
}

// The same tree as its owner: what the dispatcher takes over.
inline TwTreePtr NewOwnedTree(const std::vector<CTwNode*>& children) {
    return TwTreePtr(NewTree(children));
}

// A check thread of the ICMP kind without a loop. PostCheckNode records the node's ID, refuses
// the post or throws, as set.
class FakeCheckThread : public CWThreadCheck {
public:
    enum class Mode { Accept, Refuse, Throw };

    explicit FakeCheckThread(int32_t index, CheckThreadKind kind = CheckThreadKind::Icmp)
        : CWThreadCheck(static_cast<int32_t>(kind), index,
                        ("CWThreadCheckFake" + std::to_string(index)).c_str()) {}

    // The running flag of a started thread, without a loop.
    void MarkRunning() { CKvcThread::OnStart(); }
    void MarkStopped() { CKvcThread::OnStop(); }

    int PostCheckNode(const CTwNode& node) override {
        if (mode == Mode::Refuse) return -1;
        if (mode == Mode::Throw) throw std::runtime_error("post failed");
        received.push_back(node.Cfg.ID);
        receivedBusy.push_back(node.Result.Busy);
        return 0;
    }

    int PostGlobalSettings(const CTwGlobalSettings2Thread&) override {
        ++settingsPosted;
        return 0;
    }

    Mode mode = Mode::Accept;
    int settingsPosted = 0;
    std::vector<int32_t> received;
    std::vector<int32_t> receivedBusy;
};

// A dispatcher driven from the test thread: Begin runs the start on this thread and sets the
// state a running loop would have, End the stop. With capture on, nodes it posts to itself are
// kept for the test instead of being queued.
class TestDispatcher : public CWThreadDispatcher {
public:
    explicit TestDispatcher(CWThread** checkThreads, unsigned timerMs = kDispatcherTimerMs)
        : CWThreadDispatcher(0, checkThreads, nullptr, timerMs) {}
    ~TestDispatcher() override {
        if (m_begun) End();
    }

    void Begin(tw::platform::Clock& clock) {
        SetDispatcherClock(&clock);
        SetState(STARTED);
        OnStart();
        m_begun = true;
    }
    void End() {
        m_begun = false;
        OnStop();
        SetState(STOPPED);
    }
    void SetStateForTest(int state) { SetState(state); }

    int PostMsg1(KvcThreadParam&& object) override {
        if (!capture) return CWThreadDispatcher::PostMsg1(std::move(object));
        if (GetState() != STARTED) return 0;
        if (std::unique_ptr<CTwNode> node = KvcTakeParam<CTwNode>(object)) {
            posted.push_back(std::move(node));
        }
        return 0;
    }

    // The captured nodes, handed over.
    std::vector<std::unique_ptr<CTwNode>> TakePosted() { return std::move(posted); }

    bool capture = true;
    std::vector<std::unique_ptr<CTwNode>> posted;

private:
    bool m_begun = false;
};

// A private engine root with its configuration database and registry, the Europe/Berlin
// time zone and a fake clock at a Monday noon.
class DispatcherFixture : public twcfgtest::CfgFixture {
protected:
    void SetUp() override {
        CfgFixture::SetUp();
        for (const char* folder : {"Sys/Not", "Sys/Res", "Sys/Act", "Sys/tmp", "Logs"}) {
            std::filesystem::create_directories(m_root + folder);
        }
        m_zone.emplace("Europe/Berlin");
        m_clock.SetNow(LocalTime(2024, 3, 25, 12, 0, 0));
    }

    void TearDown() override {
        m_zone.reset();
        CfgFixture::TearDown();
    }

    // A request of the Manager application in the control file ("MonitorNow" or
    // "ClearFailureNow"), under the node's ID or "0" for all nodes.
    void WriteControlRequest(const char* section, const char* key) {
        const std::string file = m_root + "Sys/Ctrl/control.dat";
        ASSERT_EQ(1, KvcWriteProfileString(section, key, "1", file.c_str()));
    }
    std::string ControlValue(const char* section, const char* key) {
        const std::string file = m_root + "Sys/Ctrl/control.dat";
        CKvcString value;
        KvcGetProfileString(section, key, "", value, file.c_str());
        return value.str();
    }

    std::optional<ScopedTimeZone> m_zone;
    tw::platform::FakeClock m_clock;
};

}  // namespace dispatchtest
