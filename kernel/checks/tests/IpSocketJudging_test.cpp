// The judging of the SNMP GET, DNS and trace route checks: lists and host names, the value
// comparison, the DNS answers (aliases included) and the hops of a route.
#include "kernel/checks/IpSocketJudging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parameters follow the order of the texts, 6 to 11, and those left out become empty texts.
// What a text means is settled later by the settings type that reads it, so the same helper serves
// SNMP, DNS and trace route rows.
CTwNodeCfgFunction Function(const char* text6, const char* text7, const char* text8,
                            const char* text9 = "", const char* text10 = "",
                            const char* text11 = "") {
    CTwNodeCfgFunction f;
    f.Text6.Set(text6);
    f.Text7.Set(text7);
    f.Text8.Set(text8);
    f.Text9.Set(text9);
    f.Text10.Set(text10);
    f.Text11.Set(text11);
    return f;
}

// The settings a check reads from a node with these fields.
template <class Settings>
Settings SettingsOf(const CTwNodeCfgFunction& function) {
    // The judging functions take settings and not nodes. Going through FromNode means that the
    // rows below also depend on how each text is read, so a changed option position shows up here
    // as a wrong judgement.
    CTwNode node;
    node.Cfg.Function = function;
    return Settings::FromNode(node);
}

// Entries are separated by a double bar and compared without regard to case. A list ends at its
// first empty field: in "a||||c" the c is not found. For the same reason an empty list does not
// contain the empty string.
TEST(IpSocketJudgingTest, ListsAndHostNames) {
    EXPECT_EQ(1, ListContains("a||B||c", "b"));
    EXPECT_EQ(0, ListContains("a||b", "c"));
    EXPECT_EQ(0, ListContains("a||||c", "c")) << "entries behind an empty field count";
    EXPECT_EQ(0, ListContains("", ""));
    // The match has a direction. A first name without a dot is compared with the first label of
    // the second, so host1 fits the full name, but a full name does not fit the short one. The
    // label has to match as a whole: host does not match host1.
    EXPECT_EQ(1, HostNamesMatch("host1", "HOST1.test.lan"));
    EXPECT_EQ(0, HostNamesMatch("host1.test.lan", "host1"));
    EXPECT_EQ(1, HostNamesMatch("Host1.Test.Lan", "host1.test.lan"));
    EXPECT_EQ(0, HostNamesMatch("host", "host1.test.lan"));
}

