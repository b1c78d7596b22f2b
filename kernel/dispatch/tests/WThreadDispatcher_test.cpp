/*
 * Drives the dispatcher through its passes and checks which checks are listed, flagged, handed to
 * threads and answered. Most tests run on the test's own thread: they give the dispatcher a tree,
 * set the fake clock, call BuildScanList, HandOffCheck or CheckAllNodes directly and then look at
 * the nodes, the fake threads and the captured posts. The raw node pointers a test keeps stay
 * valid only until the next ReplaceTree or the stop, because the tree owns the nodes. Order
 * matters: a tree must be in place before a pass, and the clock must move past the rebuild period,
 * or force must be set, before a change shows up in the list. The last test starts a real
 * dispatcher and eight real check threads and counts what each side saw.
 */
#include "kernel/dispatch/WThreadDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "kernel/dispatch/MQClient.h"
#include "kernel/dispatch/tests/WThreadDispatcherTestFixture.h"

using namespace dispatchtest;

namespace {

// The IDs of the scan list in order.
std::vector<int32_t> ScanOrder(CWThreadDispatcher& dispatcher) {
    // The list keeps its own position for GetFirst and GetNext, so nothing else may walk it while
    // this loop runs.
    std::vector<int32_t> ids;
    CKvcList& list = dispatcher.GetScanList();
    for (CKvcBase* item = list.GetFirst(); item != nullptr; item = list.GetNext()) {
        ids.push_back(static_cast<CTwNode*>(item)->Cfg.ID);
    }
    return ids;
}

// Builds a check in interval mode (mode 0) that was last scanned at the given time. With interval
// 60, a lastScan of now - 60 makes it due and now - 59 does not. A lastScan of 0 stands for a
// check that has long been due.
CTwNode* IntervalCheck(int32_t id, int32_t interval, time_t lastScan) {
    CTwNode* node = NewCheck(id);
    node->Cfg.ScanFrequency.Mode = 0;
    node->Cfg.ScanFrequency.Interval = interval;
    // The node stores seconds in 32 bits, so test times must stay before January 2038.
    node->Srvc.ScanInfo.LastScanTime = static_cast<int32_t>(lastScan);
    return node;
}

// A file that cannot be opened gives an empty string, so a caller sees it as missing text and not
// as an error of its own.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Adds a dispatcher and three fake threads to the base fixture. Slot 0 is left stopped and slots 1
// and 2 run, so a hand-off that ignores the thread state shows up at once as a node in thread 0.
class DispatcherTest : public DispatcherFixture {
protected:
    void SetUp() override {
        DispatcherFixture::SetUp();
        // A failed ASSERT in the base only leaves the base's SetUp. Without this test the
        // dispatcher would be built on a half-made fixture; TearDown copes with the pointer still
        // being null.
        if (HasFatalFailure()) return;
        for (int i = 0; i < 3; ++i) m_threads.push_back(std::make_unique<FakeCheckThread>(i));
        for (size_t i = 0; i < m_threads.size(); ++i) m_table[i] = m_threads[i].get();
        m_threads[1]->MarkRunning();
        m_threads[2]->MarkRunning();
        m_dispatcher = std::make_unique<TestDispatcher>(m_table);
        // The table must be filled by now, since the dispatcher copies it at its start and later
        // changes to m_table do not reach it.
        m_dispatcher->Begin(m_clock);
    }

    void TearDown() override {
        // The dispatcher goes first because its copy of the table points at the threads. The base
        // comes last because the clock and the directory the dispatcher uses belong to it.
        m_dispatcher.reset();
        m_threads.clear();
        DispatcherFixture::TearDown();
    }

    time_t Now() const { return m_clock.Now(); }

    std::vector<std::unique_ptr<FakeCheckThread>> m_threads;
    // Three slots are filled; the other five stay null.
    CWThread* m_table[8] = {};
    std::unique_ptr<TestDispatcher> m_dispatcher;
};

// ---- Rebuild periods -------------------------------------------------------------------------

TEST_F(DispatcherTest, ScanListIsRebuiltOnlyAfterItsPeriod) {
    struct Row {
        const char* name;
        int checks;
        int elapsed;
        bool rebuilt;
    };
    // The period grows with the list: 2 seconds below 50 checks, 5 seconds from 50 on and 10
    // seconds from 500 on. The elapsed time must exceed it, so 49 checks are rebuilt at 3 seconds
    // and not at 2. A negative elapsed time rebuilds as well; otherwise a clock set back by an
    // hour would freeze the list for that hour.
    const Row rows[] = {
        {"49 checks: 2 seconds are not more than the period", 49, 2, false},
        {"49 checks: rebuilt after more than 2 seconds", 49, 3, true},
        {"50 checks: 5 seconds are not more than the period", 50, 5, false},
        {"50 checks: rebuilt after more than 5 seconds", 50, 6, true},
        {"500 checks: 10 seconds are not more than the period", 500, 10, false},
        {"500 checks: rebuilt after more than 10 seconds", 500, 11, true},
        {"a wall clock stepped back counts as elapsed", 49, -3600, true},
        {"a large list stepped back by one second is rebuilt", 500, -1, true},
    };
    const time_t start = Now();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<CTwNode*> checks;
        for (int i = 0; i < row.checks; ++i) checks.push_back(IntervalCheck(100 + i, 3600, start));
        m_clock.SetNow(start);
        m_dispatcher->ReplaceTree(NewOwnedTree(checks));
        // The forced build sets the last build time to start, whatever the row before left there,
        // so that elapsed counts from a known point.
        m_dispatcher->BuildScanList(0, 0, 1);
        ASSERT_EQ(row.checks, m_dispatcher->GetScanList().GetCount());
        ASSERT_EQ(start, m_dispatcher->GetLastScanListBuild());

        m_clock.SetNow(start + row.elapsed);
        m_dispatcher->BuildScanList(0, 0, 0);
        // The build time moves only when the list is really rebuilt, which makes it the evidence
        // for both outcomes.
        EXPECT_EQ(row.rebuilt ? start + row.elapsed : start, m_dispatcher->GetLastScanListBuild());
    }
    // Spares the stop publishing every check.
    m_dispatcher->ReplaceTree(nullptr);
}

