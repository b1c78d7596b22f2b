// The check thread's side of the hand-off: every node is answered, by the guards or by the
// check, the answer goes to the parent while it runs, and the claim is released on every path.
#include "kernel/checks/WThreadCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "tests/support/DebugFolder.h"
#include "toolkits/tests/FakeToolkitFactory.h"

namespace {

using checktest::CheckThreadTest;
using checktest::kLongWaitMs;
using checktest::MakeCheck;
using checktest::WaitUntil;

// A check thread whose check is the test's function.
class ProbeCheck : public CWThreadCheck {
public:
    // The fixed index 3 is what GetIndex is expected to return below. With startsRunning false,
    // OnStart leaves the running flag unset, which is how a case reaches the guard for a thread
    // that isn't running.
    ProbeCheck(CheckThreadKind kind, bool startsRunning = true)
        : CWThreadCheck(static_cast<int32_t>(kind), 3, "ProbeCheck003"),
          m_startsRunning(startsRunning) {}
    // Stops the thread here, while this object's function members and overrides still exist,
    // because the loop calls into them. Leaving it to the base destructor would be too late: the
    // derived part is gone by then.
    ~ProbeCheck() override { Stop(kLongWaitMs); }

    // The default probe writes state, data and explanation but neither time, so a test can tell
    // the start time set before the check from an end time nobody wrote. Replace it before the
    // thread starts, since the check thread calls it without a lock.
    std::function<void(CTwNode&)> check = [](CTwNode& node) {
        node.Srvc.Result.Result = kCheckStateSuccess;
        node.Srvc.Result.Data.Set("ran");
        node.Srvc.Result.Explanation.Set("checked");
    };
    // Atomic because the check thread increments it while the test's thread polls it.
    std::atomic<int> runs{0};
    // Runs on the thread for THREAD_MSG5: lets a test hold the loop.
    std::function<void()> onMsg5;

