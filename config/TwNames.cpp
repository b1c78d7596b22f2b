/*
 * Turns the numbers of checks, result states and SNMP values into texts, tags and sort orders, and
 * parses and compares the short texts used around them. A lookup by type or state goes through a
 * finder that gives a table row or null, and its caller turns null into a fallback value. The
 * finders depend on the order of the rows, which static assertions check during the build. Numbers
 * in texts pass through layers: trimming, splitting into sign and digits, then either comparing
 * the digits or converting them with saturation. No state is kept between calls.
 */
#include "config/TwNames.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "config/TwNode.h"
#include "foundation/KvcListItems.h"
#include "platform/text/AsciiCase.h"

namespace {

// TwFindCheckType does a binary search, so a row out of order could become unfindable. The test is
// strict, which also refuses two rows with the same type, and the first row must lie above the
// folder type so that 0 and 1 find nothing.
constexpr bool CheckTypesAscending() {
    for (size_t i = 1; i < kTwCheckTypes.size(); ++i) {
        if (kTwCheckTypes[i - 1].Type >= kTwCheckTypes[i].Type) return false;
    }
    return kTwCheckTypes.front().Type > TW_NODE_FOLDER;
}
static_assert(CheckTypesAscending(), "check types must ascend above the folder type");

// FindState uses the state itself as the index, so a row inserted or moved without renumbering
// would give every later state the wrong text.
constexpr bool StatesIndexed() {
    for (size_t i = 0; i < kTwStates.size(); ++i) {
        if (kTwStates[i].State != static_cast<int32_t>(i)) return false;
    }
    return true;
}
static_assert(StatesIndexed(), "states must be indexed by their value");

// FindSnmpType reads row type - 1. TW_SNMP_ANY is 0 and therefore has no row; callers supply its
// text and tag as their fallback.
constexpr bool SnmpTypesIndexed() {
    for (size_t i = 0; i < kTwSnmpTypes.size(); ++i) {
        if (kTwSnmpTypes[i].Type != static_cast<int32_t>(i + 1)) return false;
    }
    return true;
}
static_assert(SnmpTypesIndexed(), "SNMP types must be indexed by their code - 1");

// Lets the public functions accept null: std::string and std::string_view must not be built from a
// null pointer.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

bool IsTrimmed(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// The result points into the given text and copies nothing, so it must not outlive that text.
std::string_view TrimView(std::string_view text) {
    while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
    return text;
}

using tw::platform::text::LowerInPlace;

std::string TrimmedLower(const char* text) {
    std::string out(TrimView(OrEmpty(text)));
    LowerInPlace(out);
    return out;
}

// Tests the ASCII digits only, whatever the locale, and takes negative char values, which
// std::isdigit does not allow.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as the standard conversion reads it (an optional sign, then the leading
// digits; anything after them is ignored), kept as its digits so that no size overflows.
struct DecimalText {
    // Set only together with non-empty digits, so "-0" and "0" are the same number.
    bool negative = false;
    // Points into the text that was read; that text must stay alive and unchanged while the number
    // is in use.
    std::string_view digits;  // without leading zeros; empty for zero
};

// "-007x" gives negative and the digits "7"; "000" gives no digits, which means zero. A text
// without a digit after the optional sign returns false and leaves out untouched.
bool ReadDecimal(std::string_view text, DecimalText& out) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const size_t begin = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    if (pos == begin) return false;
    std::string_view digits = text.substr(begin, pos - begin);
    while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
    out.negative = negative && !digits.empty();
    out.digits = digits;
    return true;
}

// Correct only without leading zeros: then the longer number is the larger, as "10" against "9",
// and for equal lengths the character order is the numeric order.
int CompareMagnitude(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareDecimal(const DecimalText& a, const DecimalText& b) {
    const int signA = a.digits.empty() ? 0 : (a.negative ? -1 : 1);
    const int signB = b.digits.empty() ? 0 : (b.negative ? -1 : 1);
    if (signA != signB) return signA < signB ? -1 : 1;
    const int magnitude = CompareMagnitude(a.digits, b.digits);
    // For two negative numbers the larger magnitude is the smaller number: -12 against -3 compares
    // as 1 by magnitude and is returned as -1.
    return signA < 0 ? -magnitude : magnitude;
}

// A decimal number that is the whole text: an optional sign, then digits only.
bool ReadWholeDecimal(std::string_view text, DecimalText& out) {
    const size_t begin = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    for (size_t pos = begin; pos < text.size(); ++pos) {
        if (!IsDigit(text[pos])) return false;
    }
    // An empty text or a lone sign gets past the loop above; ReadDecimal refuses it because it
    // finds no digit.
    return ReadDecimal(text, out);
}

// The leading decimal number of a trimmed text, saturated to the int32_t range; false when
// the text does not begin with digits after an optional sign.
bool ReadInt32(std::string_view text, int32_t& value) {
    DecimalText number;
    if (!ReadDecimal(text, number)) return false;
    int64_t magnitude = 0;
    for (const char c : number.digits) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > INT32_MAX) {
            // One above INT32_MAX is the magnitude of INT32_MIN, so the cap serves both signs: the
            // negative branch gives exactly INT32_MIN and the positive one is cut to INT32_MAX.
            // Stopping here also keeps a long run of digits from overflowing the 64-bit magnitude.
            magnitude = static_cast<int64_t>(INT32_MAX) + 1;
            break;
        }
    }
    if (number.negative) {
        value = static_cast<int32_t>(-magnitude);
    } else {
        value = static_cast<int32_t>(std::min<int64_t>(magnitude, INT32_MAX));
    }
    return true;
}

}  // namespace