TEST_F(DispatcherTest, RequestsAndForceRebuildAtOnce) {
    const time_t start = Now();
    m_dispatcher->ReplaceTree(NewOwnedTree({IntervalCheck(100, 3600, start)}));
    m_dispatcher->BuildScanList(0, 0, 1);
    struct Row {
        const char* name;
        int monitorAll, clearAll, force;
    };
    // Each row sets one argument and comes one second after the build before it. That is within
    // the 2-second period of a one-check list, so the rebuild can only come from that argument.
    const Row rows[] = {{"monitor-all", 1, 0, 0}, {"clear-all", 0, 1, 0}, {"force", 0, 0, 1}};
    int second = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_clock.SetNow(start + ++second);
        m_dispatcher->BuildScanList(row.monitorAll, row.clearAll, row.force);
        EXPECT_EQ(start + second, m_dispatcher->GetLastScanListBuild());
    }
}

// ---- Due rules -------------------------------------------------------------------------------

TEST_F(DispatcherTest, DueRulesFlagNodesOfTheScanList) {
    // One node, one pass: setUp prepares the node, the two request fields prepare the call, and
    // the last three say whether the node is listed and which flags it carries afterwards.
    struct Row {
        const char* name;
        std::function<void(CTwNode&, time_t now)> setUp;
        int monitorAll;
        bool monitorNowRequest;
        bool inList;
        int32_t monitorNow;
        int32_t pending;
    };
    auto interval = [](int32_t every, int ago) {
        // Captures by copy, because every and ago are gone once the outer lambda has returned.
        return [=](CTwNode& node, time_t now) {
            node.Cfg.ScanFrequency.Mode = 0;
            node.Cfg.ScanFrequency.Interval = every;
            node.Srvc.ScanInfo.LastScanTime = static_cast<int32_t>(now - ago);
        };
    };
    // An interval is due when the elapsed time reaches it, so 60 of 60 seconds is due. This
    // differs from the rebuild period, which must be exceeded.
    const Row rows[] = {
        {"interval 60, scanned 60 seconds ago: due", interval(60, 60), 0, false, true, 1, 0},
        {"interval 60, scanned 59 seconds ago: not due", interval(60, 59), 0, false, true, 0, 0},
        {"a last scan in the future (clock stepped back) is due", interval(60, -3600), 0, false,
         true, 1, 0},
        {"pending becomes flagged and stays pending",
         [&](CTwNode& node, time_t now) {
             // Scanned just now with an hour to go, so the time alone would not flag it; the flag
             // can only come from Pending.
             interval(3600, 0)(node, now);
             node.Srvc.ScanInfo.Pending = 1;
         },
         0, false, true, 1, 1},
        {"a flagged node stays flagged",
         [&](CTwNode& node, time_t now) {
             interval(3600, 0)(node, now);
             node.Srvc.ScanInfo.MonitorNow = 1;
         },
         0, false, true, 1, 0},
        {"a busy node is left out",
         [&](CTwNode& node, time_t now) {
             // Ten times overdue, so the node is missing from the list because it is busy and for
             // no other reason. The folder and trap rows below work the same way.
             interval(60, 600)(node, now);
             node.Result.Busy = 1;
         },
         0, false, false, 0, 0},
        {"a folder is left out",
         [&](CTwNode& node, time_t now) {
             interval(60, 600)(node, now);
             node.Cfg.Function.Type = 1;
         },
         0, false, false, 0, 0},
        {"a trap receive check is left out",
         [&](CTwNode& node, time_t now) {
             interval(60, 600)(node, now);
             node.Cfg.Function.Type = 42;
         },
         0, false, false, 0, 0},
        {"mode 2 runs only on request",
         [](CTwNode& node, time_t) {
             node.Cfg.ScanFrequency.Mode = 2;
             node.Srvc.ScanInfo.Pending = 0;
         },
         0, false, true, 0, 0},
        {"monitor-all with the node's request flags and pends", interval(3600, 0), 1, true, true, 1,
         1},
        {"monitor-all without the node's request falls back to its interval", interval(60, 61), 1,
         false, true, 1, 0},
        {"the node's request alone waits for monitor-all", interval(3600, 0), 0, true, true, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTwNode* node = NewCheck(100);
        row.setUp(*node, Now());
        m_dispatcher->ReplaceTree(NewOwnedTree({node}));
        // The request is a value in the control file under the node's ID. It must be written
        // before the pass that is to read it.
        if (row.monitorNowRequest) WriteControlRequest("MonitorNow", "100");
        m_dispatcher->BuildScanList(row.monitorAll, 0, 1);
        const std::vector<int32_t> order = ScanOrder(*m_dispatcher);
        // The tree has a single check, so a list of one entry means that the node was taken in.
        EXPECT_EQ(row.inList, order.size() == 1);
        if (row.inList) {
            EXPECT_EQ(row.monitorNow, node->Srvc.ScanInfo.MonitorNow);
            EXPECT_EQ(row.pending, node->Srvc.ScanInfo.Pending);
        }
        // A request is taken only by a monitor-all rebuild.
        if (row.monitorNowRequest) {
            EXPECT_EQ(row.monitorAll != 0 ? "" : "1", ControlValue("MonitorNow", "100"));
            // Every row uses ID 100, so a request that was left waiting must be removed or it
            // could reach a later row.
            KvcWriteProfileString("MonitorNow", "100", nullptr,
                                  (m_root + "Sys/Ctrl/control.dat").c_str());
        }
    }
}

// An answer that comes back seconds after the pass that flagged its check (a large tree's) does
// not push the check's next run back by a whole rebuild period.
TEST_F(DispatcherTest, AnIntervalCountsFromThePassThatFlaggedTheCheck) {
    const time_t start = Now();
    // With interval 10 and a last scan 600 seconds back, the first pass flags the check, and the
    // due time is taken from that pass.
    CTwNode* node = IntervalCheck(100, 10, start - 600);
    m_dispatcher->ReplaceTree(NewOwnedTree({node}));
    m_dispatcher->BuildScanList(0, 0, 1);
    ASSERT_EQ(1, node->Srvc.ScanInfo.MonitorNow);
    // The walk hands it off; its answer arrives 3 seconds after the pass.
    node->Srvc.ScanInfo.MonitorNow = 0;
    m_clock.SetNow(start + 3);
    // An answer arrives as a copy of the node; ProcessCheckResult carries it over to the node in
    // the tree, as the LastScanTime read below shows.
    CTwNode copy(*node);
    copy.Srvc.Result.Result = 1;
    m_dispatcher->ProcessCheckResult(copy);
    ASSERT_EQ(start + 3, node->Srvc.ScanInfo.LastScanTime);

    struct Row {
        const char* name;
        int afterPass;
        int32_t monitorNow;
    };
    // The pass ran at start and the answer came at start + 3. Counted from the answer the check
    // would be due at start + 13; counted from the pass it is due at start + 10, which is what the
    // second row demands.
    const Row rows[] = {
        {"9 seconds after the pass: not due", 9, 0},
        {"10 seconds after the pass, 7 after the answer: due", 10, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_clock.SetNow(start + row.afterPass);
        // Forced, because the rows are only one second apart and the second would otherwise fall
        // within the rebuild period.
        m_dispatcher->BuildScanList(0, 0, 1);
        EXPECT_EQ(row.monitorNow, node->Srvc.ScanInfo.MonitorNow);
    }
    EXPECT_EQ(start + 10, node->Srvc.ScanInfo.DueTime) << "the next interval counts from here";
    m_dispatcher->ReplaceTree(nullptr);
}

TEST_F(DispatcherTest, ScanOrderPutsFlaggedThenPendingThenLongestWaiting) {
    const time_t now = Now();
    CTwNode* idle = IntervalCheck(10, 3600, now);
    CTwNode* recent = IntervalCheck(11, 60, now - 100);
    CTwNode* oldest = IntervalCheck(12, 60, now - 500);
    CTwNode* pending = IntervalCheck(13, 3600, now);
    pending->Srvc.ScanInfo.Pending = 1;
    CTwNode* sameAge = IntervalCheck(9, 60, now - 100);
    m_dispatcher->ReplaceTree(NewOwnedTree({idle, recent, oldest, pending, sameAge}));
    m_dispatcher->BuildScanList(0, 0, 1);
    // 13 leads because it was pending before the pass, although its interval has not run out. 12
    // has waited 500 seconds; 9 and 11 both 100, and the lower ID wins although 11 comes first in
    // the tree. 10 is not flagged and goes last.
    EXPECT_EQ((std::vector<int32_t>{13, 12, 9, 11, 10}), ScanOrder(*m_dispatcher));
}

// ---- Schedules -------------------------------------------------------------------------------

TEST_F(DispatcherTest, ScheduledScanTimesAcrossDaylightSavingChanges) {
    // Mondays at 14:00 local time; Berlin changes to summer time on Sunday 31 March 2024 and
    // back on Sunday 27 October 2024.
    const time_t scanTime = LocalTime(2024, 1, 15, 14, 0, 0);
    CKvcString schedule;
    // The first field switches weekdays on, here Monday, and the second gives the start, of which
    // the local time of day counts. The cast keeps the argument in step with %lld whatever the
    // width of time_t is.
    schedule.Format("e0100000;%lld;0", static_cast<long long>(scanTime));
    // A row is a window: the check is due when a scan time lies after since and no later than now.
    struct Row {
        const char* name;
        time_t since;
        time_t now;
        int due;
    };
    // The scan time is 14:00 on the local clock throughout the year. Adding fixed weeks of 604800
    // seconds to the January start would give 15:00 on 1 April, so the 14:00 and 15:00 summer rows
    // would both fail. The long window from Saturday to Tuesday shows that a scan time inside a
    // gap is found and not only one close to now.
    const Row rows[] = {
        {"Monday 14:00 in winter time", LocalTime(2024, 3, 25, 13, 59, 58),
         LocalTime(2024, 3, 25, 14, 0, 1), 1},
        {"not again later that Monday", LocalTime(2024, 3, 25, 14, 0, 1),
         LocalTime(2024, 3, 25, 18, 0, 0), 0},
        {"not again that week, across the change", LocalTime(2024, 3, 25, 14, 0, 1),
         LocalTime(2024, 3, 31, 23, 0, 0), 0},
        {"Monday 14:00 in summer time", LocalTime(2024, 4, 1, 13, 59, 58),
         LocalTime(2024, 4, 1, 14, 0, 1), 1},
        {"not at 13:00 summer time (14:00 winter offset)", LocalTime(2024, 4, 1, 12, 59, 58),
         LocalTime(2024, 4, 1, 13, 0, 1), 0},
        {"not at 15:00 summer time", LocalTime(2024, 4, 1, 14, 59, 58),
         LocalTime(2024, 4, 1, 15, 0, 1), 0},
        {"a gap over the change still catches the scan time", LocalTime(2024, 3, 30, 12, 0, 0),
         LocalTime(2024, 4, 2, 9, 0, 0), 1},
        {"Tuesday is not enabled", LocalTime(2024, 4, 2, 13, 59, 58),
         LocalTime(2024, 4, 2, 14, 0, 1), 0},
        {"Monday 14:00 after the change back", LocalTime(2024, 10, 28, 13, 59, 58),
         LocalTime(2024, 10, 28, 14, 0, 1), 1},
        {"not at 15:00 after the change back", LocalTime(2024, 10, 28, 14, 59, 58),
         LocalTime(2024, 10, 28, 15, 0, 1), 0},
    };
    CTwNode node;
    node.Cfg.ID = 100;
    node.Cfg.Function.Type = kPingType;
    node.Cfg.ScanFrequency.Mode = 1;
    node.Cfg.ScanFrequency.Schedule.Text = schedule;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.due, TwIsScanScheduleDue(node, row.since, row.now));
    }

    SCOPED_TRACE("only checks in schedule mode with a schedule are due");
    // The window of the first row, which is due for the unchanged node. Each copy below differs in
    // one field, so a 0 can only come from that field.
    const time_t since = LocalTime(2024, 3, 25, 13, 59, 58);
    const time_t now = LocalTime(2024, 3, 25, 14, 0, 1);
    CTwNode interval(node);
    interval.Cfg.ScanFrequency.Mode = 0;
    EXPECT_EQ(0, TwIsScanScheduleDue(interval, since, now));
    CTwNode empty(node);
    // Blanks alone count as no schedule.
    empty.Cfg.ScanFrequency.Schedule.Text = "  ";
    EXPECT_EQ(0, TwIsScanScheduleDue(empty, since, now));
    CTwNode folder(node);
    folder.Cfg.Function.Type = 1;
    EXPECT_EQ(0, TwIsScanScheduleDue(folder, since, now));
}