    using CWThreadCheck::GetElapsedMs;
    using CWThreadCheck::IsStopRequested;
    using CWThreadCheck::SetState;
    using CWThreadCheck::StartCheckTimer;
    using CWThreadCheck::WaitMs;

protected:
    // Returns 0 in both situations a test sets up, so the message loop still comes up and answers
    // nodes. Only the call to OnStartOnce differs.
    int OnStart() override {
        // A thread whose start failed never sets its running flag.
        return m_startsRunning ? OnStartOnce() : 0;
    }
    int OnStop() override { return OnStopOnce(); }
    int OnMsg5(KvcThreadParam) override {
        if (onMsg5) onMsg5();
        return 0;
    }
    // The base part runs first, then the count goes up before the probe is called. A probe that
    // throws is therefore still counted, which the throwing case relies on when it expects one
    // run.
    void DoCheck(CTwNode& node) override {
        CWThreadCheck::DoCheck(node);
        ++runs;
        check(node);
    }

private:
    bool m_startsRunning;
};

// A result that shows whether the thread wrote anything.
void MarkUntouched(CTwNode& node) {
    // Each field gets a value the expected answers don't share by accident: the times 11 and 12
    // differ from each other, from 0 and from the fake clock, so every field shows separately
    // whether it was written.
    CTwNodeSrvcResult& r = node.Srvc.Result;
    r.Result = 2;
    r.Data.Set("old data");
    r.StartTime = 11;
    r.EndTime = 12;
    r.Explanation.Set("old explanation");
}

class WThreadCheckGuards : public CheckThreadTest {};

// Each row is one hand-off to a fresh thread, and the expected columns describe the node that
// comes back. Rows that trip two guards at once fix their order: on hold with a bad operation
// gives 5, not 8, and a bad operation with a time-out gives the text of the bad operation.
TEST_F(WThreadCheckGuards, AnswerEveryNodeByTheFirstGuardThatApplies) {
    // What should have happened to the 11 and 12 put in beforehand: Zero means both were cleared
    // by a guard, Untouched means both are still there, Run means only the start was set, and
    // Thrown means both hold the clock's time.
    enum class Times { Zero, Untouched, Run, Thrown };
    struct Case {
        const char* name;
        CheckThreadKind kind;
        int32_t type;
        bool running;
        bool settings;
        int32_t onHold;
        int32_t badOperation;
        int32_t timeout;
        // Goes into Text6. Positions count from zero: "01" has its '1' at position 1 and lifts the
        // block, "10" has '0' there, and "1" has no position 1 at all, so both of those stay
        // blocked.
        const char* options;
        bool throws;
        // expected
        int32_t state;
        const char* data;
        const char* explanation;
        Times times;
        int runs;
        // The flag on the returned node. A refused node keeps the 1 it came with, even the
        // VBScript one that ran, while a check that throws turns 0 into 1.
        int32_t badOperationAfter;
    } cases[] = {
        {"thread not running", CheckThreadKind::Icmp, 10, false, true, 0, 0, 0, "", false, 0, "",
         kCheckTextUnableToInitialize, Times::Zero, 0, 0},
        {"settings not received yet", CheckThreadKind::Icmp, 10, true, false, 0, 0, 0, "", false, 0,
         "", kCheckTextNoSettings, Times::Zero, 0, 0},
        {"a type the kind does not take comes back untouched", CheckThreadKind::Icmp, 33, true,
         true, 0, 0, 0, "", false, 2, "old data", "old explanation", Times::Untouched, 0, 0},
        {"on hold", CheckThreadKind::Icmp, 10, true, true, 1, 0, 0, "", false, 5, "",
         kCheckTextOnHold, Times::Zero, 0, 0},
        {"blocked by a bad operation", CheckThreadKind::Icmp, 10, true, true, 0, 1, 0, "", false, 8,
         "", kCheckTextBlockedBadOperation, Times::Zero, 0, 1},
        {"blocked by a previous time-out", CheckThreadKind::Icmp, 10, true, true, 0, 0, 1, "",
         false, 8, "", kCheckTextBlockedTimeout, Times::Zero, 0, 0},
        {"both flags name the bad operation", CheckThreadKind::Icmp, 10, true, true, 0, 1, 1, "",
         false, 8, "", kCheckTextBlockedBadOperation, Times::Zero, 0, 1},
        {"on hold wins over blocked", CheckThreadKind::Icmp, 10, true, true, 1, 1, 0, "", false, 5,
         "", kCheckTextOnHold, Times::Zero, 0, 1},
        {"VBScript with '1' at position 1 runs while blocked", CheckThreadKind::VbScript, 100, true,
         true, 0, 1, 0, "01", false, 1, "ran", "checked", Times::Run, 1, 1},
        {"VBScript with '0' at position 1 stays blocked", CheckThreadKind::VbScript, 100, true,
         true, 0, 1, 0, "10", false, 8, "", kCheckTextBlockedBadOperation, Times::Zero, 0, 1},
        {"VBScript without a second option stays blocked", CheckThreadKind::VbScript, 100, true,
         true, 0, 1, 0, "1", false, 8, "", kCheckTextBlockedBadOperation, Times::Zero, 0, 1},
        {"the check runs", CheckThreadKind::Icmp, 10, true, true, 0, 0, 0, "", false, 1, "ran",
         "checked", Times::Run, 1, 0},
        {"a check that throws is blocked from now on", CheckThreadKind::Icmp, 10, true, true, 0, 0,
         0, "", true, 8, "", kCheckTextBadOperation, Times::Thrown, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeCheck thread(c.kind, c.running);
        if (c.throws) {
            // Writes data before throwing. The case expects empty data in the answer, so half a
            // result must not get through.
            thread.check = [](CTwNode& node) {
                node.Srvc.Result.Data.Set("half written");
                throw std::runtime_error("probe failed");
            };
        }
        // Everything the thread reads, such as the probe function, is in place before this call.
        // The settings flag decides whether the thread has received its settings when the node
        // arrives.
        StartThread(thread, c.settings);
        CTwNode node = MakeCheck(40, c.type);
        node.Cfg.OnHold = c.onHold;
        node.Cfg.Function.Text6.Set(c.options);
        node.Srvc.Exception.BadOperation = c.badOperation;
        node.Srvc.Exception.Timeout = c.timeout;
        MarkUntouched(node);
        // Set before the hand-off so that the start time, and the end time after a throw, can be
        // compared with an exact value.
        m_clock.SetNow(1700000100);

        std::unique_ptr<CTwNode> result = HandOff(thread, node);
        ASSERT_NE(result, nullptr);
        const CTwNodeSrvcResult& r = result->Srvc.Result;
        EXPECT_EQ(r.Result, c.state);
        EXPECT_STREQ(r.Data.c_str(), c.data);
        EXPECT_STREQ(r.Explanation.c_str(), c.explanation);
        EXPECT_EQ(thread.runs.load(), c.runs);
        EXPECT_EQ(result->Srvc.Exception.BadOperation, c.badOperationAfter);
        EXPECT_EQ(result->Cfg.ID, 40);
        switch (c.times) {
            case Times::Zero:
                EXPECT_EQ(r.StartTime, 0);
                EXPECT_EQ(r.EndTime, 0);
                break;
            case Times::Untouched:
                EXPECT_EQ(r.StartTime, 11);
                EXPECT_EQ(r.EndTime, 12);
                break;
            case Times::Run:
                EXPECT_EQ(r.StartTime, 1700000100);
                EXPECT_EQ(r.EndTime, 12);  // the probe leaves the end time to the check
                break;
            case Times::Thrown:
                EXPECT_EQ(r.StartTime, 1700000100);
                EXPECT_EQ(r.EndTime, 1700000100);
                break;
        }
        // The caller's node is its own.
        EXPECT_EQ(node.Srvc.Result.Result, 2);
    }
}

// Throws an int rather than a std::exception, so the thread's handling can't depend on the
// exception's type. The first answer is then handed in as the next node, carrying its BadOperation
// of 1, and the run count stays at 1.
TEST_F(WThreadCheckGuards, ACheckThatThrewIsAnsweredAsBlockedNextTime) {
    ProbeCheck thread(CheckThreadKind::Icmp);
    thread.check = [](CTwNode&) { throw 42; };
    StartThread(thread);
    std::unique_ptr<CTwNode> first = HandOff(thread, MakeCheck(7, TW_CHECK_ICMP_PING));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->Srvc.Exception.BadOperation, 1);

    // The dispatcher keeps the flag in its node; the next hand-off of the check is refused.
    std::unique_ptr<CTwNode> second = HandOff(thread, *first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Srvc.Result.Result, 8);
    EXPECT_STREQ(second->Srvc.Result.Explanation.c_str(), kCheckTextBlockedBadOperation);
    EXPECT_EQ(thread.runs.load(), 1);
}

// With the parent stopped, the answer has nowhere to go. The check still runs once, and the claim
// has to be released even though the post of the answer fails.
TEST_F(WThreadCheckGuards, AResultForAParentThatStoppedIsDroppedAndTheClaimReleased) {
    ProbeCheck thread(CheckThreadKind::Icmp);
    StartThread(thread);
    ASSERT_EQ(m_parent.Stop(kLongWaitMs), 0);
    // The claim is taken before the node is posted, in the order a dispatcher uses. Posting first
    // would let the thread finish and release before the claim was made, leaving it claimed for
    // good.
    ASSERT_EQ(thread.SetOwner(this), 1);
    ASSERT_EQ(thread.PostCheckNode(MakeCheck(8, TW_CHECK_ICMP_PING)), 0);
    // Polled because no answer arrives that the test could wait for.
    EXPECT_TRUE(WaitUntil([&] { return thread.GetOwner() == nullptr; }));
    EXPECT_TRUE(WaitUntil([&] { return thread.runs.load() == 1; }));
    EXPECT_EQ(m_parent.Received(), 0);
}

// The dispatcher hands a waiting node to the thread whose answer it takes: the thread is free
// by then, and a claim made as the answer goes is the next node's, not released behind it.
TEST_F(WThreadCheckGuards, TheClaimIsReleasedBeforeTheAnswerGoesAndAClaimMadeThenStays) {
    ProbeCheck thread(CheckThreadKind::Icmp);
    // Starts at -1 so that a hook that never ran can't be mistaken for the expected 0.
    std::atomic<int> claimedAtPost{-1};
    std::atomic<int> claimedAgain{-1};
    // The hook reads the owner first and claims second. The other way round, the hook's own claim
    // would be what it saw. SetOwner returning 1 means the claim was granted.
    m_parent.onPost = [&] {
        claimedAtPost = thread.GetOwner() != nullptr ? 1 : 0;
        claimedAgain = thread.SetOwner(&m_parent);
    };
    std::atomic<bool> handlerDone{false};
    thread.onMsg5 = [&] { handlerDone = true; };
    StartThread(thread);
    ASSERT_EQ(thread.SetOwner(this), 1);
    ASSERT_EQ(thread.PostCheckNode(MakeCheck(9, TW_CHECK_ICMP_PING)), 0);
    // The answer can arrive while its handler is still finishing, so a late release could come
    // after this line. The extra message posted next closes that gap before the owner is checked.
    ASSERT_NE(m_parent.WaitForResult(), nullptr);
    // Handled in order: once the next message ran, the answer's handler has returned.
    ASSERT_EQ(thread.PostMsg5(std::make_unique<CKvcBase>("after")), 0);
    ASSERT_TRUE(WaitUntil([&] { return handlerDone.load(); }));
    EXPECT_EQ(claimedAtPost.load(), 0) << "the thread was still claimed as its answer went";
    EXPECT_EQ(claimedAgain.load(), 1);
    EXPECT_EQ(thread.GetOwner(), &m_parent) << "the new claim was released by the old answer";
    // The hook's claim has no node behind it to release it, so the test gives it back itself.
    thread.SetOwner(nullptr);
}

// A node the thread never handles (it was paused, or the node came behind a stop) still releases
// the claim: nobody else would, and the thread would never be handed a node again.
TEST_F(WThreadCheckGuards, ANodeDroppedUnhandledReleasesTheClaim) {
    struct Row {
        const char* name;
        bool paused;
    };
    // The paused row posts to a thread that has reached PAUSED. The other row keeps the loop busy
    // inside a handler, asks for the stop, and only then posts, so the node is queued behind the
    // stop.
    for (const Row& row : {Row{"posted while paused", true}, Row{"posted behind a stop", false}}) {
        SCOPED_TRACE(row.name);
        ProbeCheck thread(CheckThreadKind::Icmp);
        // Holds the loop: the handler for message 5 waits on the shared future until the test sets
        // the promise. In the paused row no such message is posted, so nothing waits on it.
        std::promise<void> open;
        std::shared_future<void> opened = open.get_future().share();
        std::atomic<bool> holding{false};
        thread.onMsg5 = [&] {
            holding = true;
            opened.wait();
        };
        StartThread(thread);
        if (row.paused) {
            ASSERT_EQ(thread.Pause(), 1);
            // Pause only asks for the change. Without waiting for the state, the node could still
            // be handled normally and the run count would be 1.
            ASSERT_EQ(thread.WaitForState(PAUSED, kLongWaitMs), 1);
        } else {
            ASSERT_EQ(thread.PostMsg5(std::make_unique<CKvcBase>("hold")), 0);
            // Confirms that the loop is inside the handler before the stop is asked for, otherwise
            // the order of stop and node would be left to chance.
            ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
            // A wait of 0 asks for the stop without waiting for it. The loop is still held, so the
            // expected return is 1, unlike the 0 of a stop that completed.
            ASSERT_EQ(thread.Stop(0), 1);
        }
        ASSERT_EQ(thread.SetOwner(this), 1);
        ASSERT_EQ(thread.PostCheckNode(MakeCheck(5, TW_CHECK_ICMP_PING)), 0);
        // Lets the held handler return, so the loop can go on to the stop and the node behind it.
        open.set_value();
        EXPECT_TRUE(WaitUntil([&] { return thread.GetOwner() == nullptr; }));
        EXPECT_EQ(thread.runs.load(), 0);
        EXPECT_EQ(m_parent.Received(), 0);
    }
}

// Goes through PostMsg2 directly, because PostCheckNode takes a node. The handler has to tell the
// object's real type, run no check, send no answer, and still release the claim.
TEST_F(WThreadCheckGuards, AnObjectThatIsNoNodeOnlyReleasesTheClaim) {
    ProbeCheck thread(CheckThreadKind::Icmp);
    StartThread(thread);
    ASSERT_EQ(thread.SetOwner(this), 1);
    ASSERT_EQ(thread.PostMsg2(std::make_unique<CKvcBase>("not a node")), 0);
    EXPECT_TRUE(WaitUntil([&] { return thread.GetOwner() == nullptr; }));
    EXPECT_EQ(thread.runs.load(), 0);
    EXPECT_EQ(m_parent.Received(), 0);
}

TEST_F(WThreadCheckGuards, ThePostedCopyCarriesNoLinksIntoTheTree) {
    ProbeCheck thread(CheckThreadKind::Icmp);
    std::vector<CTwNode*> seen;
    // Runs on the check thread and notes the node's address and links as the check sees them. The
    // test reads the vector only after the hand-off has returned, by which time the check is over.
    thread.check = [&seen](CTwNode& node) {
        seen = {&node, node.Cfg.Next.Node, node.Cfg.Child.Node};
    };
    StartThread(thread);
    CTwNode sibling = MakeCheck(2, TW_CHECK_ICMP_PING);
    CTwNode child = MakeCheck(3, TW_CHECK_ICMP_PING);
    CTwNode node = MakeCheck(1, TW_CHECK_ICMP_PING);
    // Links to two live nodes, so that a copy that kept its pointers would show them to the check.
    node.Cfg.Next.Node = &sibling;
    node.Cfg.Child.Node = &child;

    std::unique_ptr<CTwNode> result = HandOff(thread, node);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(seen.size(), 3u);
    // A different address shows the check worked on a copy. The links must be null there and in
    // the answer, while the last two expectations show that the caller's node kept its own.
    EXPECT_NE(seen[0], &node);
    EXPECT_EQ(seen[1], nullptr);
    EXPECT_EQ(seen[2], nullptr);
    EXPECT_EQ(result->Cfg.Next.Node, nullptr);
    EXPECT_EQ(result->Cfg.Child.Node, nullptr);
    EXPECT_EQ(node.Cfg.Next.Node, &sibling);
    EXPECT_EQ(node.Cfg.Child.Node, &child);
}

// StartThread is never called here. The post reports -1 and the caller's node keeps its old
// result, so the caller can still decide what to do with it.
TEST_F(WThreadCheckGuards, APostToAThreadThatDoesNotRunFailsAndLeavesTheNode) {
    ProbeCheck thread(CheckThreadKind::Icmp);
    CTwNode node = MakeCheck(9, TW_CHECK_ICMP_PING);
    MarkUntouched(node);
    EXPECT_EQ(thread.PostCheckNode(node), -1);
    EXPECT_EQ(node.Srvc.Result.Result, 2);
    EXPECT_STREQ(node.Srvc.Result.Explanation.c_str(), "old explanation");
}

// Ids 100 to 149 make 50 hand-offs, matching the run count at the end. Comparing the id each time
// shows that an answer belongs to the node just handed in and not to an earlier one.
TEST_F(WThreadCheckGuards, OneThreadAnswersManyHandOffsInTurn) {
    ProbeCheck thread(CheckThreadKind::Icmp);
    StartThread(thread);
    for (int32_t id = 100; id < 150; ++id) {
        std::unique_ptr<CTwNode> result = HandOff(thread, MakeCheck(id, TW_CHECK_ICMP_PING));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Cfg.ID, id);
    }
    EXPECT_EQ(thread.runs.load(), 50);
}

