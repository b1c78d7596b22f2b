/*
 * Runs the name, state, SNMP, registry, path and text helpers of the config code through small
 * tables of inputs and expected results. Where a helper fills a string passed in by the caller,
 * that string often starts as "stale", so a helper that leaves it untouched on empty, null or
 * unknown input is caught. SCOPED_TRACE names the row at work, so a failure inside a loop can be
 * placed. No test relies on another having run before it.
 */
#include "config/TwNames.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "config/TwNode.h"

namespace {

TEST(TwNamesTest, CheckTypeNamesComeFromTheTable) {
    // A set drops duplicates, so a type number or a name used by two rows would leave fewer than
    // 67 entries and fail the counts after the loop.
    std::set<int32_t> types;
    std::set<std::string> names;
    for (const TwCheckTypeEntry& entry : kTwCheckTypes) {
        SCOPED_TRACE(entry.Type);
        types.insert(entry.Type);
        names.insert(entry.Name);
        CKvcString name;
        EXPECT_STREQ(entry.Name, TwGetCheckTypeName(entry.Type, name).c_str());
        EXPECT_TRUE(TwIsKnownCheckType(entry.Type));
    }
    // A row added to the table or taken from it means changing both counts here.
    EXPECT_EQ(67u, types.size());
    EXPECT_EQ(67u, names.size());

    const struct {
        const char* behaviour;
        int32_t type;
        const char* name;
    } cases[] = {
        {"first row", 10, "ICMP Ping"},
        {"last row", 340, "SMPP"},
        {"a row in the middle", 207, "Switch (NC)"},
        {"placeholder is no check", 0, "Unknown"},
        {"folder is no check", 1, "Unknown"},
        {"gap between rows", 45, "Unknown"},
        {"negative", -10, "Unknown"},
        {"beyond the table", INT32_MAX, "Unknown"},
    };
    // A number without a row gives "Unknown", whether it lies before the table, in a gap such as
    // 45, or beyond the end. The folder and placeholder numbers 1 and 0 are treated the same way.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcString name("stale");
        EXPECT_STREQ(c.name, TwGetCheckTypeName(c.type, name).c_str());
    }
    EXPECT_FALSE(TwIsKnownCheckType(TW_NODE_FOLDER));
    EXPECT_FALSE(TwIsKnownCheckType(TW_NODE_MISSING));
}

// A null node gives an empty text, not "Unknown". For a VBScript check the script in Text8 follows
// the type name after " - ".
TEST(TwNamesTest, NodeTypeNameAddsTheScriptOfAVbScriptCheck) {
    CKvcString name("stale");
    EXPECT_STREQ("", TwGetNodeTypeName(nullptr, name).c_str());

    CTwNode node;
    node.Cfg.Function.Type = TW_CHECK_VBSCRIPT;
    node.Cfg.Function.Text8 = "disk.vbs";
    EXPECT_STREQ("VBScript - disk.vbs", TwGetNodeTypeName(&node, name).c_str());

    // Text8 still holds disk.vbs here, so the plain name shows that the type decides whether the
    // script is added, not the filled field.
    node.Cfg.Function.Type = TW_CHECK_HTTP;
    EXPECT_STREQ("HTTP/HTTPs", TwGetNodeTypeName(&node, name).c_str());
    node.Cfg.Function.Type = TW_NODE_FOLDER;
    EXPECT_STREQ("Unknown", TwGetNodeTypeName(&node, name).c_str());
}