// ---- Node and check types ------------------------------------------------------------------

const TwCheckTypeEntry* TwFindCheckType(int32_t type) {
    const auto it = std::lower_bound(
        kTwCheckTypes.begin(), kTwCheckTypes.end(), type,
        [](const TwCheckTypeEntry& entry, int32_t value) { return entry.Type < value; });
    // The search gives the first row not below type, which need not be a match: 45 lands on the
    // row of 50 and is refused. The end test must come first, since a type above the last row
    // leaves nothing to read.
    if (it == kTwCheckTypes.end() || it->Type != type) return nullptr;
    return &*it;
}

bool TwIsKnownCheckType(int32_t type) { return TwFindCheckType(type) != nullptr; }

const char* TwCheckTypeName(int32_t type) {
    const TwCheckTypeEntry* entry = TwFindCheckType(type);
    return entry != nullptr ? entry->Name : kTwUnknownCheckType;
}

CKvcString& TwGetCheckTypeName(int32_t type, CKvcString& out) {
    out.Set(TwCheckTypeName(type));
    return out;
}

CKvcString& TwGetNodeTypeName(const CTwNode* node, CKvcString& out) {
    if (node == nullptr) {
        out.Set("");
        return out;
    }
    return TwGetTypeName(node->Cfg.Function.Type, node->Cfg.Function.Text8, out);
}

CKvcString& TwGetTypeName(int32_t type, const CKvcString& script, CKvcString& out) {
    out.Set(TwCheckTypeName(type));
    // Type 100 with the script "disk.vbs" gives "VBScript - disk.vbs". The script must not be the
    // same object as out, whose text has already been replaced here.
    if (type == TW_CHECK_VBSCRIPT) {
        out.Append(" - ");
        out.Append(script);
    }
    return out;
}

// ---- Result states -------------------------------------------------------------------------

namespace {

const TwStateEntry* FindState(int32_t state) {
    // A negative state has to be refused before the cast, which would turn it into a huge index.
    if (state < 0 || state >= static_cast<int32_t>(kTwStates.size())) return nullptr;
    return &kTwStates[static_cast<size_t>(state)];
}

}  // namespace

const char* TwStateText(int32_t state, int32_t busy) {
    // Busy is tested before the state, so a running check shows as processing whatever its last
    // state was, even one outside the table.
    if (busy != 0) return kTwStateTextBusy;
    const TwStateEntry* entry = FindState(state);
    return entry != nullptr ? entry->Text : kTwStateTextOther;
}

CKvcString& TwGetStateText(int32_t state, int32_t busy, CKvcString& out) {
    out.Set(TwStateText(state, busy));
    return out;
}

CKvcString& TwGetNodeStatusText(const CTwNode* node, int32_t /*reserved*/, CKvcString& out) {
    if (node == nullptr) {
        out.Set("");
        return out;
    }
    return TwGetStateText(node->Result.State, node->Result.Busy, out);
}

bool TwIsBadState(int32_t state) {
    const TwStateEntry* entry = FindState(state);
    return entry != nullptr && entry->Bad;
}

int32_t TwGetStateSortOrder(int32_t state) {
    const TwStateEntry* entry = FindState(state);
    // The fallback 1009 is above every order in the table, so unknown states sort last, after "On
    // Hold" with 1008.
    return entry != nullptr ? entry->SortOrder : kTwStateSortOrderOther;
}

// ---- SNMP ----------------------------------------------------------------------------------