// ---- A family's table ------------------------------------------------------------------------

// A family of the FTP kind (types 34 and 270) that runs the test's table and records the steps
// the base takes through it.
class TableFamily : public CWThreadCheck {
public:
    using Row = CheckTableRow<TableFamily>;

    TableFamily()
        : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::Ftp), 0, "TableFamily000") {}

    // A row's objects: the TFTP object, which nothing loads here.
    static Row::BoundTest UsesTftp() { return &Row::Uses<&TableFamily::m_pTftp>; }

    // Replaces the base DoCheck entirely, so none of the guards apply and a test can call it
    // directly on its own thread without starting anything.
    void DoCheck(CTwNode& node) override { RunCheckTable(node, table); }
    void CheckOne(CTwNode& node) { Run(node, "one"); }
    void CheckTwo(CTwNode& node) { Run(node, "two"); }

    // A placeholder with no toolkits and no rows. Each case assigns its own table before calling
    // DoCheck.
    CheckTable<TableFamily> table{"TableFamilySource", kCheckStateNone, {}, {}};
    bool prepares = true;
    bool throws = false;
    // The trace of the steps in call order. It needs no lock, because the table tests run
    // everything on one thread.
    std::string steps;

protected:
    // Returning false keeps the row from running, so the answer must already be in the node by
    // then. FinishCheck is still expected afterwards: the trace reads "prepare finish".
    bool PrepareCheck(CTwNode& node) override {
        steps += "prepare ";
        if (!prepares) WriteResult(node, kCheckStateError, "", "prepared");
        return prepares;
    }
    // Adds no trailing space, unlike the other steps, so a full trace reads "prepare one finish"
    // exactly.
    void FinishCheck() override { steps += "finish"; }