// States 0 to 8 have a sort order of their own; others share "n/a" and 1009. State 0 also reads
// "n/a" but sorts as 1006, so the text alone can't tell an unset state from an unknown one.
// Maintenance counts as bad, Uncertain does not.
TEST(TwNamesTest, StateTextsSortOrdersAndBadStates) {
    const struct {
        int32_t state;
        const char* text;
        int32_t sortOrder;
        bool bad;
    } cases[] = {
        {0, "n/a", 1006, false},
        {1, "Success", 1007, false},
        {2, "Error", 1001, true},
        {3, "Failure", 1000, true},
        {4, "Maintenance", 1005, true},
        {5, "On Hold", 1008, false},
        {6, "Error by Dependee", 1003, true},
        {7, "Failure by Dependee", 1002, true},
        {8, "Uncertain", 1004, false},
        {9, "n/a", 1009, false},
        {-1, "n/a", 1009, false},
        {INT32_MIN, "n/a", 1009, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        CKvcString text;
        EXPECT_STREQ(c.text, TwGetStateText(c.state, 0, text).c_str());
        // A busy flag of 1 wins over the state, even over one outside the range such as INT32_MIN.
        EXPECT_STREQ("Processing", TwGetStateText(c.state, 1, text).c_str());
        EXPECT_EQ(c.sortOrder, TwGetStateSortOrder(c.state));
        EXPECT_EQ(c.bad, TwIsBadState(c.state));
    }
}

// The second argument stays 0 throughout, so the change to "Processing" can only come from the
// Busy field of the node's own result.
TEST(TwNamesTest, NodeStatusTextFollowsStateAndBusyFlag) {
    CKvcString text("stale");
    EXPECT_STREQ("", TwGetNodeStatusText(nullptr, 0, text).c_str());
    CTwNode node;
    node.Result.State = TW_STATE_FAILURE;
    EXPECT_STREQ("Failure", TwGetNodeStatusText(&node, 0, text).c_str());
    node.Result.Busy = 1;
    EXPECT_STREQ("Processing", TwGetNodeStatusText(&node, 0, text).c_str());
}

TEST(TwNamesTest, SnmpTypeTablesMapBothWays) {
    for (const TwSnmpTypeEntry& entry : kTwSnmpTypes) {
        SCOPED_TRACE(entry.Text);
        EXPECT_STREQ(entry.Text, TwSnmpTypeToText(entry.Type));
        // The round trip starts from the type because tags are not unique: tags 65 and 70 both
        // give type 3, but type 3 gives back only 65. Starting from tag 70 would not lead back to
        // 70.
        EXPECT_EQ(entry.Type, TwBerTagToSnmpType(TwSnmpTypeToBerTag(entry.Type)));
    }
    EXPECT_STREQ("Counter  (ASN_COUNTER32, ASN_COUNTER64)", TwSnmpTypeToText(3));
    EXPECT_EQ(65, TwSnmpTypeToBerTag(TW_SNMP_COUNTER));
    // Type 12 has no row and falls back to the text and the tag of type 0.
    EXPECT_STREQ("Any Type", TwSnmpTypeToText(0));
    EXPECT_STREQ("Any Type", TwSnmpTypeToText(12));
    EXPECT_EQ(0, TwSnmpTypeToBerTag(12));

    const struct {
        int32_t tag;
        int32_t type;
    } tags[] = {{2, 4},  {3, 2},   {4, 8},   {5, 1},  {6, 6},  {48, 11}, {64, 5}, {65, 3},
                {70, 3}, {66, 10}, {71, 10}, {67, 9}, {68, 7}, {0, 0},   {1, 0},  {69, 0}};
    // Tags without a type, such as 1 and 69, give 0, the same as tag 0 itself.
    for (const auto& t : tags) {
        SCOPED_TRACE(t.tag);
        EXPECT_EQ(t.type, TwBerTagToSnmpType(t.tag));
    }
}

// Only version 1 stays 1, and any other number tried, 0 and 3 included, becomes 2. Generic traps 0
// to 5 pass unchanged, while those below or above that range become 6.
TEST(TwNamesTest, SnmpVersionAndGenericTrap) {
    EXPECT_EQ(1, TwGetSnmpVersion(1));
    for (int32_t v : {0, 2, 3, -1}) EXPECT_EQ(2, TwGetSnmpVersion(v)) << v;
    for (int32_t n = 0; n <= 5; ++n) EXPECT_EQ(n, TwGetGenericTrap(n));
    for (int32_t n : {-1, 6, 7, INT32_MAX}) EXPECT_EQ(6, TwGetGenericTrap(n)) << n;
}

// Cuts a comparison down to -1, 0 or 1, so the table depends on the sign and not on the size of
// the result. The marker for values that can't be compared is let through first; otherwise it
// would turn into a plain sign and be lost.
int Sign(int32_t value) {
    if (value == kTwSnmpNotComparable) return value;
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

TEST(TwNamesTest, CompareSnmpValues) {
    constexpr int32_t NC = kTwSnmpNotComparable;
    const struct {
        const char* behaviour;
        const char* a;
        const char* b;
        int32_t type;
        int32_t expected;  // sign, or NC
    } cases[] = {
        {"integers with blanks around", " 12 \t", "\r\n9 ", TW_SNMP_INTEGER, 1},
        {"letters are no number (first)", "abc", "3", TW_SNMP_INTEGER, NC},
        {"letters are no number (second)", "3", "abc", TW_SNMP_INTEGER, NC},
        {"empty is no number", "", "0", TW_SNMP_INTEGER, NC},
        {"a sign alone is no number", "-", "0", TW_SNMP_INTEGER, NC},
        {"null counts as empty", nullptr, "0", TW_SNMP_INTEGER, NC},
        {"zero equals zero", "0", "0", TW_SNMP_INTEGER, 0},
        {"00 is a number", "00", "0", TW_SNMP_INTEGER, 0},
        {"+0 is a number", "+0", "0", TW_SNMP_INTEGER, 0},
        {"-0 is a number and equals +0", "-0", "+0", TW_SNMP_UNSIGNED, 0},
        {"00 below 1", "00", "1", TW_SNMP_COUNTER, -1},
        {"leading digits count", "12 packets", "12", TW_SNMP_INTEGER, 0},
        {"negative below positive", "-5", "3", TW_SNMP_INTEGER, -1},
        {"more negative is less", "-7", "-5", TW_SNMP_INTEGER, -1},
        {"beyond 32 bits", "4294967296", "4294967295", TW_SNMP_COUNTER, 1},
        {"64-bit counter maximum", "18446744073709551615", "18446744073709551614", TW_SNMP_COUNTER,
         1},
        {"64-bit counter against a small one", "1", "18446744073709551615", TW_SNMP_COUNTER, -1},
        {"leading zeros do not lengthen", "000000000000000000000009", "10", TW_SNMP_UNSIGNED, -1},
        {"32-bit extremes", "-2147483648", "2147483647", TW_SNMP_INTEGER, -1},
        {"addresses octet by octet", "10.0.0.9", "10.0.0.10", TW_SNMP_IPADDRESS, -1},
        {"addresses reversed", "10.0.0.10", "10.0.0.9", TW_SNMP_IPADDRESS, 1},
        {"equal addresses", " 10.0.0.1 ", "10.0.0.1", TW_SNMP_IPADDRESS, 0},
        {"addresses as strings", "10.0.0.9", "10.0.0.10", TW_SNMP_STRING, 1},
        {"strings ignore case", "Hello", "hELLO", TW_SNMP_STRING, 0},
        {"strings in order", "apple", "banana", TW_SNMP_OPAQUE, -1},
        {"time ticks compare as numbers", "9", "10", TW_SNMP_TIMETICKS, -1},
        {"time ticks past a digit more", "100", "99", TW_SNMP_TIMETICKS, 1},
        {"numbers in strings compare as numbers", "10", "9", TW_SNMP_STRING, 1},
        {"signed numbers in opaque values", "-10", "-9", TW_SNMP_OPAQUE, -1},
        {"numbers of any size in object identifiers", "123456789012345678901", "99",
         TW_SNMP_OBJECT_ID, 1},
        {"numbers with blanks around compare as numbers", " 010 ", "10", TW_SNMP_STRING, 0},
        {"a number and a text compare as text", "10", "9 apples", TW_SNMP_STRING, -1},
        {"a decimal fraction compares as text", "10.5", "9", TW_SNMP_STRING, -1},
        {"numbers of any type compare as numbers", "9", "10", TW_SNMP_ANY, -1},
        {"unknown type compares as text", "b", "a", 99, 1},
        {"any type compares as text", "a", "a", TW_SNMP_ANY, 0},
    };
    // The 64-bit maximum and its neighbour differ by 1, which a double can't show and a signed
    // 64-bit integer can't hold. The long row of zeros before the 9 shows that length may decide
    // only once leading zeros are gone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(c.expected, Sign(TwCompareSnmpValues(c.a, c.b, c.type)));
    }
}

// Codes 1 to 6 are the operators; a code outside that range, negative ones included, is judged as
// "equal".
TEST(TwNamesTest, CompareOperatorsJudgeAComparison) {
    const struct {
        const char* behaviour;
        int32_t code;
        int32_t below;  // expected for a comparison below 0, at 0 and above 0
        int32_t equal;
        int32_t above;
    } cases[] = {
        {"equal", 1, 0, 1, 0},
        {"not equal", 2, 1, 0, 1},
        {"less", 3, 1, 0, 0},
        {"less or equal", 4, 1, 1, 0},
        {"greater", 5, 0, 0, 1},
        {"greater or equal", 6, 0, 1, 1},
        {"zero counts as equal", 0, 0, 1, 0},
        {"seven counts as equal", 7, 0, 1, 0},
        {"negative code counts as equal", -3, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Uses -5 and 5 because a comparison promises only its sign; an operator that tested for
        // exactly -1 or 1 would fail here.
        EXPECT_EQ(c.below, TwIsCompareSatisfied(c.code, -5));
        EXPECT_EQ(c.equal, TwIsCompareSatisfied(c.code, 0));
        EXPECT_EQ(c.above, TwIsCompareSatisfied(c.code, 5));
    }
    EXPECT_EQ(TW_COMPARE_GREATER_OR_EQUAL, TwToCompareOperator(6));
    EXPECT_EQ(TW_COMPARE_EQUAL, TwToCompareOperator(42));
    // Values that cannot be read compare as greater, as the comparison gives them.
    EXPECT_EQ(1, TwIsCompareSatisfied(TW_COMPARE_GREATER,
                                      TwCompareSnmpValues("abc", "1", TW_SNMP_INTEGER)));
}

// The whole hive name must match, ignoring case and blanks around it. Short forms such as HKCU, a
// name one letter too long, empty text and null all end at HKEY_LOCAL_MACHINE.
TEST(TwNamesTest, RegistryRootByHiveName) {
    const struct {
        const char* name;
        HKEY root;
    } cases[] = {
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"hkey_current_user", HKEY_CURRENT_USER},
        {" HKEY_USERS\t", HKEY_USERS},
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKEY_PERFORMANCE_NLSTEXT", HKEY_PERFORMANCE_NLSTEXT},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {"HKEY_DYN_DATA", HKEY_DYN_DATA},
        {"HKCU", HKEY_LOCAL_MACHINE},
        {"HKEY_CURRENT_USERS", HKEY_LOCAL_MACHINE},
        {"", HKEY_LOCAL_MACHINE},
        {nullptr, HKEY_LOCAL_MACHINE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        EXPECT_EQ(c.root, TwGetRegistryRoot(c.name));
    }
}

// The root may come with or without a closing slash and with blanks around it; either way exactly
// one slash stands before Configuration.
TEST(TwNamesTest, ConfigDbPathBelowTheRoot) {
    CKvcString path;
    EXPECT_STREQ("/opt/tarrowind/Configuration/Config.mdb",
                 TwGetConfigDbOdbcString("/opt/tarrowind/", path).c_str());
    EXPECT_STREQ("/opt/tarrowind/Configuration/Config.mdb",
                 TwGetConfigDbOdbcString(" /opt/tarrowind\t", path).c_str());
}

// The split is at the last colon, so "a:b:2121" gives "a:b" and 2121, and an address in brackets
// loses them. A port counts only from 1 to 65535; otherwise the default passed in, here 21, is
// used and the host is still kept.
TEST(TwNamesTest, SplitHostPort) {
    const struct {
        const char* behaviour;
        const char* text;
        const char* host;
        int32_t port;
    } cases[] = {
        {"host and port", "ftp.example.com:2121", "ftp.example.com", 2121},
        {"no colon", "ftp.example.com", "ftp.example.com", 21},
        {"colon alone", "ftp.example.com:", "ftp.example.com", 21},
        {"letters after the colon", "ftp.example.com:abc", "ftp.example.com", 21},
        {"port trimmed", "ftp:\t2121 ", "ftp", 2121},
        {"two colons split at the second", "a:b:2121", "a:b", 2121},
        {"port 0", "ftp:0", "ftp", 21},
        {"negative port", "ftp:-5", "ftp", 21},
        {"highest port", "ftp:65535", "ftp", 65535},
        {"port above 65535", "ftp:65536", "ftp", 21},
        {"bracketed address and port", "[2001:db8::1]:2121", "2001:db8::1", 2121},
        {"bracketed address alone", "[2001:db8::1]", "2001:db8::1", 21},
        {"bracketed address, colon alone", "[::1]:", "::1", 21},
        {"empty text", "", "", 21},
        {"null text", nullptr, "", 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcString host("stale");
        // Starts at -1, which no row expects, so a port that is never written shows up.
        int32_t port = -1;
        TwSplitHostPort(c.text, host, 21, port);
        EXPECT_STREQ(c.host, host.c_str());
        EXPECT_EQ(c.port, port);
    }
    // A number too large for 32 bits is read without overflow, and is no port.
    CKvcString host;
    int32_t port = 0;
    TwSplitHostPort("ftp:99999999999999999999", host, 21, port);
    EXPECT_EQ(21, port);
}

// One leading quote and all trailing quotes go, then the name becomes lower-case, and without a
// dot its first letter is raised. In the row with two leading quotes one of them stays in front,
// so there is no letter in first place to raise and "ab" stays small.
TEST(TwNamesTest, FormatServerName) {
    const struct {
        const char* behaviour;
        const char* name;
        const char* text;
    } cases[] = {
        {"plain name in capitals", "SERVER01", "Server01"},
        {"dotted name all lower-case", "Mail.Example.COM", "mail.example.com"},
        {"quotes removed", "\"FILESRV\"", "Filesrv"},
        {"only one leading quote removed", "\"\"ab", "\"ab"},
        {"every trailing quote removed", "ab\"\"\"", "Ab"},
        {"digit first stays", "1SERVER", "1server"},
        {"empty", "", ""},
        {"quotes only", "\"\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcString text("stale");
        EXPECT_STREQ(c.text, TwFormatServerName(c.name, text).c_str());
    }
}

TEST(TwNamesTest, MdbFileAndBinaryLine) {
    EXPECT_TRUE(TwIsMdbFile("DRIVER={Microsoft Access Driver (*.mdb)};DBQ=/x/Stats.MDB"));
    EXPECT_TRUE(TwIsMdbFile("/var/lib/tarrowind/log.mdb"));
    EXPECT_FALSE(TwIsMdbFile("DSN=stats;UID=tw"));
    EXPECT_FALSE(TwIsMdbFile(nullptr));

    // A line is binary as soon as it holds the byte 0xFF, which never occurs in valid UTF-8; 0xFE
    // alone does not count. Some literals are split because a hex escape would swallow the
    // following letters d, e and f as further digits. The NUL row gives its length, 4, since a
    // string built from the bare literal would end at the NUL.
    const struct {
        const char* behaviour;
        std::string line;
        bool binary;
    } cases[] = {
        {"empty", "", false},
        {"plain text", "The quick brown fox 0123 ~!@#", false},
        {"UTF-8 text",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         false},
        {"byte 0xFF",
         "abc\xFF"
         "def",
         true},
        {"byte 0xFF first", "\xFF", true},
        {"byte 0xFE", "\xFE", false},
        {"0xFF after a NUL byte", std::string("ab\0\xFF", 4), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(c.binary, TwIsBinaryLine(c.line));
    }
    // Plain C strings are accepted too, and a null one is not binary.
    EXPECT_TRUE(TwIsBinaryLine("x\xFF"));
    EXPECT_FALSE(TwIsBinaryLine(static_cast<const char*>(nullptr)));
}

}  // namespace
