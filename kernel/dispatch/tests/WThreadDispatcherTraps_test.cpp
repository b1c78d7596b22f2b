// Trap matching: the filters of a trap check against one record, the result each accepting
// check gets, the system message, and the initial results after a tree load.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "kernel/checks/SnmpTrapRecord.h"
#include "kernel/dispatch/WThreadDispatcher.h"
#include "kernel/dispatch/tests/WThreadDispatcherTestFixture.h"
#include "platform/snmptrap/SnmpTrap.h"
#include "platform/snmptrap/TrapReceiver.h"
#include "tests/support/SnmpTrapDatagrams.h"
#include "tests/support/TempFolder.h"

using namespace dispatchtest;

namespace {

// The filters apply to checks of this type; node 20, made with the default type, is there to be
// passed over.
constexpr int32_t kTrapType = TW_CHECK_SNMP_TRAP_RECEIVE;
constexpr const char* kOid = "1.3.6.1.4.1.99999.1.1.0";

// By default an integer (tag 2) of 95. The agent is fixed, so agent filters in the tests are
// judged against 10.0.0.5. Other tags used are 4 for a string, 6 for an object identifier and 70
// for a Counter64.
CSnmpTrapRecord Record(const char* data = "95", int32_t tag = 2, const char* oid = kOid) {
    CSnmpTrapRecord record;
    record.Agent.Set("10.0.0.5");
    record.Oid.Set(oid);
    record.DataType = tag;
    record.Data.Set(data);
    return record;
}

// Options are read by position: the first character '0' makes an accepted trap an error, the
// second '1' turns on the OID, value and type filters, the third '1' joins two conditions by AND,
// the fourth by OR. Missing characters mean success and accept-all. Values and operators hold
// conditions A and B separated by "||": "80||90" with "5||3" asks for more than 80 and less than
// 90.
CTwNode* TrapCheck(int32_t id, const char* agent, const char* options, const char* oid = "",
                   const char* values = "", const char* operators = "", const char* type = "") {
    CTwNode* node = NewCheck(id, kTrapType);
    CTwNodeCfgFunction& f = node->Cfg.Function;
    f.Text5.Set(agent);
    f.Text6.Set(options);
    f.Text8.Set(oid);
    f.Text9.Set(values);
    f.Text10.Set(operators);
    f.Text11.Set(type);
    return node;
}

// A dispatcher whose trap handler the test calls as the loop would.
class TrapDispatcher : public TestDispatcher {
public:
    // Works without check threads, as trap results are processed by the dispatcher itself.
    TrapDispatcher() : TestDispatcher(nullptr) {}
    // The parameter owns the record, so it is moved on to the handler and not used afterwards.
    int Handle(KvcThreadParam record) { return OnSnmpTrap(std::move(record)); }
};

}  // namespace

// Starts a new dispatcher for each test with a fixed clock, so result times can be compared
// exactly.
class DispatcherTrapsTest : public DispatcherFixture {
protected:
    void SetUp() override {
        DispatcherFixture::SetUp();
        // A fatal failure in the base SetUp ends that function but not this one.
        if (HasFatalFailure()) return;
        m_dispatcher = std::make_unique<TrapDispatcher>();
        m_dispatcher->Begin(m_clock);
    }
    void TearDown() override {
        // The destructor stops a dispatcher still running, and this has to precede the release of
        // the time zone and folders.
        m_dispatcher.reset();
        DispatcherFixture::TearDown();
    }

    // A copy of the record handled as a posted one.
    void Deliver(const CSnmpTrapRecord& record) {
        // The handler takes over a heap copy, which leaves the caller's record free for further
        // use.
        EXPECT_EQ(0, m_dispatcher->Handle(KvcThreadParam(new CSnmpTrapRecord(record))));
    }

    std::unique_ptr<TrapDispatcher> m_dispatcher;
};