private:
    // Writes the result before it throws, which lets a case see that the answer survives the
    // exception: state 1 and "one" remain.
    void Run(CTwNode& node, const char* name) {
        steps += std::string(name) + " ";
        WriteResult(node, kCheckStateSuccess, "", name);
        if (throws) throw std::runtime_error("check failed");
    }
};

// A file that doesn't exist gives an empty string, so a case without an assertion simply finds
// nothing to match.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CheckTable, RunsTheRowOfTheTypeBetweenTheFamilysSteps) {
    using Row = TableFamily::Row;
    // The FTP type fits both the first row and the last, which covers the kind's own types, and
    // "one" is expected, so the earlier row is used. Type 205 lies within 200 to 210 and gets
    // "two".
    const Row plain[] = {
        {TW_CHECK_FTP, &TableFamily::CheckOne},
        {.Type = 200, .Check = &TableFamily::CheckTwo, .LastType = 210},
        {kCheckTypesOfKind, &TableFamily::CheckTwo},
    };
    // This row brings its own toolkit group, while the family's load is empty in the cases that
    // use it. The load must therefore happen for this row's type only.
    const Row serial[] = {{TW_CHECK_FTP, &TableFamily::CheckOne, nullptr, {ToolkitGroup::Serial}}};
    // The row names an object that nothing loads, so its bound test fails each time it is asked.
    const Row unbound[] = {{TW_CHECK_FTP, &TableFamily::CheckOne, TableFamily::UsesTftp()}};
    const CheckToolkits network = {ToolkitGroup::Network};
    constexpr const char* kBrennixMissing = "Cannot bind to one or more Brennix objects";
    struct Case {
        const char* behaviour;
        CheckToolkits load;
        std::span<const Row> rows;
        int32_t unknownState;
        // Decides what follows the assertion for a missing object. False lets the function run and
        // answer 1 with "one"; true skips it and answers with unknownState, 8 in that case.
        bool unboundAnswered;
        // The object the fake factory refuses to create. An empty name is used by the cases where
        // loading isn't meant to fail.
        const char* unbindable;
        int32_t type;
        bool prepares;
        bool throws;
        // expected
        int32_t state;
        const char* explanation;
        // Empty when the family's own toolkit fails, because that ends the check before
        // PrepareCheck. A row's toolkit fails later, between the two steps, so its trace is
        // "prepare finish".
        const char* steps;
        bool asserted;
        bool errorLogged;
    } cases[] = {
        {"the row of the type runs between the steps", network, plain, 0, false, "", TW_CHECK_FTP,
         true, false, 1, "one", "prepare one finish", false, false},
        {"a row of a range runs every type in it", network, plain, 0, false, "", 205, true, false,
         1, "two", "prepare two finish", false, false},
        {"a row of the kind's types runs one that only the kind names", network, plain, 0, false,
         "", TW_CHECK_TFTP, true, false, 1, "two", "prepare two finish", false, false},
        {"a type no row runs gets the family's state 0", network, plain, 0, false, "",
         TW_CHECK_HTTP, true, false, 0, kCheckTextCannotHandle, "prepare finish", false, false},
        {"a type no row runs gets the family's state 8", network, plain, 8, false, "",
         TW_CHECK_HTTP, true, false, 8, kCheckTextCannotHandle, "prepare finish", false, false},
        {"a family toolkit that fails answers 8 with the loader's text", network, plain, 0, false,
         "BrennixTraceRoute", TW_CHECK_FTP, true, false, 8, kBrennixMissing, "", false, false},
        {"the family's load comes before the type", network, plain, 0, false, "BrennixTraceRoute",
         TW_CHECK_HTTP, true, false, 8, kBrennixMissing, "", false, false},
        {"a row's own toolkit that fails answers 8 with the loader's text",
         {},
         serial,
         0,
         false,
         "SerrantComPort",
         TW_CHECK_FTP,
         true,
         false,
         8,
         "Cannot bind to one or more Serrant objects",
         "prepare finish",
         false,
         false},
        {"a row's own toolkit is loaded for its type only",
         {},
         serial,
         0,
         false,
         "SerrantComPort",
         TW_CHECK_HTTP,
         true,
         false,
         0,
         kCheckTextCannotHandle,
         "prepare finish",
         false,
         false},
        {"a step that answers the node keeps every row from running", network, plain, 0, false, "",
         TW_CHECK_FTP, false, false, 2, "prepared", "prepare finish", false, false},
        {"a function that throws keeps what it wrote, logged under the family's name", network,
         plain, 0, false, "", TW_CHECK_FTP, true, true, 1, "one", "prepare one finish", false,
         true},
        {"a missing object is asserted and its function still runs",
         {},
         unbound,
         0,
         false,
         "",
         TW_CHECK_FTP,
         true,
         false,
         1,
         "one",
         "prepare one finish",
         true,
         false},
        {"a missing object is asserted and answered when the family asks",
         {},
         unbound,
         8,
         true,
         "",
         TW_CHECK_FTP,
         true,
         false,
         8,
         kCheckTextCannotHandle,
         "prepare finish",
         true,
         false},
    };
    checktest::PrivateEnvironment environment;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // A new folder for each case, so an assertion or error logged by one row can't satisfy the
        // search of the next.
        tw::test::DebugFolder debug;
        // Declared before the thread, which is given its address, so the factory is destroyed
        // after it.
        FakeToolkitFactory factory;
        factory.SetUnbindable(c.unbindable);
        TableFamily thread;
        thread.SetToolkitFactory(&factory);
        thread.table = {"TableFamilySource", c.unknownState, c.load, c.rows, c.unboundAnswered};
        thread.prepares = c.prepares;
        thread.throws = c.throws;
        CTwNode node = MakeCheck(4, c.type);
        // Called on the test's own thread, so the node and the trace can be read as soon as it
        // returns.
        thread.DoCheck(node);
        EXPECT_EQ(node.Srvc.Result.Result, c.state);
        EXPECT_STREQ(node.Srvc.Result.Data.c_str(), "");
        EXPECT_STREQ(node.Srvc.Result.Explanation.c_str(), c.explanation);
        EXPECT_EQ(thread.steps, c.steps);
        // The family's source name must appear in the assertion text. Searching for the name
        // rather than for any text keeps other output from counting.
        const std::string assertions = ReadText(debug.Debug() / "assert.txt");
        EXPECT_EQ(assertions.find("FILE: [TableFamilySource]") != std::string::npos, c.asserted)
            << assertions;
        EXPECT_EQ(debug.ErrorLog().find("TableFamilySource") != std::string::npos, c.errorLogged)
            << debug.ErrorLog();
    }
}