namespace {

const TwSnmpTypeEntry* FindSnmpType(int32_t type) {
    if (type < 1 || type > static_cast<int32_t>(kTwSnmpTypes.size())) return nullptr;
    return &kTwSnmpTypes[static_cast<size_t>(type - 1)];
}

}  // namespace

const char* TwSnmpTypeToText(int32_t type) {
    const TwSnmpTypeEntry* entry = FindSnmpType(type);
    return entry != nullptr ? entry->Text : kTwSnmpTypeTextOther;
}

int32_t TwSnmpTypeToBerTag(int32_t type) {
    const TwSnmpTypeEntry* entry = FindSnmpType(type);
    return entry != nullptr ? entry->BerTag : 0;
}

// The tags that are sent are searched before the aliases. The way back is not always the same tag:
// 70 gives TW_SNMP_COUNTER, for which TwSnmpTypeToBerTag gives 65.
int32_t TwBerTagToSnmpType(int32_t berTag) {
    for (const TwSnmpTypeEntry& entry : kTwSnmpTypes) {
        if (entry.BerTag == berTag) return entry.Type;
    }
    for (const TwBerTagAlias& alias : kTwBerTagAliases) {
        if (alias.BerTag == berTag) return alias.Type;
    }
    return TW_SNMP_ANY;
}

int32_t TwGetSnmpVersion(int32_t configuredVersion) { return configuredVersion == 1 ? 1 : 2; }

int32_t TwGetGenericTrap(int32_t number) { return (number >= 0 && number <= 5) ? number : 6; }