TEST_F(DispatcherTest, ScheduledCheckIsFlaggedOnceByTheRebuilds) {
    CKvcString schedule;
    schedule.Format("e0100000;%lld;0", static_cast<long long>(LocalTime(2024, 1, 15, 14, 0, 0)));
    CTwNode* node = NewCheck(100);
    node->Cfg.ScanFrequency.Mode = 1;
    node->Cfg.ScanFrequency.Schedule.Text = schedule;
    m_dispatcher->ReplaceTree(NewOwnedTree({node}));

    struct Step {
        const char* name;
        time_t now;
        int32_t flagged;
    };
    // The window of each build runs from the build before it. 13:59:55 to 14:00:00 contains the
    // scan time, as the end is included; 14:00:00 to 14:00:05 does not, as the start is left out.
    // So one scan time is met by exactly one of two builds that touch at it.
    const Step steps[] = {
        {"the first build has no previous build to count from", LocalTime(2024, 4, 1, 13, 59, 50),
         0},
        {"before the scan time", LocalTime(2024, 4, 1, 13, 59, 55), 0},
        {"the first rebuild after 14:00", LocalTime(2024, 4, 1, 14, 0, 0), 1},
        {"the next rebuild", LocalTime(2024, 4, 1, 14, 0, 5), 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        m_clock.SetNow(step.now);
        // No force is needed: the steps are 5 seconds apart and the period for one check is 2
        // seconds.
        m_dispatcher->BuildScanList(0, 0, 0);
        EXPECT_EQ(step.flagged, node->Srvc.ScanInfo.MonitorNow);
        // A scan time sets Pending along with MonitorNow, while a check due by its interval gets
        // MonitorNow alone.
        EXPECT_EQ(step.flagged, node->Srvc.ScanInfo.Pending);
        // As after a hand-off.
        node->Srvc.ScanInfo.MonitorNow = 0;
        node->Srvc.ScanInfo.Pending = 0;
    }
}

// A check in schedule mode whose schedule names no scan time is never run: the activity log
// says so once per schedule text, and nothing for a schedule that runs.
TEST_F(DispatcherTest, AScheduleWithoutAScanTimeIsReportedOnce) {
    const long long monday = static_cast<long long>(LocalTime(2024, 1, 15, 14, 0, 0));
    const auto text = [monday](const char* days) {
        CKvcString schedule;
        schedule.Format("%s;%lld;0", days, monday);
        return std::string(schedule.c_str());
    };
    struct Row {
        const char* name;
        std::string schedule;
        bool reported;
    };
    // Items are separated by a vertical bar. The weekday may come from a later item, as the last
    // row shows, but a first item whose start is 0 leaves the whole schedule without a scan time
    // even if a valid item follows.
    const Row rows[] = {
        {"a text that is no schedule", "every day at noon", true},
        {"an empty schedule", "", true},
        {"no weekday", text("e0000000"), true},
        {"one date only (scan times are weekly)", text("d1705323600"), true},
        {"a first item without a start", "e0100000;0;0|" + text("e0100000"), true},
        {"Mondays at 14:00", text("e0100000"), false},
        {"a later item with a weekday", text("e0000000") + "|" + text("e0000001"), false},
    };
    const auto reports = [] {
        size_t count = 0;
        // The activity list is a run of zero-terminated strings closed by an empty one, so each
        // step skips the text and its terminator.
        for (const char* entry = CMQClient::GetActivityList().GetBuffer(); *entry;
             entry += std::strlen(entry) + 1) {
            if (std::strstr(entry, "[Scheduled] is never run") != nullptr) ++count;
        }
        return count;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The parser's own verdict is checked first, then the log, so a failure tells which of the
        // two went wrong.
        EXPECT_EQ(!row.reported, TwScanScheduleHasTime(CTwCfgScheduleList(row.schedule.c_str())));
        // The activity list is shared by the whole process; without the reset the entries of
        // earlier rows would be counted too.
        CMQClient::ResetActivityList();
        CTwNode* node = NewCheck(100);
        node->Cfg.Name = "Scheduled";
        node->Cfg.ScanFrequency.Mode = 1;
        node->Cfg.ScanFrequency.Schedule.Text = row.schedule.c_str();
        m_dispatcher->ReplaceTree(NewOwnedTree({node}));
        // Two rebuilds, so that a report repeated at every rebuild would give a count of 2.
        for (int round = 0; round < 2; ++round) {
            m_clock.SetNow(m_clock.Now() + 3600);
            m_dispatcher->BuildScanList(0, 0, 1);
        }
        EXPECT_EQ(row.reported ? 1u : 0u, reports());
        if (row.reported) {
            // A changed schedule that still names no time is reported again.
            node->Cfg.ScanFrequency.Schedule.Text = (row.schedule + "|").c_str();
            m_dispatcher->BuildScanList(0, 0, 1);
            EXPECT_EQ(2u, reports());
        }
    }
}

// ---- Clear failure ---------------------------------------------------------------------------

TEST_F(DispatcherTest, ClearFailureRequestsAreTakenOnlyFromBadNodes) {
    struct Row {
        const char* name;
        int32_t state;
        int32_t busy;
        int clearAll;
        bool cleared;
    };
    // States 3 and 6 count as bad and state 1 does not. A request that is not taken must still be
    // in the control file afterwards, so that a later pass can take it.
    const Row rows[] = {
        {"a failed node is cleared", 3, 0, 1, true},
        {"an error by dependee is cleared", 6, 0, 1, true},
        {"a successful node keeps the request", 1, 0, 1, false},
        {"a busy node keeps the request", 3, 1, 1, false},
        {"without the all-nodes key the request waits", 3, 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTwNode* node = IntervalCheck(100, 3600, Now());
        node->Result.State = row.state;
        node->Result.Busy = row.busy;
        // Both values differ from what the posted copy must hold, so the checks below prove that
        // they were set for the copy and not merely carried over.
        node->Cfg.ReverseResult = 1;
        node->Srvc.Result.Result = 2;
        m_dispatcher->ReplaceTree(NewOwnedTree({node}));
        WriteControlRequest("ClearFailureNow", "100");
        m_dispatcher->BuildScanList(0, row.clearAll, 1);
        // The test dispatcher keeps its posts instead of sending them to a loop, so they can be
        // inspected here; the vector now owns the copies.
        std::vector<std::unique_ptr<CTwNode>> posted = m_dispatcher->TakePosted();
        ASSERT_EQ(row.cleared ? 1u : 0u, posted.size());
        EXPECT_EQ(row.cleared ? "" : "1", ControlValue("ClearFailureNow", "100"));
        if (row.cleared) {
            const CTwNode& copy = *posted.front();
            EXPECT_EQ(1, copy.Srvc.Result.Result);
            EXPECT_STREQ(kDispatcherTextFailureCleared, copy.Srvc.Result.Explanation.c_str());
            EXPECT_EQ(0, copy.Cfg.ReverseResult);
            // A posted copy must not point into the tree, which may be replaced before the copy is
            // handled.
            EXPECT_EQ(nullptr, copy.Cfg.Next.Node);
        }
        KvcWriteProfileString("ClearFailureNow", nullptr, nullptr,
                              (m_root + "Sys/Ctrl/control.dat").c_str());
    }
}

// ---- Hand-off --------------------------------------------------------------------------------

TEST_F(DispatcherTest, HandOffClaimsTheFirstRunningFreeThreadInTableOrder) {
    CTwNode* node = IntervalCheck(100, 60, 0);
    // Not 0, so that the reset of the state by the hand-off can be seen.
    node->Result.State = 3;
    m_dispatcher->ReplaceTree(NewOwnedTree({node}));
    struct Step {
        const char* name;
        int result;
        int claimed;
        int thread;  // -1: none took it
    };
    const Step steps[] = {
        {"the stopped first thread is skipped", 1, 1, 1},
        {"a claimed thread is busy: the next one", 1, 1, 2},
        {"all threads of the kind busy: the node waits", 0, 0, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The same node is used for every step, so the mark of the previous hand-off has to go.
        node->Result.Busy = 0;
        // Starts at a value no step expects, which proves that HandOffCheck also writes it when no
        // thread was free.
        int claimed = -1;
        EXPECT_EQ(step.result, m_dispatcher->HandOffCheck(*node, claimed));
        EXPECT_EQ(step.claimed, claimed);
        for (int i = 0; i < 3; ++i) {
            const bool took = i == step.thread;
            EXPECT_EQ(took ? 1u : 0u, m_threads[i]->received.size()) << "thread " << i;
            if (took) {
                EXPECT_EQ(m_dispatcher.get(), m_threads[i]->GetOwner());
                // The thread noted Busy at the moment it received the node, so the node must be
                // marked before the post and not after it.
                EXPECT_EQ(1, m_threads[i]->receivedBusy.front());
                EXPECT_EQ(1, node->Result.Busy);
                EXPECT_EQ(0, node->Result.State);
                // Only the record is emptied. The owner stays set, so this thread is still claimed
                // in the next step, which has to go on to the following one.
                m_threads[i]->received.clear();
            }
        }
    }
    EXPECT_EQ(nullptr, m_threads[0]->GetOwner());
}

// The kernel clears its table at shutdown while a dispatcher that missed the stop limit may still
// run: the dispatcher walks its own copy, taken at its start.
TEST_F(DispatcherTest, TheThreadsStayReachableAfterTheKernelClearsItsTable) {
    std::vector<int> before;
    // Counts are compared with their earlier values, as the start of the dispatcher may already
    // have posted settings.
    for (const auto& thread : m_threads) before.push_back(thread->settingsPosted);
    // The reference is what clears the fixture's table itself; the dispatcher's copy must not
    // notice.
    for (CWThread*& entry : m_table) entry = nullptr;
    m_dispatcher->PostGlobalSettingsToThreads();
    EXPECT_EQ(before[0], m_threads[0]->settingsPosted);  // not running
    EXPECT_EQ(before[1] + 1, m_threads[1]->settingsPosted);
    EXPECT_EQ(before[2] + 1, m_threads[2]->settingsPosted);

    CTwNode* node = IntervalCheck(100, 60, 0);
    m_dispatcher->ReplaceTree(NewOwnedTree({node}));
    int claimed = 0;
    EXPECT_EQ(1, m_dispatcher->HandOffCheck(*node, claimed));
    EXPECT_EQ(1u, m_threads[1]->received.size());
}

TEST_F(DispatcherTest, FailedHandOffReleasesTheClaimAndLeavesTheNodePending) {
    struct Row {
        const char* name;
        FakeCheckThread::Mode mode;
    };
    const Row rows[] = {{"a refused post", FakeCheckThread::Mode::Refuse},
                        {"an exception after the claim", FakeCheckThread::Mode::Throw}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Leaves thread 1 as the only candidate, so the failed hand-off cannot be hidden by a
        // second thread taking the node.
        m_threads[2]->MarkStopped();
        m_threads[1]->mode = row.mode;
        CTwNode* node = IntervalCheck(100, 60, 0);
        // A hand-off resets the state to 0. The old state and text are set here to show that a
        // failure puts them back.
        node->Result.State = 3;
        node->Result.Explanation = "Request timed out";
        m_dispatcher->ReplaceTree(NewOwnedTree({node}));

        // Three seconds exceed the 2-second period of a short list, so the pass rebuilds before it
        // walks.
        m_clock.SetNow(m_clock.Now() + 3);
        // The result is 1 although no thread took the node, so it must not be read as a count of
        // hand-offs.
        EXPECT_EQ(1, m_dispatcher->CheckAllNodes());
        EXPECT_EQ(nullptr, m_threads[1]->GetOwner());
        EXPECT_EQ(0, node->Result.Busy);
        EXPECT_EQ(3, node->Result.State);
        EXPECT_STREQ("Request timed out", node->Result.Explanation.c_str());
        // Pending takes the place of MonitorNow: the next rebuild turns it into a flag again, so
        // the check is not lost until its next interval.
        EXPECT_EQ(1, node->Srvc.ScanInfo.Pending);
        EXPECT_EQ(0, node->Srvc.ScanInfo.MonitorNow);

        // The thread works again: the node goes at the next rebuild.
        m_threads[1]->mode = FakeCheckThread::Mode::Accept;
        m_clock.SetNow(m_clock.Now() + 3);
        EXPECT_EQ(1, m_dispatcher->CheckAllNodes());
        EXPECT_EQ(std::vector<int32_t>{100}, m_threads[1]->received);
        EXPECT_EQ(1, node->Result.Busy);
        EXPECT_EQ(0, node->Srvc.ScanInfo.Pending);
        // The fake thread does not give itself back, so the next row would find it claimed without
        // these lines.
        m_threads[1]->received.clear();
        m_threads[1]->SetOwner(nullptr);
        m_threads[2]->MarkRunning();
    }
}

TEST_F(DispatcherTest, NodeThatFoundAllThreadsBusyGoesAheadOfIntervalDueNodes) {
    m_threads[2]->MarkStopped();
    const time_t start = Now();
    CTwNode* waiting = IntervalCheck(100, 60, start - 500);
    // 990 of 1000 seconds have passed: not due in round 1, but due in round 2, 11 seconds later,
    // at 1001.
    CTwNode* older = IntervalCheck(101, 1000, start - 990);
    m_dispatcher->ReplaceTree(NewOwnedTree({waiting, older}));

    // Round 1: only the first node is due, and its only thread is claimed elsewhere.
    int other = 0;
    // Any address other than the dispatcher's serves as a foreign owner. The result 1 tells that
    // the claim succeeded; nullptr releases it below.
    ASSERT_EQ(1, m_threads[1]->SetOwner(&other));
    EXPECT_EQ(1, m_dispatcher->CheckAllNodes());
    EXPECT_EQ(1, waiting->Srvc.ScanInfo.Pending);
    m_threads[1]->SetOwner(nullptr);

    // Round 2: the other node has waited longer, but the pending one goes first.
    m_clock.SetNow(start + 11);
    // By waiting time 101 would lead with 1001 seconds against 511. Since 100 is pending it goes
    // first and takes the only thread, and 101 becomes pending in turn.
    EXPECT_EQ(1, m_dispatcher->CheckAllNodes());
    EXPECT_EQ(std::vector<int32_t>{100}, m_threads[1]->received);
    EXPECT_EQ(1, older->Srvc.ScanInfo.Pending);
}

TEST_F(DispatcherTest, CheckWithoutAThreadOfItsKindGetsTheWarningEachTimeItIsDue) {
    CTwNode* node = IntervalCheck(100, 60, 0);
    // None of the fake threads is of this kind. Such a check gets an answer instead of Pending,
    // since waiting for a busy thread to come free would not help it.
    node->Cfg.Function.Type = kVbScriptType;
    m_dispatcher->ReplaceTree(NewOwnedTree({node}));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // 61 seconds exceed the interval of 60, so the check is due again although the warning of
        // the round before counted as a scan.
        m_clock.SetNow(m_clock.Now() + 61);
        EXPECT_EQ(1, m_dispatcher->CheckAllNodes());
        EXPECT_EQ(0, node->Srvc.ScanInfo.Pending);
        EXPECT_EQ(0, node->Result.Busy);
        std::vector<std::unique_ptr<CTwNode>> posted = m_dispatcher->TakePosted();
        ASSERT_EQ(1u, posted.size());
        EXPECT_EQ(0, posted[0]->Srvc.Result.Result);
        EXPECT_STREQ(kDispatcherTextNoThread, posted[0]->Srvc.Result.Explanation.c_str());
        EXPECT_EQ(nullptr, posted[0]->Cfg.Next.Node);
        // Does by hand what the dispatcher's loop does with a post. It also moves LastScanTime on,
        // from which the second round follows.
        m_dispatcher->ProcessCheckResult(*posted[0]);
        EXPECT_EQ(0, node->Result.State);
        EXPECT_STREQ(kDispatcherTextNoThread, node->Result.Explanation.c_str());
        EXPECT_EQ(m_clock.Now(), node->Srvc.ScanInfo.LastScanTime);
    }
    for (const auto& thread : m_threads) EXPECT_TRUE(thread->received.empty());
}

TEST_F(DispatcherTest, StopRequestCutsTheWalkShort) {
    std::vector<CTwNode*> checks;
    // Far overdue, so threads 1 and 2 would each get a check if the walk went ahead.
    for (int i = 0; i < 30; ++i) checks.push_back(IntervalCheck(100 + i, 60, 0));
    m_dispatcher->ReplaceTree(NewOwnedTree(checks));
    m_dispatcher->BuildScanList(0, 0, 1);
    // Within the rebuild period the pass only sorts the list it has, then walks it.
    m_dispatcher->SetStateForTest(STOPPENDING);
    // A pass cut short by the stop gives 0, unlike a pass that merely found no free thread.
    EXPECT_EQ(0, m_dispatcher->CheckAllNodes());
    for (const auto& thread : m_threads) EXPECT_TRUE(thread->received.empty());
    m_dispatcher->SetStateForTest(STARTED);
}

// ---- Tree and posts --------------------------------------------------------------------------

TEST_F(DispatcherTest, ReplacingTheTreeEmptiesTheScanListFirst) {
    m_dispatcher->ReplaceTree(NewOwnedTree({IntervalCheck(100, 60, 0), IntervalCheck(101, 60, 0)}));
    m_dispatcher->BuildScanList(0, 0, 1);
    ASSERT_EQ(2, m_dispatcher->GetScanList().GetCount());
    m_dispatcher->ReplaceTree(NewOwnedTree({IntervalCheck(200, 60, 0)}));
    // The list only points at nodes of the tree, so it must be empty before the old tree is freed
    // and stays empty until the next rebuild.
    EXPECT_EQ(0, m_dispatcher->GetScanList().GetCount());
    // A sort of the list as it stands touches no freed node.
    m_clock.SetNow(m_clock.Now() + 1);
    m_dispatcher->BuildScanList(0, 0, 0);
    m_dispatcher->BuildScanList(0, 0, 1);
    EXPECT_EQ(std::vector<int32_t>{200}, ScanOrder(*m_dispatcher));
}

namespace {

// A node that tells when it is freed.
class TrackedNode : public CTwNode {
public:
    // The flag is held by reference and must outlive the node.
    explicit TrackedNode(bool& freed) : m_freed(freed) {}
    // The destructor is virtual in the base, so deleting the node through a CTwNode pointer also
    // sets the flag.
    ~TrackedNode() override { m_freed = true; }

private:
    bool& m_freed;
};

}  // namespace

TEST_F(DispatcherTest, PostsAreDroppedOrFreedUnlessTheLoopTakesThem) {
    // Lets the posts take the real way to the loop instead of being collected.
    m_dispatcher->capture = false;
    struct Row {
        const char* name;
        int state;
        int result;
    };
    // Without a loop a STARTED dispatcher refuses the post: the copy must not leak.
    const Row rows[] = {{"not started: dropped", STOPPENDING, 0},
                        {"started, post refused: freed", STARTED, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_dispatcher->SetStateForTest(row.state);
        bool freed = false;
        // Ownership passes with the call, so the node must be freed on both ways out: 0 when the
        // dispatcher is not started and -1 when the post is refused.
        EXPECT_EQ(row.result, m_dispatcher->PostCheckResult(std::make_unique<TrackedNode>(freed)));
        EXPECT_TRUE(freed);
        EXPECT_EQ(row.result, m_dispatcher->PostSystemMessage("SYSTEM INFO: test"));
        EXPECT_EQ(row.result, m_dispatcher->PostSnmpTrap(std::make_unique<CKvcBase>()));
    }
    m_dispatcher->SetStateForTest(STARTED);
}

TEST_F(DispatcherTest, StopPublishesEveryCheckAsNotRunning) {
    m_dispatcher->ReplaceTree(NewOwnedTree({IntervalCheck(100, 60, 0), IntervalCheck(101, 60, 0)}));
    // The stop publishes the checks first and then lets go of tree and list, so the results can
    // only be read from the file afterwards.
    m_dispatcher->End();
    EXPECT_EQ(nullptr, m_dispatcher->GetTree());
    EXPECT_EQ(0, m_dispatcher->GetScanList().GetCount());
    const std::string results = ReadFile(m_root + "Sys/Res/result.dat");
    for (const char* id : {"100=", "101="}) {
        const size_t line = results.find(id);
        ASSERT_NE(std::string::npos, line) << id << "\n" << results;
        // Cuts out the line of this check, so that the text of another one cannot satisfy the
        // test. On a last line without a line end the length is merely too large, and substr stops
        // at the end of the text.
        const std::string text = results.substr(line, results.find('\n', line) - line);
        EXPECT_NE(std::string::npos, text.find(kDispatcherTextNotRunning)) << text;
    }
}

// ---- Concurrency -----------------------------------------------------------------------------

namespace {

// Shared record of a concurrent run.
struct RunRecord {
    std::mutex mutex;  // guards the maps and the condition
    std::condition_variable changed;
    std::map<int32_t, int> checked;    // by the check threads
    std::map<int32_t, int> processed;  // by the dispatcher
    // The counters are raised outside the mutex by several threads, hence atomic.
    std::atomic<int> doubleClaims{0};
    std::atomic<int> linkedCopies{0};
};

// A running check thread that answers after a short random delay and records every node.
class DelayedCheckThread : public CWThreadCheck {
public:
    DelayedCheckThread(int32_t index, RunRecord& record, CKvcThread* dispatcher)
        : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::Icmp), index,
                        ("CWThreadCheckDelayed" + std::to_string(index)).c_str()),
          m_record(record),
          m_dispatcher(dispatcher),
          m_random(static_cast<unsigned>(index) * 7919u + 1u) {}

protected:
    void DoCheck(CTwNode& node) override {
        // fetch_add gives the value before the addition, so anything but 0 means that another
        // check is still running on this thread. While a check runs, the thread must also belong
        // to the dispatcher that claimed it.
        if (m_active.fetch_add(1) != 0 || GetOwner() != m_dispatcher) ++m_record.doubleClaims;
        // The thread works on a copy; a link to a sibling or child would lead into the tree, which
        // the dispatcher may change meanwhile.
        if (node.Cfg.Next.Node != nullptr || node.Cfg.Child.Node != nullptr) {
            ++m_record.linkedCopies;
        }
        // Between 0 and 2 milliseconds, so that the answers of the threads overlap and arrive in
        // changing order.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(m_random)));
        {
            std::lock_guard<std::mutex> guard(m_record.mutex);
            ++m_record.checked[node.Cfg.ID];
        }
        WriteResult(node, kCheckStateSuccess, "1", "Reply received");
        m_active.fetch_sub(1);
    }

private:
    RunRecord& m_record;
    CKvcThread* m_dispatcher;
    // Used by this thread's own checks only and so needs no lock. The seed depends on the index, 1
    // for thread 0 and 7920 for thread 1, which gives the threads different delays that repeat
    // from run to run.
    std::minstd_rand m_random;
    std::atomic<int> m_active{0};
};

// A dispatcher whose round is only the pass over the scan list, on a short timer, with the
// fake clock moved on so that every round rebuilds the list.
class RoundDispatcher : public CWThreadDispatcher {
public:
    // The timer value 5 is also the step by which the test advances the clock.
    RoundDispatcher(CWThread** checkThreads, RunRecord& record, tw::platform::FakeClock& clock)
        : CWThreadDispatcher(0, checkThreads, nullptr, 5), m_record(record), m_clock(clock) {}

protected:
    int OnTimer(int) override {
        // 11 seconds exceed even the longest rebuild period of 10 seconds, so no round walks an
        // old list.
        m_clock.SetNow(m_clock.Now() + 11);
        CheckAllNodes();
        return 0;
    }
    int OnCheckResult(std::unique_ptr<CTwNode> node) override {
        if (node && (node->Cfg.Next.Node != nullptr || node->Cfg.Child.Node != nullptr)) {
            ++m_record.linkedCopies;
        }
        // Read before the move below, after which node is empty. An answer without a node is
        // counted under ID 0 and would show up as an extra entry.
        const int32_t id = node ? node->Cfg.ID : 0;
        // The base handles the answer first, so a check counted as processed has already been
        // written back to the tree.
        const int result = CWThreadDispatcher::OnCheckResult(std::move(node));
        {
            std::lock_guard<std::mutex> guard(m_record.mutex);
            ++m_record.processed[id];
        }
        m_record.changed.notify_all();
        return result;
    }

private:
    RunRecord& m_record;
    tw::platform::FakeClock& m_clock;
};

}  // namespace

TEST_F(DispatcherFixture, TwoHundredChecksOnEightThreadsAreEachAnsweredOnce) {
    constexpr int kChecks = 200;
    constexpr int kThreads = 8;
    RunRecord record;
    // One slot more than there are threads, so that the table ends with a null entry.
    CWThread* table[kThreads + 1] = {};
    std::vector<CTwNode*> checks;
    for (int i = 0; i < kChecks; ++i) {
        CTwNode* node = NewCheck(100 + i);
        node->Cfg.ScanFrequency.Mode = 0;
        // Once answered, a check cannot fall due again in this test: at 11 seconds a round that
        // would take about nine million rounds. A second run of a check is therefore an error and
        // not a new interval.
        node->Cfg.ScanFrequency.Interval = 100000000;
        checks.push_back(node);
    }

    std::vector<std::unique_ptr<DelayedCheckThread>> threads;
    // Built before the threads, because each of them compares its owner with the dispatcher's
    // address. The table is still empty here and is filled below, before Start makes the
    // dispatcher's copy.
    auto dispatcher = std::make_unique<RoundDispatcher>(table, record, m_clock);
    dispatcher->SetDispatcherClock(&m_clock);
    for (int i = 0; i < kThreads; ++i) {
        threads.push_back(std::make_unique<DelayedCheckThread>(i, record, dispatcher.get()));
        table[i] = threads.back().get();
    }
    // The start delay of the threads passes in virtual time.
    tw::platform::FakeClock startClock;
    for (auto& thread : threads) {
        // A clock of their own keeps the advances of the dispatcher's clock from reaching the
        // check threads.
        thread->SetClock(startClock);
        ASSERT_NE(-1, thread->Start(2000));
        ASSERT_EQ(1, thread->WaitForState(STARTED, 5000));
        ASSERT_EQ(0, thread->PostGlobalSettings(CTwGlobalSettings2Thread()));
    }
    for (auto& thread : threads) {
        // The settings are taken by the check thread itself, so the test has to wait: at most 500
        // times 2 milliseconds, about a second.
        for (int i = 0; i < 500 && thread->GetSettingsReceived() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(1, thread->GetSettingsReceived());
    }
    // Set before Start, while no other thread can touch the tree.
    dispatcher->ReplaceTree(NewOwnedTree(checks));
    ASSERT_NE(-1, dispatcher->Start(2000));

    // Virtual time: each advance of the dispatcher's clock lets it run one round; the check
    // threads answer in real time meanwhile.
    auto processedAll = [&] {
        std::lock_guard<std::mutex> lock(record.mutex);
        // Counts different IDs, so a check answered twice cannot stand in for one that was never
        // answered.
        return static_cast<int>(record.processed.size()) == kChecks;
    };
    // Measured in real time, since the virtual clock moves with every advance and says nothing
    // about a run that hangs.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!processedAll() && std::chrono::steady_clock::now() < giveUp) {
        m_clock.AdvanceWhenWaiting(5, 1, 2000);
    }
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        EXPECT_EQ(kChecks, static_cast<int>(record.processed.size()))
            << record.processed.size() << " of " << kChecks << " processed";
    }
    // A few more rounds: nothing may be handed twice.
    for (int round = 0; round < 5; ++round) m_clock.AdvanceWhenWaiting(5, 1, 2000);

    // The stop publishes every check: generous waits for a loaded machine.
    for (auto& thread : threads) thread->Stop(30000);
    dispatcher->Stop(60000);
    // The record and the owners are judged only after all threads have ended, so no late answer
    // can change the counts.
    ASSERT_EQ(1, dispatcher->WaitForExit(60000));
    for (auto& thread : threads) ASSERT_EQ(1, thread->WaitForExit(30000));

    std::lock_guard<std::mutex> guard(record.mutex);
    EXPECT_EQ(0, record.doubleClaims.load());
    EXPECT_EQ(0, record.linkedCopies.load());
    // The size shows that no check was missed and the loops below that none ran twice; only both
    // together prove exactly one run each.
    EXPECT_EQ(static_cast<size_t>(kChecks), record.checked.size());
    for (const auto& [id, count] : record.checked) EXPECT_EQ(1, count) << "checked " << id;
    for (const auto& [id, count] : record.processed) EXPECT_EQ(1, count) << "processed " << id;
    // Each claim must have been released after its answer; a thread still owned would be lost to
    // later checks.
    for (auto& thread : threads) EXPECT_EQ(nullptr, thread->GetOwner());
}