// Starts 0x100 ticks before the 32-bit counter wraps. After 0x180 ms the tick reads 0x80, and
// unsigned subtraction of the start, 0x80 - 0xFFFFFF00, still gives 0x180.
TEST(WThreadCheckTimer, ElapsedTimeIsZeroUntilStartedAndWrapsWithTheTicks) {
    checktest::PrivateEnvironment environment;
    tw::platform::FakeClock clock(1700000000, 0xFFFFFF00u);
    ProbeCheck thread(CheckThreadKind::Icmp);
    thread.SetCheckClock(&clock);
    EXPECT_EQ(thread.GetElapsedMs(), 0u);
    EXPECT_EQ(thread.StartCheckTimer(), 0xFFFFFF00u);
    clock.AdvanceMs(0x180);
    EXPECT_EQ(thread.GetElapsedMs(), 0x180u);
}

// The index is padded to three digits, so 7 becomes "007". Kind 42 has no name and falls back to
// "Unknown" instead of failing.
TEST(WThreadCheckNames, KindAndIndexNameTheTraceValue) {
    checktest::PrivateEnvironment environment;
    CKvcString name;
    EXPECT_STREQ(CWThreadCheck::GetThreadName(5, 7, name).c_str(), "ThreadIcmp007");
    EXPECT_STREQ(CWThreadCheck::GetThreadName(42, 1, name).c_str(), "Unknown001");
    ProbeCheck thread(CheckThreadKind::Wmi);
    EXPECT_EQ(thread.GetKind(), 14);
    EXPECT_EQ(thread.GetIndex(), 3);
    // A null node is refused with 0, so callers get an answer rather than a crash.
    EXPECT_EQ(thread.CanHandle(nullptr), 0);
}

}  // namespace