// The trimmed copies stay alive to the end of the function because the DecimalText views point
// into them.
int32_t TwCompareSnmpValues(const char* a, const char* b, int32_t type) {
    const std::string left = TrimmedLower(a);
    const std::string right = TrimmedLower(b);

    switch (type) {
        case TW_SNMP_COUNTER:
        case TW_SNMP_INTEGER:
        case TW_SNMP_UNSIGNED: {
            // Compared as digit texts: a 64-bit counter and any integer an agent sends keep
            // their exact value.
            DecimalText first;
            DecimalText second;
            if (!ReadDecimal(left, first)) return kTwSnmpNotComparable;
            if (!ReadDecimal(right, second)) return kTwSnmpNotComparable;
            return CompareDecimal(first, second);
        }
        case TW_SNMP_IPADDRESS: {
            // The address class is asked only for "less than", so equality has to be settled on
            // the texts first.
            if (left == right) return 0;
            const CKvcIPAddress first(left.c_str());
            const CKvcIPAddress second(right.c_str());
            return first.IsLess(&second) ? -1 : 1;
        }
        default: {
            // Time ticks and texts that hold numbers: 10 is above 9, as it is for a counter.
            int32_t order = 0;
            if (TwCompareWholeNumbers(left.c_str(), right.c_str(), order)) return order;
            // Reached when at least one side is not a whole number: "10a" sorts before "9a"
            // because '1' is below '9'. The sign is normalized, as strcmp promises no particular
            // values.
            const int c = std::strcmp(left.c_str(), right.c_str());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
    }
}

// On false, order keeps its old value, so test the result before using it.
bool TwCompareWholeNumbers(const char* a, const char* b, int32_t& order) {
    DecimalText first;
    DecimalText second;
    if (!ReadWholeDecimal(TrimView(OrEmpty(a)), first)) return false;
    if (!ReadWholeDecimal(TrimView(OrEmpty(b)), second)) return false;
    order = CompareDecimal(first, second);
    return true;
}

// The range is checked before the cast, so the switch in TwIsCompareSatisfied meets only declared
// operators; 0 or 7 becomes TW_COMPARE_EQUAL.
TwCompareOperator TwToCompareOperator(int32_t code) {
    if (code >= TW_COMPARE_EQUAL && code <= TW_COMPARE_GREATER_OR_EQUAL) {
        return static_cast<TwCompareOperator>(code);
    }
    return TW_COMPARE_EQUAL;
}

// kTwSnmpNotComparable gets no special treatment here: as a positive number it would satisfy "not
// equal", "greater" and "greater or equal". Callers have to test for it beforehand.
int TwIsCompareSatisfied(int32_t code, int32_t comparison) {
    switch (TwToCompareOperator(code)) {
        case TW_COMPARE_NOT_EQUAL:
            return comparison != 0 ? 1 : 0;
        case TW_COMPARE_LESS:
            return comparison < 0 ? 1 : 0;
        case TW_COMPARE_LESS_OR_EQUAL:
            return comparison <= 0 ? 1 : 0;
        case TW_COMPARE_GREATER:
            return comparison > 0 ? 1 : 0;
        case TW_COMPARE_GREATER_OR_EQUAL:
            return comparison >= 0 ? 1 : 0;
        case TW_COMPARE_EQUAL:
            // Leaves the switch for the equality test below it, which also serves every unknown
            // code.
            break;
    }
    return comparison == 0 ? 1 : 0;
}

// ---- Other shared texts --------------------------------------------------------------------

namespace {

struct HiveEntry {
    const char* Name;
    HKEY Root;
};

// In the order a name is matched.
constexpr std::array<HiveEntry, 9> kHives = {{
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {"HKEY_PERFORMANCE_TEXT", HKEY_PERFORMANCE_TEXT},
    {"HKEY_PERFORMANCE_NLSTEXT", HKEY_PERFORMANCE_NLSTEXT},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {"HKEY_DYN_DATA", HKEY_DYN_DATA},
}};

using tw::platform::text::EqualsNoCase;

}  // namespace

HKEY TwGetRegistryRoot(const char* hiveName) {
    const std::string_view name = TrimView(OrEmpty(hiveName));
    for (const HiveEntry& hive : kHives) {
        if (EqualsNoCase(name, hive.Name)) return hive.Root;
    }
    // The table holds full names only, so "HKCU" ends here too and gives the local machine.
    return HKEY_LOCAL_MACHINE;
}

// Gives a plain path without any driver part. Trimming comes before the slash so that the slash
// follows the last real character: "/opt/tw " becomes "/opt/tw/Configuration/Config.mdb".
CKvcString& TwGetConfigDbOdbcString(const char* rootFolder, CKvcString& out) {
    CKvcString root(OrEmpty(rootFolder));
    root.Trim();
    root.AddSlash();
    out.Set(root);
    out.Append("Configuration/");
    out.Append("Config.mdb");
    return out;
}

// The text must not point into host: host is set first and the port is read from the text
// afterwards.
void TwSplitHostPort(const char* text, CKvcString& host, int32_t defaultPort, int32_t& port) {
    const std::string_view whole(OrEmpty(text));
    // Set up front so that every early return, and a port that is refused, leaves the default in
    // place.
    port = defaultPort;
    // An IPv6 address in brackets, alone or followed by ":port", is given without them.
    size_t colon = std::string_view::npos;
    if (!whole.empty() && whole.front() == '[') {
        const size_t close = whole.find(']');
        if (close != std::string_view::npos &&
            (close + 1 == whole.size() || whole[close + 1] == ':')) {
            // For "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters
            // "::1" and the port starts after the colon at index 5. A bracket left open, or
            // followed by anything but a colon, falls through to the last-colon rule.
            host.Set(std::string(whole.substr(1, close - 1)));
            if (close + 1 == whole.size()) return;
            colon = close + 1;
        }
    }
    if (colon == std::string_view::npos) {
        // An IPv6 address needs its brackets: without them its last group would be taken for the
        // port, "fe80::5" giving the host "fe80:" and port 5.
        colon = whole.rfind(':');
        if (colon == std::string_view::npos) {
            host.Set(std::string(whole));
            return;
        }
        host.Set(std::string(whole.substr(0, colon)));
    }
    int32_t number = 0;
    // Saturation lets the range test reject numbers of any length: "99999999999" reads as
    // 2147483647 and keeps the default. Trailing text is ignored, so "80abc" gives 80.
    if (ReadInt32(TrimView(whole.substr(colon + 1)), number) && number >= 1 && number <= 65535) {
        port = number;
    }
}

CKvcString& TwFormatServerName(const char* name, CKvcString& out) {
    std::string text(OrEmpty(name));
    LowerInPlace(text);
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    while (!text.empty() && text.back() == '"') text.pop_back();
    // The text is already lower-cased, so a to z covers the ASCII letters. Names with a dot, such
    // as DNS names and IPv4 addresses, stay in lower case.
    if (text.find('.') == std::string::npos && !text.empty() && text.front() >= 'a' &&
        text.front() <= 'z') {
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    }
    out.Set(text);
    return out;
}

bool TwIsMdbFile(const char* text) {
    std::string lower(OrEmpty(text));
    LowerInPlace(lower);
    // Matches anywhere, not just at the end, so a quoted path or "data.mdb.bak" counts too.
    return lower.find(".mdb") != std::string::npos;
}

bool TwIsBinaryLine(std::string_view line) {
    return std::any_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) == 0xFF; });
}

// The explicit string_view selects the other overload; passing the pointer itself would call this
// function again without end.
bool TwIsBinaryLine(const char* line) { return TwIsBinaryLine(std::string_view(OrEmpty(line))); }