TEST_F(DispatcherTrapsTest, TheFiltersOfATrapCheck) {
    const char* accepted =
        "Trap accepted from [10.0.0.5], OID=[1.3.6.1.4.1.99999.1.1.0], "
        "type=[Integer  (ASN_INTEGER, ASN_INTEGER32)], value=[95]";
    // The ending appears when a value was compared; in accept-all mode the text stops before it.
    const std::string matched = std::string(accepted) + "; value matched";
    struct Case {
        const char* name;
        // Created together with the table and owned by the tree from the moment its case runs.
        CTwNode* check;
        CSnmpTrapRecord record;
        int32_t raw;              // 0: not accepted
        // Null leaves the text of an accepted trap unchecked.
        const char* explanation;  // when accepted
    };
    const std::vector<Case> cases = {
        {"any agent, accept-all, success", TrapCheck(10, "*", "10"), Record(), 1, accepted},
        {"empty agent filter, option 0 '0' is an error", TrapCheck(10, "", "00"), Record(), 2,
         accepted},
        {"'.' accepts any agent", TrapCheck(10, ".", "1"), Record(), 1, accepted},
        {"no options: success, accept-all", TrapCheck(10, "*", ""), Record(), 1, accepted},
        {"the agent must match exactly", TrapCheck(10, "10.0.0.50", "10"), Record(), 0, ""},
        {"the agent's own address", TrapCheck(10, "10.0.0.5", "10"), Record(), 1, accepted},
        {"95 > 80", TrapCheck(10, "*", "11", "*", "80", "5"), Record(), 1, matched.c_str()},
        {"100 > 80 compares numbers, not texts", TrapCheck(10, "*", "11", "", "80", "5"),
         Record("100"), 1, nullptr},
        {"letters against an integer are skipped", TrapCheck(10, "*", "11", "", "80", "5"),
         Record("abc"), 0, ""},
        {"the OID filter is trimmed", TrapCheck(10, "*", "11", " 1.3.6.1.4.1.99999.1.1.0 ", "95"),
         Record(), 1, matched.c_str()},
        {"another OID is skipped", TrapCheck(10, "*", "11", "1.3.6.1.4.1.99999.1.2.0", "95"),
         Record(), 0, ""},
        {"the OID filter ignores letter case",
         TrapCheck(10, "*", "11", "1.3.6.1.4.1.99999.1.1.0.ABC", "95", "1"),
         Record("95", 2, "1.3.6.1.4.1.99999.1.1.0.abc"), 1, nullptr},
        {"empty data is not accepted", TrapCheck(10, "*", "11", "", "", "2"), Record(""), 0, ""},
        {"empty data accepted in accept-all mode", TrapCheck(10, "*", "10"), Record(""), 1,
         nullptr},
        {"type filter Integer", TrapCheck(10, "*", "11", "", "95", "1", "4"), Record(), 1,
         matched.c_str()},
        {"type filter String against an integer", TrapCheck(10, "*", "11", "", "95", "1", "8"),
         Record(), 0, ""},
        {"type filter Counter for a Counter64", TrapCheck(10, "*", "11", "", "95", "1", "3"),
         Record("95", 70), 1, nullptr},
        {"empty operators mean equal", TrapCheck(10, "*", "11", "", "95", ""), Record(), 1,
         nullptr},
        {"empty operators, another value", TrapCheck(10, "*", "11", "", "96", ""), Record(), 0, ""},
        {"AND with only A true", TrapCheck(10, "*", "111", "", "80||90", "5||3"), Record(), 0, ""},
        {"AND with both true", TrapCheck(10, "*", "111", "", "80||100", "5||3"), Record(), 1,
         nullptr},
        {"OR with only A true", TrapCheck(10, "*", "1101", "", "80||90", "5||3"), Record(), 1,
         nullptr},
        {"OR with neither true", TrapCheck(10, "*", "1101", "", "96||90", "1||3"), Record(), 0, ""},
        {"without AND or OR only A counts", TrapCheck(10, "*", "11", "", "80||90", "5||3"),
         Record(), 1, nullptr},
        {"an unreadable value B skips the check", TrapCheck(10, "*", "1101", "", "80||x", "5||3"),
         Record(), 0, ""},
        {"text values compare as text", TrapCheck(10, "*", "11", "", "LINK DOWN", "1"),
         Record("link down", 4), 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ID 10 is used again in each case, so the tree is replaced to start with a check that has
        // no result.
        m_dispatcher->ReplaceTree(NewOwnedTree({c.check, NewCheck(20)}));
        // Starting at -1 shows that MatchTrap sets the count itself; merely adding to it would
        // give 0 for one match.
        int32_t count = -1;
        m_dispatcher->MatchTrap(m_dispatcher->GetTree(), c.record, count, 0);
        const CTwNode* node = m_dispatcher->FindTreeNode(10);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(c.raw != 0 ? 1 : 0, count);
        if (c.raw == 0) {
            // The time is written when a result is processed, so 0 means the check was left alone.
            EXPECT_EQ(0, node->Result.Time) << "a skipped check got a result";
            continue;
        }
        EXPECT_EQ(c.raw, node->Srvc.Result.Result);
        // The received value is kept with the result in accept-all mode too, including an empty
        // one.
        EXPECT_STREQ(c.record.Data.c_str(), node->Srvc.Result.Data.c_str());
        EXPECT_EQ(static_cast<int32_t>(m_clock.Now()), node->Srvc.Result.EndTime);
        EXPECT_NE(0, node->Result.Time) << "the result was not processed";
        // An error is a failure at once: the checks have no error threshold.
        EXPECT_EQ(c.raw == 1 ? TW_STATE_SUCCESS : TW_STATE_FAILURE, node->Result.State);
        if (c.explanation != nullptr) {
            EXPECT_STREQ(c.explanation, node->Srvc.Result.Explanation.c_str());
        }
        // Even a trap that passes the filters of check 10 must not give a result to a check of
        // another type.
        EXPECT_EQ(0, m_dispatcher->FindTreeNode(20)->Result.Time) << "another type matched";
    }
}

TEST_F(DispatcherTrapsTest, OidsMatchWithOrWithoutTheirLeadingDot) {
    struct Case {
        // Spaces are trimmed first and then one leading dot is dropped. Two dots leave one behind
        // and do not match, and a lone dot filters nothing. The rest must be equal in full:
        // neither a shorter OID nor one with an extra 0 at the end is accepted.
        const char* filter;
        const char* oid;  // received
        bool accepted;
    } cases[] = {
        {"1.3.6.1.4.1.99999.1.1.0", "1.3.6.1.4.1.99999.1.1.0", true},
        {".1.3.6.1.4.1.99999.1.1.0", "1.3.6.1.4.1.99999.1.1.0", true},
        {"1.3.6.1.4.1.99999.1.1.0", ".1.3.6.1.4.1.99999.1.1.0", true},
        {".1.3.6.1.4.1.99999.1.1.0", ".1.3.6.1.4.1.99999.1.1.0", true},
        {" .1.3.6.1.4.1.99999.1.1.0 ", "1.3.6.1.4.1.99999.1.1.0", true},
        {".1.3.6.1.4.1.99999.1.1", "1.3.6.1.4.1.99999.1.1.0", false},
        {".1.3.6.1.4.1.99999.1.1.0", "1.3.6.1.4.1.99999.1.1.00", false},
        {"..1.3.6.1.4.1.99999.1.1.0", "1.3.6.1.4.1.99999.1.1.0", false},
        {".", ".1.3.6.1.4.1.99999.1.1.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.filter + "] against [" + c.oid + "]");
        // The value condition 95 equals 95 is met in each row, so the OID filter alone decides.
        m_dispatcher->ReplaceTree(NewOwnedTree({TrapCheck(10, "*", "11", c.filter, "95", "1")}));
        int32_t count = -1;
        m_dispatcher->MatchTrap(m_dispatcher->GetTree(), Record("95", 2, c.oid), count, 0);
        EXPECT_EQ(c.accepted ? 1 : 0, count);
    }

    // An OID value (as snmpTrapOID.0 carries) compares without its leading dot on either side.
    struct ValueCase {
        // Both operators are needed: "1" (equal) shows that the dot does not prevent a match, "2"
        // (not equal) that it does not pass for a difference.
        const char* value;  // wanted
        const char* data;   // received
        const char* operators;
        bool accepted;
    } values[] = {
        {".1.3.6.1.4.1.99999.0.17", "1.3.6.1.4.1.99999.0.17", "1", true},
        {"1.3.6.1.4.1.99999.0.17", ".1.3.6.1.4.1.99999.0.17", "1", true},
        {" .1.3.6.1.4.1.99999.0.17", "1.3.6.1.4.1.99999.0.17", "1", true},
        {".1.3.6.1.4.1.99999.0.17", "1.3.6.1.4.1.99999.0.17", "2", false},
        {".1.3.6.1.4.1.99999.0.18", "1.3.6.1.4.1.99999.0.17", "1", false},
        {".1.3.6.1.4.1.99999.0.18", "1.3.6.1.4.1.99999.0.17", "2", true},
    };
    for (const ValueCase& c : values) {
        SCOPED_TRACE(std::string("[") + c.value + "] against [" + c.data + "], operator " +
                     c.operators);
        // The type filter "6" and the record's tag 6 agree, and so do the OIDs, which leaves the
        // result to the value comparison.
        m_dispatcher->ReplaceTree(NewOwnedTree(
            {TrapCheck(10, "*", "11", ".1.3.6.1.6.3.1.1.4.1.0", c.value, c.operators, "6")}));
        int32_t count = -1;
        m_dispatcher->MatchTrap(m_dispatcher->GetTree(), Record(c.data, 6, "1.3.6.1.6.3.1.1.4.1.0"),
                                count, 0);
        EXPECT_EQ(c.accepted ? 1 : 0, count);
    }
}

TEST_F(DispatcherTrapsTest, V1AndV2cTrapsMatchOnTheirTrapOidAndEnterprise) {
    namespace snmptrap = tw::platform::snmptrap;
    snmptrap::InitSnmpLibrary("tarrowind-tests");
    std::vector<snmptrap::Trap> sent;
    // Gives two v1 traps and one v2c trap, in the order of the cases below.
    for (int32_t version : {1, 1, 2}) {
        snmptrap::Trap trap;
        trap.Community = "public";
        trap.Version = version;
        trap.Enterprise = "1.3.6.1.4.1.99999";
        // Together with the enterprise this forms the trap OID 1.3.6.1.4.1.99999.0.17: enterprise,
        // 0, then the specific number.
        trap.SpecificTrap = 17;
        // The size is 1 while the second trap is built, so that one goes out without variables.
        if (sent.size() != 1) trap.Variables = {{"1.3.6.1.4.1.99999.1.1.0", 2, "42"}};
        sent.push_back(trap);
    }
    // Real datagrams are caught, so encoding and decoding are part of what is tested, not just the
    // matching.
    const std::vector<std::vector<uint8_t>> datagrams = tw::test::CatchTrapDatagrams(sent);
    // Fatal, because the datagrams are paired with the cases by index.
    ASSERT_EQ(3u, datagrams.size());

    // The checks, each by its OID filter and value condition.
    const auto checks = [] {
        // Built anew for each datagram, since the tree takes over the nodes and a used check would
        // still show its earlier result.
        return std::vector<CTwNode*>{
            // snmpTrapOID.0 as net-snmp prints it, and without the dots.
            TrapCheck(10, "*", "11", ".1.3.6.1.6.3.1.1.4.1.0", ".1.3.6.1.4.1.99999.0.17", "1", "6"),
            TrapCheck(11, "*", "11", "1.3.6.1.6.3.1.1.4.1.0", "1.3.6.1.4.1.99999.0.17", "1", "6"),
            // snmpTrapEnterprise.0.
            TrapCheck(12, "*", "11", ".1.3.6.1.6.3.1.1.4.3.0", ".1.3.6.1.4.1.99999", "1"),
            // The variable.
            TrapCheck(13, "*", "11", ".1.3.6.1.4.1.99999.1.1.0", "42", "1"),
            // Another trap number.
            TrapCheck(14, "*", "11", ".1.3.6.1.6.3.1.1.4.1.0", ".1.3.6.1.4.1.99999.0.18", "1"),
        };
    };
    struct Case {
        const char* name;
        // IDs of the checks that must have a result once all variables of the trap are through.
        std::vector<int32_t> accepting;
    } cases[] = {
        {"v1 with a variable", {10, 11, 12, 13}},
        {"v1 without variables", {10, 11, 12}},
        // A v2c trap carries no snmpTrapEnterprise.0 of its own.
        {"v2c", {10, 11, 13}},
    };
    for (size_t t = 0; t < datagrams.size(); ++t) {
        const Case& c = cases[t];
        SCOPED_TRACE(c.name);
        snmptrap::ReceivedTrap trap;
        ASSERT_EQ(
            snmptrap::TrapDecodeResult::Trap,
            snmptrap::DecodeTrapDatagram(datagrams[t].data(), datagrams[t].size(), "public", trap));
        // Replaced per trap but not per variable, so results gather over the variables of one
        // trap.
        m_dispatcher->ReplaceTree(NewOwnedTree(checks()));
        // Every variable one record, as the receiver thread hands them on.
        int32_t accepted = 0;
        // For v1 the decoder supplies the trap OID and the enterprise as variables of their own,
        // which is why checks 10 to 12 accept even a trap sent without variables.
        for (const snmptrap::Variable& variable : trap.Variables) {
            CSnmpTrapRecord record;
            record.Agent.Set("127.0.0.1");
            record.Oid.Set(variable.Oid.c_str());
            // The type filters "6" of checks 10 and 11 depend on this tag being passed on.
            record.DataType = variable.BerTag;
            record.Data.Set(variable.Value.c_str());
            int32_t count = 0;
            m_dispatcher->MatchTrap(m_dispatcher->GetTree(), record, count, 0);
            accepted += count;
        }
        // The sum equals the number of accepting checks only if none of them accepts two variables
        // of the same trap.
        EXPECT_EQ(static_cast<int32_t>(c.accepting.size()), accepted);
        for (int32_t id = 10; id <= 14; ++id) {
            SCOPED_TRACE(id);
            const bool expected =
                std::find(c.accepting.begin(), c.accepting.end(), id) != c.accepting.end();
            // Besides the sum, this shows which checks accepted: 14 waits for trap number 18 and
            // stays without a result.
            EXPECT_EQ(expected, m_dispatcher->FindTreeNode(id)->Result.Time != 0);
        }
        // The dots in the filter and wanted value of check 10 do not show up here: the text quotes
        // the received OID and value.
        EXPECT_STREQ(
            "Trap accepted from [127.0.0.1], OID=[1.3.6.1.6.3.1.1.4.1.0], type=[Object "
            "Identifier  (ASN_OBJECTIDENTIFIER)], value=[1.3.6.1.4.1.99999.0.17]; value matched",
            m_dispatcher->FindTreeNode(10)->Srvc.Result.Explanation.c_str());
    }
}

TEST_F(DispatcherTrapsTest, EveryCheckOfTheTreeIsMatchedAndTheTrapAnnounced) {
    // 30 trap checks in one folder below the root, and one in a deeper folder.
    std::vector<CTwNode*> checks;
    // Without filters these accept both OIDs delivered below; check 200 has an OID filter and
    // makes the difference between 31 and 30.
    for (int32_t id = 100; id < 130; ++id) checks.push_back(TrapCheck(id, "*", "10"));
    CTwNode* folder = NewTree(checks);
    // NewTree gives its root the ID 1, so the folders need IDs of their own next to the real root.
    folder->Cfg.ID = 2;
    CTwNode* inner = NewTree({TrapCheck(200, "10.0.0.5", "11", kOid, "90", "6")});
    inner->Cfg.ID = 3;
    m_dispatcher->ReplaceTree(NewOwnedTree({folder, inner, NewCheck(20)}));

    int32_t count = 0;
    m_dispatcher->MatchTrap(m_dispatcher->GetTree(), Record(), count, 0);
    // 30 checks in the first folder plus check 200 in the second; the count covers the whole tree,
    // not one level.
    EXPECT_EQ(31, count);
    // The first and last check of the long level and the one in the other folder.
    for (int32_t id : {100, 129, 200}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(TW_STATE_SUCCESS, m_dispatcher->FindTreeNode(id)->Result.State);
    }

    // Through the post: the system message with the count, also when no check accepts.
    Deliver(Record("95"));
    // Another OID: check 200 drops out, so 30 checks accept.
    Deliver(Record("95", 2, "1.3.6.1.9"));
    // No trap check is left, yet the trap must still be announced, with a count of 0.
    m_dispatcher->ReplaceTree(NewOwnedTree({NewCheck(20)}));
    Deliver(Record("7", 4));
    // Stopped before the log is read. End also clears the flag the destructor asks for, so
    // TearDown does not stop the dispatcher a second time.
    m_dispatcher->End();
    const std::string activity = tw::test::ReadAll(m_root + "Sys/Act/actlog.dat");
    EXPECT_NE(std::string::npos,
              activity.find("Received trap from agent [10.0.0.5]; OID=[1.3.6.1.4.1.99999.1.1.0]; "
                            "Data=[95]; DataType=[Integer  (ASN_INTEGER, ASN_INTEGER32)]; 31 "
                            "checks accepted this trap"))
        << activity;
    EXPECT_NE(std::string::npos,
              activity.find("OID=[1.3.6.1.9]; Data=[95]; DataType=[Integer  "
                            "(ASN_INTEGER, ASN_INTEGER32)]; 30 checks accepted"));
    EXPECT_NE(std::string::npos,
              activity.find("Data=[7]; DataType=[String  (ASN_OCTETSTRING)]; 0 checks accepted"));
}

TEST_F(DispatcherTrapsTest, TrapChecksWithoutAResultGetTheDefaultOnce) {
    // This becomes the raw result of checks without a trap so far; as they have no error
    // threshold, they show a failure.
    m_dispatcher->GetAdvancedSettings().SnmpTrapRcv.DefaultStatus = TW_STATE_ERROR;
    // One check lies in a folder and one directly below the root, so the start values have to
    // reach both levels.
    CTwNode* folder = NewTree({TrapCheck(101, "*", "10")});
    folder->Cfg.ID = 2;
    m_dispatcher->ReplaceTree(NewOwnedTree({TrapCheck(100, "*", "10"), folder, NewCheck(20)}));
    // Called directly here, as ReplaceTree by itself gives the checks no result in these tests.
    m_dispatcher->InitTrapChecks(m_dispatcher->GetTree(), 0);
    for (int32_t id : {100, 101}) {
        SCOPED_TRACE(id);
        const CTwNode* node = m_dispatcher->FindTreeNode(id);
        EXPECT_EQ(TW_STATE_ERROR, node->Srvc.Result.Result);
        EXPECT_EQ(TW_STATE_FAILURE, node->Result.State);
        EXPECT_STREQ("No matching trap received yet", node->Srvc.Result.Explanation.c_str());
        // No trap has come, so there is no value to show, unlike after a match.
        EXPECT_STREQ("", node->Srvc.Result.Data.c_str());
    }
    EXPECT_EQ(0, m_dispatcher->FindTreeNode(20)->Result.Time);

    // A check that has its result keeps it when the tree is loaded again.
    int32_t count = 0;
    // Both trap checks accept this one and turn from failure to success.
    m_dispatcher->MatchTrap(m_dispatcher->GetTree(), Record(), count, 0);
    // A minute later the second call would have a new time to write if it replaced existing
    // results.
    m_clock.AdvanceMs(60000);
    m_dispatcher->InitTrapChecks(m_dispatcher->GetTree(), 0);
    // Applying the default again would bring back the failure here and the text about no matching
    // trap in check 101.
    EXPECT_EQ(TW_STATE_SUCCESS, m_dispatcher->FindTreeNode(100)->Result.State);
    EXPECT_NE(std::string::npos,
              std::string(m_dispatcher->FindTreeNode(101)->Srvc.Result.Explanation.c_str())
                  .find("Trap accepted from"));
}