namespace {

// A fake clock that notes each sleep and can act after a given number of them.
class StepClock : public tw::platform::Clock {
public:
    time_t Now() const override { return m_fake.Now(); }
    uint32_t Tick() const override { return m_fake.Tick(); }
    // Time moves on first, then the step is noted, then the action runs, so a stop made by the
    // action comes at the end of that step. With afterSteps at 0 the action never fires, because
    // the list holds at least one entry here.
    void SleepMs(uint32_t ms) override {
        m_fake.SleepMs(ms);
        steps.push_back(ms);
        if (afterSteps == steps.size() && action) action();
    }

    std::vector<uint32_t> steps;
    size_t afterSteps = 0;
    std::function<void()> action;

private:
    tw::platform::FakeClock m_fake;
};

}  // namespace

// Waiting 3200 ms takes three full steps and a rest of 200. The last row shows the order of the
// tests: the stop comes in the second step, but 1000 + 500 has already reached the deadline, so
// the result is 0 and not 1.
TEST(CheckThreadWait, SleepsInStepsOfASecondUntilTheDeadlineOrAStop) {
    const struct {
        const char* behaviour;
        uint32_t waitMs;
        size_t stopAfterSteps;  // 0: no stop
        int expected;
        std::vector<uint32_t> steps;
    } cases[] = {
        {"no wait", 0, 0, 0, {}},
        {"below a second", 350, 0, 0, {350}},
        {"whole seconds and a rest", 3200, 0, 0, {1000, 1000, 1000, 200}},
        {"a stop after the first step ends the wait", 33000, 1, 1, {1000}},
        {"a stop during the last step still reaches the deadline", 1500, 2, 0, {1000, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        StepClock clock;
        ProbeCheck thread(CheckThreadKind::Icmp);
        thread.SetCheckClock(&clock);
        clock.afterSteps = c.stopAfterSteps;
        // Runs inside SleepMs on the waiting thread itself, so the stop arrives at an exact step
        // without a second thread or any real delay.
        clock.action = [&thread] { thread.SetState(STOPPENDING); };
        const uint32_t start = clock.Tick();
        EXPECT_EQ(c.expected, thread.WaitMs(c.waitMs));
        EXPECT_EQ(c.steps, clock.steps);
        uint32_t slept = 0;
        for (uint32_t step : c.steps) slept += step;
        // The clock must have advanced by exactly the sum of the expected steps, so no time passes
        // outside the noted sleeps.
        EXPECT_EQ(slept, clock.Tick() - start);
        // The thread was never started, so no loop would complete a pending stop. Setting STOPPED
        // first means the Stop in the probe's destructor doesn't meet one.
        thread.SetState(STOPPED);
    }
}

// The stop is checked before the first sleep: 5000 ms would otherwise take at least one step, yet
// the clock must have noted none.
TEST(CheckThreadWait, AStopAskedBeforeTheWaitReturnsAtOnce) {
    StepClock clock;
    ProbeCheck thread(CheckThreadKind::Icmp);
    thread.SetCheckClock(&clock);
    EXPECT_EQ(0, thread.IsStopRequested());
    thread.SetState(STOPPENDING);
    EXPECT_EQ(1, thread.IsStopRequested());
    EXPECT_EQ(1, thread.WaitMs(5000));
    EXPECT_TRUE(clock.steps.empty());
    thread.SetState(STOPPED);
}
