/*
 * Feeds raw check results to a dispatcher on the test thread and compares what the tree node then
 * shows with expected values. The main test is a table: a Sequence prepares two nodes and the
 * dispatcher, its Steps give times, raw results and expectations, and one loop replays them.
 * Answer plays the check thread: it copies the node, fills in a result and calls
 * ProcessCheckResult, which finds the live node by ID. Steps of a sequence share one node, so
 * error counts and failure times carry over and their order matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dispatch/WThreadDispatcher.h"
#include "kernel/dispatch/tests/WThreadDispatcherTestFixture.h"

using namespace dispatchtest;

namespace {

// Both IDs sit in one tree; the second node is the dependee in the sequences that need one.
constexpr int32_t kCheckId = 100;
constexpr int32_t kOtherId = 200;
constexpr int kKeep = -2;  // an expectation that is not checked

// One result of a sequence: when it arrives (minutes from the start), the raw result, and what
// the tree node shows afterwards.
struct Step {
    // May be negative: -60 puts the clock an hour before the start.
    int minutes;
    // Codes used here: 1 success, 2 error, 8 uncertain, 5 on hold, 0 none; 7 is one the dispatcher
    // does not know.
    int32_t raw;
    // 2 is an error below the threshold, 3 a failure, 4 maintenance; 6 and 7 are error and failure
    // while a dependee is down.
    int32_t state;
    // Null leaves the remark unchecked, while an empty text demands an empty remark.
    const char* remark;
    // Goes on counting after the failure; errors during maintenance leave it at 0.
    int32_t errors;
    int failureAt = kKeep;  // minute of FirstFailureTime; -1: 0
    int reNotifyDue = kKeep;
    int reRunDue = kKeep;
    const char* suffix = nullptr;  // appended to the raw explanation
};

struct Sequence {
    const char* name;
    // Runs before the tree goes to the dispatcher. Settings changed here last until the loop
    // resets them for the next sequence.
    std::function<void(CTwNode& check, CTwNode& other, CWThreadDispatcher& dispatcher)> setUp;
    std::vector<Step> steps;
};

// Mode 0 compares the error count with the threshold. A failure needs a count of at least the
// threshold, so 0 and 1 both fail at the first error.
void Interval(CTwNode& check, int32_t threshold) {
    check.Cfg.ScanFrequency.Mode = 0;
    check.Cfg.ScanFrequency.Interval = 60;
    check.Cfg.ScanFrequency.ErrorThreshold = threshold;
}

// A weekly window around the current local time of day: every day, hours long, starting an
// hour before.
CKvcString WindowAroundNow(time_t now, int hours) {
    // The fields are day flags, start time and length in hours. At 12:00 with 2 hours the window
    // runs from 11:00 to 13:00, so moving on 61 minutes leaves it.
    CKvcString text;
    text.Format("e1111111;%lld;%d", static_cast<long long>(now - 3600), hours);
    return text;
}

}  // namespace

class DispatcherResultsTest : public DispatcherFixture {
protected:
    void SetUp() override {
        DispatcherFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before a dispatcher is started.
        if (HasFatalFailure()) return;
        m_dispatcher = std::make_unique<TestDispatcher>(nullptr);
        m_dispatcher->Begin(m_clock);
        m_start = m_clock.Now();
    }

    void TearDown() override {
        // Destroying the dispatcher runs its stop, which has to happen while the fixture's folders
        // and time zone are still in place.
        m_dispatcher.reset();
        DispatcherFixture::TearDown();
    }

    // A check thread's answer: a copy of the tree node as it was handed off, with the raw result.
    void Answer(CTwNode& check, int32_t raw, const char* explanation = "Reply received") {
        CTwNode copy(check);
        // The copy must stand alone; with its links left in place it would still point into the
        // dispatcher's tree.
        copy.Cfg.Next.Node = nullptr;
        copy.Cfg.Child.Node = nullptr;
        const int32_t now = static_cast<int32_t>(m_clock.Now());
        copy.Srvc.Result.Result = raw;
        copy.Srvc.Result.Data = "12";
        copy.Srvc.Result.StartTime = now - 2;
        copy.Srvc.Result.EndTime = now;
        copy.Srvc.Result.Explanation = explanation;
        m_dispatcher->ProcessCheckResult(copy);
    }

    std::unique_ptr<TestDispatcher> m_dispatcher;
    // Minute 0 of the sequences, kept because the loop moves the clock.
    time_t m_start = 0;
};

TEST_F(DispatcherResultsTest, ResultSequencesGiveThePublishedStates) {
    // The first sequence traced: with threshold 3, one error leaves 3 - 1 = 2 more. The third
    // error is the failure and stamps minute 2. At minute 92 the remark shows 92 - 2 = 90 minutes,
    // 01h 30m. The success at 93 clears count and stamp.
    const std::vector<Sequence> sequences = {
        {"threshold 3: two errors counted down, failure at the third, the timer after 90 minutes",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher&) { Interval(check, 3); },
         {{0, 2, 2, "Will be considered as failure after 2 more errors", 1, -1},
          {1, 2, 2, "Will be considered as failure after 1 more errors", 2, -1},
          {2, 2, 3, "Down for 00h 00m", 3, 2},
          {92, 2, 3, "Down for 01h 30m", 4, 2},
          {93, 1, 1, "", 0, -1}}},
        {"threshold 0: the first error is a failure",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher&) { Interval(check, 0); },
         {{0, 2, 3, "Down for 00h 00m", 1, 0}, {61, 2, 3, "Down for 01h 01m", 2, 0}}},
        {"schedule mode skips the error stage",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher&) {
             check.Cfg.ScanFrequency.Mode = 1;
             // The threshold of 3 has no effect in this mode: the first error gives state 3 at
             // once, but without a down time in the remark or a first failure time.
             check.Cfg.ScanFrequency.ErrorThreshold = 3;
         },
         {{0, 2, 3, "", 1, -1}, {1, 1, 1, "", 0, -1}}},
        {"uncertain stays uncertain with the global settings off and resets the counter",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher&) {
             Interval(check, 3);
             // Leaves the decision to the global flags, which the loop has set to 0, so raw 8
             // stays 8 and the count falls from 1 to 0.
             check.Cfg.Action.Uncertain.UseGlobal = 1;
         },
         {{0, 2, 2, nullptr, 1}, {1, 8, 8, "", 0, -1}}},
        {"uncertain as success by the global setting is not reversed",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher& dispatcher) {
             Interval(check, 0);
             // Reversing after uncertain has become success would turn it into an error; the
             // expected state 1 rules that order out.
             check.Cfg.ReverseResult = 1;
             check.Cfg.Action.Uncertain.UseGlobal = 1;
             dispatcher.GetAdvancedSettings().UncertainAsSuccess = 1;
         },
         {{0, 8, 1, "", 0}}},
        {"uncertain as error by the node's own flag",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher& dispatcher) {
             Interval(check, 3);
             check.Cfg.Action.Uncertain.AsError = 1;
             // The node's own flag wins over the global one.
             dispatcher.GetAdvancedSettings().UncertainAsSuccess = 1;
         },
         {{0, 8, 2, "Will be considered as failure after 2 more errors", 1}}},
        {"a reversed check: success is an error, an error a success",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher&) {
             Interval(check, 0);
             // The reversal comes before the threshold is applied: raw 1 counts as an error and,
             // with threshold 0, is a failure at once.
             check.Cfg.ReverseResult = 1;
         },
         {{0, 1, 3, "Down for 00h 00m", 1, 0}, {1, 2, 1, "", 0, -1}}},
        {"on hold keeps the counter, none resets it",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher&) { Interval(check, 3); },
         {{0, 2, 2, nullptr, 1},
          {1, 5, 5, "", 1},
          {2, 2, 2, "Will be considered as failure after 1 more errors", 2},
          {3, 0, 0, "", 0, -1}}},
        {"an unknown raw result changes nothing but the bookkeeping",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher&) { Interval(check, 3); },
         {{0, 2, 2, nullptr, 1},
          {1, 7, 2, "Will be considered as failure after 2 more errors", 1}}},
        {"an error in the node's own maintenance window",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher& dispatcher) {
             Interval(check, 0);
             // The three steps stay at minute 0, inside the window. Error and uncertain both
             // become state 4 without being counted; a success stays 1 and its explanation gets no
             // addition.
             check.Cfg.Action.Maintenance.Enabled = 1;
             check.Cfg.Action.Maintenance.Schedule.Text =
                 WindowAroundNow(dispatcher.GetDispatcherClock().Now(), 2);
         },
         {{0, 2, 4, "", 0, -1, kKeep, kKeep, "Checked during maintenance"},
          {0, 8, 4, "", 0, -1, kKeep, kKeep, "Checked during maintenance"},
          {0, 1, 1, "", 0}}},
        {"the global window applies while the node's own is off",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher& dispatcher) {
             Interval(check, 0);
             // The node's own schedule has no day set and is not enabled, so the global text
             // decides. That window ends 60 minutes after the start: minute 0 is inside, minute 61
             // outside, and the failure begins at 61, not at the first error.
             check.Cfg.Action.Maintenance.Schedule.Text = "e0000000;1;1";
             dispatcher.GetGlobalMaintenance().Text =
                 WindowAroundNow(dispatcher.GetDispatcherClock().Now(), 2);
         },
         {{0, 2, 4, "", 0, -1, kKeep, kKeep, "Checked during maintenance"},
          {61, 2, 3, "Down for 00h 00m", 1, 61}}},
        {"re-notify every 10 minutes: recorded at the failure, due after more than 10 minutes",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher&) {
             Interval(check, 1);
             check.Cfg.Action.ReNotify.Enabled = 1;
             // The failure records minute 0. Minute 10 is exactly 10 later and not yet due; 11 is
             // due and becomes the new reference. Minute 12 is 1 after that, minute 22 is 11 after
             // it and due again. The success clears the flag.
             check.Cfg.Action.ReNotify.Minutes = 10;
         },
         {{0, 2, 3, "Down for 00h 00m", 1, 0, 0, 0},
          {5, 2, 3, "Down for 00h 05m", 2, 0, 0, 0},
          {10, 2, 3, nullptr, 3, 0, 0, 0},
          {11, 2, 3, nullptr, 4, 0, 1, 0},
          {12, 2, 3, nullptr, 5, 0, 0, 0},
          {22, 2, 3, nullptr, 6, 0, 1, 0},
          {23, 1, 1, "", 0, -1, 0, 0}}},
        {"re-run follows the same rule",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher&) {
             Interval(check, 1);
             check.Cfg.Action.ReRun.Enabled = 1;
             // Minute 6 is more than 5 after the recorded minute 0, so re-run is due; re-notify is
             // not enabled and stays 0.
             check.Cfg.Action.ReRun.Minutes = 5;
         },
         {{0, 2, 3, nullptr, 1, 0, 0, 0}, {6, 2, 3, nullptr, 2, 0, 0, 1}}},
        {"a clock stepped back: the failure shows as just begun and re-notify is due",
         [](CTwNode& check, CTwNode&, CWThreadDispatcher&) {
             Interval(check, 1);
             check.Cfg.Action.ReNotify.Enabled = 1;
             // At -60 the recorded times lie in the future. The down time shows as 0 instead of
             // negative, the first failure keeps minute 0, and re-notify falls due rather than
             // waiting for the clock to catch up.
             check.Cfg.Action.ReNotify.Minutes = 10;
         },
         {{0, 2, 3, "Down for 00h 00m", 1, 0, 0}, {-60, 2, 3, "Down for 00h 00m", 2, 0, 1}}},
        {"an error while a dependee is down, interval mode",
         [](CTwNode& check, CTwNode& other, CWThreadDispatcher&) {
             Interval(check, 2);
             check.Srvc.DependeeIds.Add(kOtherId, 0);
             // Written into the history directly, as this node gets no result of its own. Errors
             // still count towards the threshold of 2: the first leaves one more, the second is
             // the failure.
             other.Srvc.History.State = 3;
         },
         {{0, 2, 6, "Will be considered as failure after 1 more errors", 1, -1, kKeep, kKeep,
           "Dependee unavailable"},
          {1, 2, 7, "Down for 00h 00m", 2, 1, kKeep, kKeep, "Dependee unavailable"}}},
        {"an error while a dependee is down, schedule mode",
         [](CTwNode& check, CTwNode& other, CWThreadDispatcher&) {
             check.Cfg.ScanFrequency.Mode = 1;
             check.Srvc.DependeeIds.Add(kOtherId, 0);
             // State 6 of a dependee counts as down, just as 3 does. The first error goes straight
             // to 7 without a failure time; the raw 8 after it counts as an error too and stamps
             // minute 1.
             other.Srvc.History.State = 6;
         },
         {{0, 2, 7, "", 1, -1, kKeep, kKeep, "Dependee unavailable"},
          // An error by dependee passes the threshold of 0: a failure by dependee.
          {1, 8, 7, "Down for 00h 00m", 2, 1, kKeep, kKeep, "Dependee unavailable"}}},
        {"a dependee that is up, or the node itself, holds nothing back",
         [](CTwNode& check, CTwNode& other, CWThreadDispatcher&) {
             Interval(check, 0);
             check.Srvc.DependeeIds.Add(kOtherId, 0);
             // Together with its own state 3 this would hold the check back by its own failure,
             // giving 7 instead of 3, if its own ID were not passed over.
             check.Srvc.DependeeIds.Add(kCheckId, 0);
             check.Srvc.History.State = 3;
             other.Srvc.History.State = 1;
         },
         {{0, 2, 3, "Down for 00h 00m", 1, 0}}},
    };

    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // Has to come before setUp, which builds maintenance windows from the dispatcher's clock.
        m_clock.SetNow(m_start);
        // The sequences share one dispatcher, so what an earlier one switched on must be cleared
        // before setUp makes its own choice.
        m_dispatcher->GetAdvancedSettings().UncertainAsError = 0;
        m_dispatcher->GetAdvancedSettings().UncertainAsSuccess = 0;
        m_dispatcher->GetGlobalMaintenance().Text = "";
        // New nodes bring no counts or times from the sequence before. The tree owns them from
        // ReplaceTree on, so these pointers are good until the next replacement.
        CTwNode* check = NewCheck(kCheckId);
        CTwNode* other = NewCheck(kOtherId);
        sequence.setUp(*check, *other, *m_dispatcher);
        m_dispatcher->ReplaceTree(NewOwnedTree({check, other}));
        int index = 0;
        for (const Step& step : sequence.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            // Counted from the start, not from the previous step, which is what lets a step go
            // back in time.
            const time_t now = m_start + step.minutes * 60;
            m_clock.SetNow(now);
            // Marks the node as handed out, so that the check for 0 below proves the result
            // released it.
            check->Result.Busy = 1;
            Answer(*check, step.raw);

            EXPECT_EQ(step.state, check->Result.State);
            if (step.remark != nullptr) {
                EXPECT_STREQ(step.remark, check->Result.Remark.c_str());
            }
            // On hold leaves the count alone: error, hold, error gives 1, 1, 2, and with threshold
            // 3 one more error is left.
            EXPECT_EQ(step.errors, check->Srvc.History.ErrorCount);
            if (step.failureAt == -1) {
                EXPECT_EQ(0, check->Srvc.FirstFailureTime);
                EXPECT_STREQ("", check->Srvc.FirstFailureText.c_str());
            } else if (step.failureAt != kKeep) {
                // Later errors must not move this time: at minute 92 of the first sequence it is
                // still minute 2.
                EXPECT_EQ(m_start + step.failureAt * 60, check->Srvc.FirstFailureTime);
                EXPECT_FALSE(check->Srvc.FirstFailureText.IsEmpty());
            }
            if (step.reNotifyDue != kKeep) {
                EXPECT_EQ(step.reNotifyDue, check->Srvc.ReNotify.Due);
            }
            if (step.reRunDue != kKeep) {
                EXPECT_EQ(step.reRunDue, check->Srvc.ReRun.Due);
            }
            if (step.raw != 7) {
                const std::string expected = step.suffix != nullptr
                                                 ? std::string("Reply received. ") + step.suffix
                                                 : std::string("Reply received");
                EXPECT_EQ(expected, check->Result.Explanation.str());
            }
            // Bookkeeping and history after every result.
            EXPECT_EQ(0, check->Result.Busy);
            // Holds for the unknown raw result as well: its state stays 2, yet the times move on.
            EXPECT_EQ(now, check->Result.Time);
            EXPECT_EQ(now, check->Srvc.ScanInfo.LastScanTime);
            EXPECT_EQ(check->Result.State, check->Srvc.History.State);
            EXPECT_EQ(check->Result.Remark.str(), check->Srvc.History.Remark.str());
            EXPECT_EQ(check->Result.Time, check->Srvc.History.Time);
        }
    }
}

TEST_F(DispatcherResultsTest, CopyValuesAndBookkeeping) {
    CTwNode* check = NewCheck(kCheckId);
    Interval(*check, 3);
    m_dispatcher->ReplaceTree(NewOwnedTree({check}));
    const int32_t now = static_cast<int32_t>(m_clock.Now());

    CTwNode copy(*check);
    copy.Cfg.Next.Node = nullptr;
    copy.Srvc.Result.Result = 2;
    copy.Srvc.Result.Data = "n/a";
    copy.Srvc.Result.StartTime = now;
    copy.Srvc.Result.EndTime = now - 5;
    // CR, LF and the two UTF-8 bytes of one accented letter each become a dot, so a multi-byte
    // character gives more than one.
    copy.Srvc.Result.Explanation = "Timed out\r\nafter 3 tries \xC3\xA9";
    copy.Srvc.Exception.Timeout = 1;
    m_dispatcher->ProcessCheckResult(copy);

    EXPECT_STREQ("n/a", check->Result.Data.c_str());
    EXPECT_EQ(0, check->Result.Duration) << "a negative duration shows as 0";
    EXPECT_STREQ("Timed out..after 3 tries ..", check->Result.Explanation.c_str());
    EXPECT_EQ(1, check->Srvc.Exception.Timeout);
    EXPECT_EQ(0, check->Srvc.Exception.BadOperation);
    EXPECT_EQ(0, check->Srvc.ResultSeen) << "an error is not yet a seen result";
    EXPECT_EQ(2, check->Srvc.Result.Result) << "the raw result stays with the node";

    // The same copy goes in again. The flags follow the copy, so clearing Timeout there clears it
    // in the node.
    copy.Srvc.Result.Result = 1;
    copy.Srvc.Result.EndTime = now + 7;
    copy.Srvc.Exception.Timeout = 0;
    m_dispatcher->ProcessCheckResult(copy);
    EXPECT_EQ(7, check->Result.Duration);
    EXPECT_EQ(0, check->Srvc.Exception.Timeout);
    EXPECT_EQ(1, check->Srvc.ResultSeen);
}

TEST_F(DispatcherResultsTest, ResultForANodeThatLeftTheTreeIsDropped) {
    CTwNode* check = NewCheck(kCheckId);
    m_dispatcher->ReplaceTree(NewOwnedTree({check}));
    CTwNode stranger(*check);
    // The lookup goes by ID; the same name and type do not bring this result to the remaining
    // check.
    stranger.Cfg.ID = 999;
    stranger.Cfg.Next.Node = nullptr;
    stranger.Srvc.Result.Result = 2;
    m_dispatcher->ProcessCheckResult(stranger);
    EXPECT_EQ(0, check->Result.State);
    EXPECT_EQ(0, check->Srvc.History.ErrorCount);
    EXPECT_EQ(0, check->Srvc.ScanInfo.LastScanTime);
}

TEST_F(DispatcherResultsTest, MaintenanceWindows) {
    // Weekly items start at the time of day of their start time; single dates on their date.
    const time_t sunday2300 = LocalTime(2024, 3, 24, 23, 0, 0);
    CKvcString weekly;
    // The first flag is Sunday. 23:00 plus 2 hours runs past midnight, so the window reaches into
    // Monday although Monday's flag is 0.
    weekly.Format("e1000000;%lld;2", static_cast<long long>(sunday2300));
    const time_t dateStart = LocalTime(2024, 1, 10, 14, 0, 0);
    CKvcString single;
    // The first field gives the day, the second just its time of day: 3 April from 14:00 to 15:00.
    single.Format("d%lld;%lld;1", static_cast<long long>(LocalTime(2024, 4, 3, 0, 0, 0)),
                  static_cast<long long>(dateStart));
    CKvcString summer;
    // The second flag is Monday. 14:00 in January is 13:00 UTC, which is 15:00 local time in
    // April; keeping the UTC time would move the window and miss 14:30.
    summer.Format("e0100000;%lld;1", static_cast<long long>(dateStart));
    struct Row {
        const char* name;
        const char* schedule;
        time_t now;
        int inMaintenance;
    };
    // Rows hold plain pointers, so the schedule texts built above must stay unchanged while the
    // loop runs.
    const Row rows[] = {
        {"Sunday 23:00 for 2 hours covers Monday 00:30", weekly, LocalTime(2024, 3, 25, 0, 30, 0),
         1},
        {"and ends at Monday 01:00", weekly, LocalTime(2024, 3, 25, 1, 0, 1), 0},
        {"the window's start itself", weekly, sunday2300, 1},
        {"a Saturday night is outside", weekly, LocalTime(2024, 3, 23, 23, 30, 0), 0},
        {"a single date at its time", single, LocalTime(2024, 4, 3, 14, 30, 0), 1},
        {"a single date, the day after", single, LocalTime(2024, 4, 4, 14, 30, 0), 0},
        {"a winter start time keeps its local time in summer", summer,
         LocalTime(2024, 4, 1, 14, 30, 0), 1},
        {"not an hour early in summer", summer, LocalTime(2024, 4, 1, 13, 30, 0), 0},
        {"an empty schedule", "  ", LocalTime(2024, 4, 1, 14, 30, 0), 0},
        {"an item without a start time ends the list", "e1111111;0;24",
         LocalTime(2024, 4, 1, 14, 30, 0), 0},
    };
    CTwNode node;
    node.Cfg.ID = kCheckId;
    // Makes the node's own schedule count instead of the global one.
    node.Cfg.Action.Maintenance.Enabled = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        node.Cfg.Action.Maintenance.Schedule.Text = row.schedule;
        m_clock.SetNow(row.now);
        EXPECT_EQ(row.inMaintenance, m_dispatcher->IsInMaintenance(node));
    }
}

TEST_F(DispatcherResultsTest, ResultsReachTheNodeOfTheCurrentTreeAtAnyDepth) {
    // 1 ( 10 ( 11 ( 100 ) ) ): a check two folders down.
    auto tree = [](CTwNode* check) {
        // Links are set by hand because NewOwnedTree builds a single level; type 1 is the folder
        // type the root has too.
        CTwNode* inner = NewCheck(11, 1);
        inner->Cfg.Child.Node = check;
        CTwNode* outer = NewCheck(10, 1);
        outer->Cfg.Child.Node = inner;
        return NewOwnedTree({outer});
    };
    CTwNode* first = NewCheck(kCheckId);
    m_dispatcher->ReplaceTree(tree(first));
    EXPECT_EQ(first, m_dispatcher->FindTreeNode(kCheckId));
    Answer(*first, 1);
    EXPECT_EQ(1, first->Result.State);

    // A reload: the same ID now names a node of the new tree.
    CTwNode copy(*first);
    // The old tree has to be taken as gone after the replacement, hence the copy made before it;
    // the first pointer is not used again.
    CTwNode* second = NewCheck(kCheckId);
    m_dispatcher->ReplaceTree(tree(second));
    EXPECT_EQ(second, m_dispatcher->FindTreeNode(kCheckId));
    EXPECT_EQ(nullptr, m_dispatcher->FindTreeNode(999));
    copy.Cfg.Child.Node = nullptr;
    // Differs from the 1 sent earlier, so state 8 can come only from this late result reaching the
    // new node.
    copy.Srvc.Result.Result = 8;
    m_dispatcher->ProcessCheckResult(copy);
    EXPECT_EQ(8, second->Result.State);
}