// State 1 is a match, 2 a failed comparison and 8 a value that cannot be compared. Values and
// operators are parallel lists joined by the options: with 100||120 and 5||3 the conditions are
// "above 100" and "below 120". Under AND, 150 meets only the first and fails, while 110 meets
// both; under OR, 90 passes by the second alone. An unreadable second value gives 8 even though
// the first condition, 42 above 40, holds.
TEST(IpSocketJudgingTest, SnmpGetValues) {
    struct Case {
        const char* name;
        const char* value;
        // The tag selects how the value is compared. With tag 2, 100 is above 80, although as text
        // it would sort before it. With tag 0 the value is a string: it is trimmed and its case
        // ignored.
        int32_t tag;
        const char* options;
        const char* values;
        const char* operators;
        // A code of its own, not a tag: 4 is refused for a value tagged 4, while 3 fits tag 70 and
        // 8 fits a value without a tag. In the rows where it is empty, values tagged 2 and 4 are
        // both compared. The Counter64 row needs unsigned 64-bit numbers, because read as signed
        // its value would be -1 and not greater than 4294967296.
        const char* type;
        int32_t state;
        // Null means that the wording is not checked in this row, only the state.
        const char* explanation;
    } cases[] = {
        {"1 equal", "42", 2, "0", "42", "1", "", 1, "Response matched successfully, response=[42]"},
        {"2 not equal", "42", 2, "0", "41", "2", "", 1, nullptr},
        {"3 less", "42", 2, "0", "43", "3", "", 1, nullptr},
        {"4 less or equal", "42", 2, "0", "42", "4", "", 1, nullptr},
        {"5 greater: 150 > 100", "150", 2, "0", "100", "5", "", 1, nullptr},
        {"6 greater or equal fails", "41", 2, "0", "42", "6", "", 2,
         "Response not matched, response=[41]"},
        {"numbers compare as numbers", "100", 2, "0", "80", "5", "", 1, nullptr},
        {"empty operators mean equal", "42", 2, "0", "42", "", "", 1, nullptr},
        {"AND with the second failing", "150", 2, "01", "100||120", "5||3", "", 2, nullptr},
        {"AND with both", "110", 2, "01", "100||120", "5||3", "", 1, nullptr},
        {"OR with the second", "90", 2, "001", "100||120", "5||3", "", 1, nullptr},
        {"type 2 against a string", "fixed", 4, "0", "fixed", "1", "4", 8,
         "Data Type not matched, returned type=[String  (ASN_OCTETSTRING)], response=[fixed]"},
        {"letters against an integer", "forty", 2, "0", "40", "1", "", 8,
         "Unable to compare data, returned type=[Integer  (ASN_INTEGER, ASN_INTEGER32)], "
         "response=[forty]"},
        {"an unreadable second value", "42", 2, "01", "40||x", "5||1", "", 8, nullptr},
        {"no tag counts as a string", " text ", 0, "0", "TEXT", "1", "8", 1,
         "Response matched successfully, response=[text]"},
        {"hex string as text", "0A 1B", 4, "0", "0a 1b", "1", "", 1, nullptr},
        {"Counter64 beyond 32 bits", "18446744073709551615", 70, "0", "4294967296", "5", "3", 1,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Options, values, operators and type go into texts 6, 9, 10 and 11, where the SNMP
        // settings look for them. Texts 7 and 8, the community and the OID, stay empty because the
        // value has already been fetched.
        const CheckJudgement j =
            JudgeSnmpGetValue(c.value, c.tag,
                              SettingsOf<SnmpGetCheckSettings>(
                                  Function(c.options, "", "", c.values, c.operators, c.type)));
        EXPECT_EQ(c.state, j.State) << j.Explanation.c_str();
        if (c.explanation != nullptr) {
            EXPECT_STREQ(c.explanation, j.Explanation.c_str());
        }
    }
}

TEST(IpSocketJudgingTest, DnsAnswers) {
    // The fields are the owner name, the value, the mail exchanger, the record type and the
    // preference.
    const std::vector<DnsAnswerView> twoAddresses = {{"multi.test.lan", "192.0.2.21", "", 1, 0},
                                                     {"multi.test.lan", "192.0.2.22", "", 1, 0}};
    // A chain of two records: www is an alias of host1, and host1 owns the address. A question for
    // the address of www must follow the alias, since no address record carries the name www
    // itself. The response text then lists only records of the wanted type, so the alias shows up
    // for C and X but not for A.
    const std::vector<DnsAnswerView> alias = {{"www.test.lan", "host1.test.lan", "", 5, 0},
                                              {"host1.test.lan", "192.0.2.10", "", 1, 0}};
    const std::vector<DnsAnswerView> mail = {{"test.lan", "", "mail.test.lan", 15, 10}};
    struct Case {
        const char* name;
        // Text6 holds the record type and then the match option, Text7 the name and Text8 the
        // expected answers. With A0 and two expected addresses, of which one is among the two
        // answers, 1 of 2 matches and the state is 2; with A1 the same answers give 1. Answers of
        // another owner are dropped before matching, which leaves the response empty.
        CTwNodeCfgFunction function;
        std::vector<DnsAnswerView> answers;
        int32_t state;
        const char* explanation;
    };
    const std::vector<Case> cases = {
        {"one of two listed, one expected", Function("A", "multi.test.lan", "192.0.2.22"),
         twoAddresses, 1,
         "DNS server queried, response string matched, response=[192.0.2.21 (A); 192.0.2.22 "
         "(A)]"},
        {"two expected, every answer must match",
         Function("A0", "multi.test.lan", "192.0.2.22||192.0.2.99"), twoAddresses, 2,
         "DNS server queried, 1 response(s) out of 2 responses matched, response=[192.0.2.21 "
         "(A); 192.0.2.22 (A)]"},
        {"two expected, one match suffices",
         Function("A1", "multi.test.lan", "192.0.2.22||192.0.2.99"), twoAddresses, 1, nullptr},
        {"an alias reaches its target's address", Function("A", "www.test.lan", "192.0.2.10"),
         alias, 1, "DNS server queried, response string matched, response=[192.0.2.10 (A)]"},
        {"the alias record itself", Function("C", "www.test.lan", "HOST1.test.lan"), alias, 1,
         "DNS server queried, response string matched, response=[host1.test.lan (CNAME)]"},
        {"any: the alias and the address", Function("X", "www", "192.0.2.10"), alias, 1,
         "DNS server queried, response string matched, response=[host1.test.lan (CNAME); "
         "192.0.2.10 (A)]"},
        {"mail exchanger", Function("M", "test.lan", "mail.test.lan"), mail, 1,
         "DNS server queried, response string matched, response=[mail.test.lan (MX,10)]"},
        {"a dotless name matches the first label", Function("", "multi", "192.0.2.21"),
         twoAddresses, 1, nullptr},
        {"another owner does not count", Function("A", "other.test.lan", "192.0.2.21"),
         twoAddresses, 2, "DNS server queried, response not matched, response=[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckJudgement j =
            JudgeDnsAnswers(SettingsOf<DnsCheckSettings>(c.function), c.answers);
        EXPECT_EQ(c.state, j.State) << j.Explanation.c_str();
        if (c.explanation != nullptr) {
            EXPECT_STREQ(c.explanation, j.Explanation.c_str());
        }
        // A DNS judgement gives no data, unlike the trace route, which reports its number of hops
        // there.
        EXPECT_STREQ("", j.Data.c_str());
    }
}

// One call of OnHop as a row. The name is empty when none is known, and a hop that did not answer
// has a star as its address and still carries a time.
struct HopView {
    int32_t number;
    const char* address;
    const char* name;
    int32_t ms;
};

TEST(IpSocketJudgingTest, TraceRouteHops) {
    const std::vector<HopView> twoHops = {{1, "198.18.1.1", "", 1}, {2, "198.18.2.2", "tgt", 3}};
    struct Case {
        const char* name;
        // In Text6 the first character turns on the time test and the second picks the rule for
        // the hops listed in Text8; Text9 is the limit in milliseconds. With a limit of 2, the hop
        // of 3 ms fails under "10" but passes under "00". A limit of 0 is no limit and leaves the
        // times out of the explanation.
        CTwNodeCfgFunction function;
        std::vector<HopView> hops;
        // The rows with 1 are routes that reached their destination. With the other code the state
        // is 2 and the explanation is the description given to Finish, even if the required hops
        // were all seen.
        int32_t endCode;
        int32_t state;
        // The number of hops seen when the judgement fell. A forbidden first hop gives 1 although
        // the route has two, while a missing required hop is known only at the end and gives 2.
        const char* data;
        const char* explanation;
    };
    const std::vector<Case> cases = {
        {"two hops, no limit", Function("00", "", "", "0"), twoHops, 1, 1, "2",
         "TraceRoute succeeded, [2] hops to reach destination"},
        {"one hop within the limit",
         Function("10", "", "", "100"),
         {{1, "127.0.0.1", "", 0}},
         1,
         1,
         "1",
         "TraceRoute succeeded, all [1] hops replied within [100ms]"},
        {"required hops seen, by address and by name", Function("01", "", "198.18.1.1||TGT", "0"),
         twoHops, 1, 1, "2",
         "TraceRoute succeeded, [2] hops to reach destination, [2] required hops were on the "
         "route"},
        {"required hops within the limit", Function("11", "", "198.18.1.1", "50"), twoHops, 1, 1,
         "2",
         "TraceRoute succeeded, all [2] hops replied within [50ms], [1] required hops were on "
         "the route"},
        {"a required hop missing", Function("01", "", "198.18.9.9||198.18.1.1", "0"), twoHops, 1, 2,
         "2", "Hop [198.18.9.9] not in route"},
        {"a forbidden hop", Function("02", "", "198.18.1.1", "0"), twoHops, 1, 2, "1",
         "Hop [198.18.1.1] not allowed in route"},
        {"a hop over the limit", Function("10", "", "", "2"), twoHops, 1, 2, "2",
         "Hop [tgt] response timeout [2ms] exceeded, time=[3ms]"},
        {"times not tested", Function("00", "", "", "2"), twoHops, 1, 1, "2",
         "TraceRoute succeeded, all [2] hops replied within [2ms]"},
        {"a silent hop over the limit",
         Function("10", "", "", "1000"),
         {{1, "198.18.1.1", "", 1}, {2, "*", "", 2000}},
         22954,
         2,
         "2",
         "Hop [*] response timeout [1000ms] exceeded, time=[2000ms]"},
        {"a route that stops short is no success",
         Function("00", "", "", "0"),
         {{1, "198.18.1.1", "", 1}, {2, "*", "", 2000}},
         22954,
         2,
         "2",
         "the description"},
        {"hop limit reached with the required hops seen",
         Function("01", "", "198.18.1.1", "0"),
         {{1, "198.18.1.1", "", 1}},
         22954,
         2,
         "1",
         "the description"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new judge for each row, because it remembers the hops from call to call: Finish is
        // given no hops and has to rely on what OnHop collected.
        TraceRouteJudge judge(SettingsOf<TraceRouteCheckSettings>(c.function));
        CheckJudgement result;
        bool stopped = false;
        for (const HopView& hop : c.hops) {
            // False means that the judgement is final and already in result, so no further hops
            // are passed on.
            if (!judge.OnHop(hop.number, hop.address, hop.name, hop.ms, result)) {
                stopped = true;
                break;
            }
        }
        // Called only if no hop ended the judging; otherwise it would overwrite the result that
        // OnHop set.
        if (!stopped) result = judge.Finish(c.endCode, "the description");
        EXPECT_EQ(c.state, result.State);
        EXPECT_STREQ(c.data, result.Data.c_str());
        EXPECT_STREQ(c.explanation, result.Explanation.c_str());
    }
}

}  // namespace
