/*
 * Checks the error catalogue against an independent list of codes kept here as compact range
 * strings. ParseCodes expands those strings, and the set tests compare the result with the
 * catalogue in both directions, so a code that is missing, added or out of order is noticed. The
 * later tests go through the lookup and the two describe functions, covering unlisted codes, codes
 * wider than 32 bits and the exact wording. Adding or removing a catalogue entry means changing
 * its family's string and count as well as the total of 1656.
 */
#include "foundation/KvcErrorCatalogue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The families of the catalogue: their range, how many entries each holds and which codes.
struct Family {
    const char* name;
    // The lowest and highest code of the family, both inclusive. They must equal the two ends of
    // the codes string.
    long first;
    long last;
    int entries;
    // Must be in ascending order and hold at least one code, because the set test compares the
    // front and back of the parsed list with first and last. Codes cannot be negative here, as a
    // minus sign would be read as a range dash.
    const char* codes;  // "a, b-c, ..."
};

// The ranges must not overlap: catalogue entries are counted per range, so an entry lying in two
// ranges would be counted for both families. Gaps inside a range are fine and are spelled out by
// the codes string, for example 25002 between 25000-25001 and 25003-25006.
const Family kFamilies[] = {
    {"success", 0, 0, 1, "0"},
    {"SMTP", 354, 592, 23, "354, 421, 441, 450-452, 454, 500-505, 530, 535, 550-554, 590-592"},
    {"POP3", 700, 732, 23, "700-713, 715-717, 720-721, 725, 730-732"},
    {"general", 1010, 1040, 4, "1010, 1020, 1030, 1040"},
    {"account", 1101, 1102, 2, "1101-1102"},
    {"Windows Sockets", 10004, 11999, 74,
     "10004, 10009, 10013-10014, 10022, 10024, 10035-10071, 10091-10093, 10101-10112, "
     "11001-11015, 11999"},
    {"SMS server", 15000, 15502, 97,
     "15000-15013, 15020-15027, 15050-15054, 15060-15067, 15100-15109, 15200, 15220-15231, "
     "15300-15311, 15400-15423, 15500-15502"},
    {"network toolkit sockets", 21990, 22051, 26, "21990-21991, 21993-22005, 22019-22028, 22051"},
    {"network toolkit protocols", 22200, 22603, 167,
     "22200-22205, 22210-22227, 22240-22245, 22250-22251, 22260-22276, 22300-22305, "
     "22320-22333, 22339-22340, 22350-22357, 22359, 22361-22366, 22379-22383, 22390-22391, "
     "22401-22427, 22449-22452, 22455-22457, 22460, 22480-22487, 22490-22497, 22500, 22502, "
     "22509-22521, 22523, 22525, 22530, 22540, 22550, 22601-22603"},
    {"network toolkit sessions", 22701, 22999, 119,
     "22701-22704, 22730-22731, 22733, 22750-22753, 22800-22817, 22820, 22851-22855, "
     "22860-22869, 22871-22874, 22900-22903, 22910-22932, 22940-22943, 22950-22967, 22970, "
     "22972, 22980-22995, 22997-22999"},
    {"GPRS and MMS", 23710, 23790, 48,
     "23710, 23730-23737, 23740-23742, 23745-23746, 23748-23750, 23752-23753, 23755-23758, "
     "23761-23768, 23770-23775, 23780-23790"},
    {"own codes", 25000, 25522, 130,
     "25000-25001, 25003-25006, 25010, 25016, 25020-25026, 25035-25037, 25050-25052, "
     "25060-25062, 25100-25102, 25105-25107, 25110-25112, 25120-25125, 25140-25142, "
     "25150-25152, 25155-25157, 25160-25162, 25165-25167, 25170-25178, 25180-25182, "
     "25185-25190, 25194-25196, 25200-25201, 25203-25210, 25220, 25300-25306, 25310-25312, "
     "25318, 25320-25323, 25330-25331, 25333-25339, 25350, 25370-25375, 25399, 25500-25508, "
     "25520-25522"},
    {"network pop-up", 26000, 26005, 6, "26000-26005"},
    {"SMS server, second family", 27000, 27311, 51,
     "27000-27013, 27020-27026, 27050-27054, 27060-27063, 27100-27107, 27200, 27300-27311"},
    {"script execution", 29101, 29246, 37,
     "29101-29103, 29120-29125, 29130-29132, 29201-29203, 29210-29212, 29220-29221, "
     "29230-29246"},
    {"serial ports", 30100, 30115, 16, "30100-30115"},
    {"telephony", 30200, 30210, 9, "30200-30206, 30209-30210"},
    {"modem", 30350, 30356, 7, "30350-30356"},
    {"Remote Access Service", 31600, 31805, 206, "31600-31805"},
    {"LDAP", 32001, 32102, 60,
     "32001-32014, 32016-32021, 32032-32036, 32048-32054, 32064-32071, 32080-32097, "
     "32101-32102"},
    {"message status", 32220, 32220, 1, "32220"},
    {"messaging toolkit", 33005, 34304, 147,
     "33005, 33035-33036, 33050-33052, 33060-33061, 33070-33071, 33130-33131, 33140-33142, "
     "33150-33151, 33160, 33170-33171, 33201-33211, 33215-33217, 33225, 33230-33232, "
     "33301-33305, 33307-33310, 33460-33463, 33501, 33503-33505, 33600-33603, 33610-33611, "
     "33710-33712, 33720-33723, 33730-33731, 33761-33768, 33780-33790, 33800-33809, "
     "33820-33824, 33830-33838, 34010, 34030-34034, 34040, 34050, 34130-34131, 34133-34138, "
     "34140-34141, 34151-34154, 34160-34162, 34200, 34221, 34225-34227, 34301-34304"},
    {"access tokens", 35000, 35020, 21, "35000-35020"},
    {"SMS gateway", 35999, 36324, 237,
     "35999-36015, 36017-36025, 36027-36033, 36092-36270, 36300-36324"},
    {"e-mail toolkit SMTP", 36400, 36434, 32, "36400-36411, 36414, 36416-36434"},
    {"e-mail toolkit POP3", 36500, 36521, 22, "36500-36521"},
    {"e-mail toolkit MIME", 36601, 36605, 5, "36601-36605"},
    {"SMPP server", 36705, 36721, 17, "36705-36721"},
    {"messaging toolkit SMTP", 37400, 37436, 13,
     "37400-37406, 37408, 37410-37411, 37414, 37435-37436"},
    {"messaging toolkit POP3", 37500, 37521, 14,
     "37500-37504, 37506, 37508, 37510-37512, 37516-37518, 37521"},
    {"messaging toolkit MIME", 37601, 37614, 14, "37601-37614"},
    {"secure channel", 37700, 37713, 14, "37700-37713"},
    {"messaging toolkit start-up", 37800, 37812, 13, "37800-37812"},
};

// Expands a range string in the order written: "354, 450-452" becomes 354, 450, 451, 452. Repeated
// codes are kept, so the size of the result can be checked against the family's count.
std::vector<long> ParseCodes(const char* list) {
    std::vector<long> codes;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        long first = 0;
        long last = 0;
        const size_t dash = item.find('-');
        // Without a dash, find gives npos and substr takes the whole item. The blank left after
        // each comma does no harm, since stol skips leading white space. An item without digits
        // makes stol throw, which fails the test.
        first = std::stol(item.substr(0, dash));
        last = dash == std::string::npos ? first : std::stol(item.substr(dash + 1));
        // Both ends are included, so a single code, where first equals last, is added once. A
        // range written backwards would add nothing and show up as a wrong count.
        for (long code = first; code <= last; ++code) codes.push_back(code);
    }
    return codes;
}

// Joins all families into one sorted set. A code listed twice collapses into one element, which is
// why the size of this set is itself worth checking.
std::set<long> ExpectedCodes() {
    std::set<long> all;
    for (const Family& family : kFamilies) {
        for (long code : ParseCodes(family.codes)) all.insert(code);
    }
    return all;
}

std::string Describe(long code) {
    CKvcString out;
    KvcDescribeError(code, out);
    // The text is copied into the returned string before out goes out of scope, and callers then
    // compare contents rather than pointers.
    return out.c_str();
}

std::string DescribeWithCode(long code) {
    CKvcString out;
    KvcDescribeErrorWithCode(code, out);
    return out.c_str();
}

// ---- The catalogue as a set ----

TEST(ErrorCatalogueSet, EachFamilyHoldsExactlyItsCodes) {
    // Summed from the entries fields, so the closing check ties the hand-written counts to the
    // overall size.
    int total = 0;
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        const std::vector<long> codes = ParseCodes(family.codes);
        EXPECT_EQ(static_cast<int>(codes.size()), family.entries);
        EXPECT_EQ(codes.front(), family.first);
        EXPECT_EQ(codes.back(), family.last);
        // Counting the catalogue's entries inside the range finds codes that the list does not
        // have, while the lookups below find listed codes that the catalogue lacks. Only both
        // together show that the two hold the same codes.
        int inCatalogue = 0;
        for (const ErrorCatalogueEntry& entry : ErrorCatalogue::Entries()) {
            if (entry.code >= family.first && entry.code <= family.last) ++inCatalogue;
        }
        EXPECT_EQ(inCatalogue, family.entries);
        for (long code : codes) {
            EXPECT_NE(ErrorCatalogue::Find(code), nullptr) << "missing code " << code;
        }
        total += family.entries;
    }
    EXPECT_EQ(total, 1656);
}

// Compares whole sequences, not just membership, so a duplicate or misplaced catalogue entry fails
// even when every code is present.
TEST(ErrorCatalogueSet, HoldsThe1656CodesInAscendingOrder) {
    const std::set<long> expected = ExpectedCodes();
    // Stops here if the list in this test is itself at odds with the total, for instance through a
    // code repeated in two families, before the catalogue is judged by it.
    ASSERT_EQ(expected.size(), 1656u);
    std::vector<long> actual;
    for (const ErrorCatalogueEntry& entry : ErrorCatalogue::Entries()) actual.push_back(entry.code);
    EXPECT_EQ(actual, std::vector<long>(expected.begin(), expected.end()));
    // Ties the published constant to the real number of entries, so that the two cannot drift
    // apart.
    EXPECT_EQ(ErrorCatalogue::Entries().size(), static_cast<size_t>(ErrorCatalogue::kEntryCount));
}

TEST(ErrorCatalogueSet, EveryTextIsOnePrintableAsciiLineOfAtMost249Characters) {
    for (const ErrorCatalogueEntry& entry : ErrorCatalogue::Entries()) {
        SCOPED_TRACE(entry.code);
        // Has to be fatal, as strlen on a null text would crash the test run.
        ASSERT_NE(entry.text, nullptr);
        const size_t length = std::strlen(entry.text);
        EXPECT_GT(length, 0u);
        EXPECT_LE(length, 249u);
        for (const char* p = entry.text; *p != '\0'; ++p) {
            // Holds whether char is signed or not: a byte such as 0xE9 is either negative and
            // fails the first half, or at least 0x7F and fails the second. Line breaks and tabs
            // lie below 0x20 and fail too.
            EXPECT_TRUE(*p >= 0x20 && *p < 0x7F) << "character " << static_cast<int>(*p);
        }
        // No entry may use the fallback wording, otherwise a caller could not tell a listed code
        // from an unlisted one by its text.
        EXPECT_STRNE(entry.text, ErrorCatalogue::kGenericError);
    }
}

TEST(ErrorCatalogueSet, LdapTextsBeginWithTheirPrefix) {
    for (const ErrorCatalogueEntry& entry : ErrorCatalogue::Entries()) {
        // The bounds are those of the LDAP family in the table above. The message status code
        // 32220 lies beyond them and needs no prefix.
        if (entry.code < 32001 || entry.code > 32102) continue;
        SCOPED_TRACE(entry.code);
        EXPECT_EQ(std::strncmp(entry.text, "LDAP: ", 6), 0) << entry.text;
    }
}

// ---- Codes outside the catalogue ----

TEST(ErrorCatalogueLookup, EveryOtherCodeGivesGenericError) {
    // Built once before the loop, because each call parses all the range strings again.
    const std::set<long> expected = ExpectedCodes();
    // The sweep runs past both ends of the listed codes, 0 and 37812, and also visits every gap
    // between and inside the families. The checks are fatal, so a broken lookup reports one code
    // instead of thousands.
    for (long code = -2000; code <= 40000; ++code) {
        if (expected.count(code) != 0) {
            // Find must be known to be non-null before the next two lines read through its result.
            ASSERT_NE(ErrorCatalogue::Find(code), nullptr) << code;
            ASSERT_EQ(ErrorCatalogue::Find(code)->code, code);
            ASSERT_STREQ(ErrorCatalogue::Text(code), ErrorCatalogue::Find(code)->text) << code;
        } else {
            ASSERT_EQ(ErrorCatalogue::Find(code), nullptr) << code;
            ASSERT_STREQ(ErrorCatalogue::Text(code), "Generic Error") << code;
        }
    }
}

// A lookup that narrowed the code to 32 bits would take 4294967296 + 354 for 354 and answer with
// the SMTP text, and -4294967296 + 25004 for 25004. The values need a 64-bit long.
TEST(ErrorCatalogueLookup, CodesBeyond32BitsAreNotFoldedOntoTheirLowBits) {
    const struct {
        const char* behaviour;
        long code;
    } cases[] = {
        {"unlisted: minus one", -1},
        {"unlisted: one", 1},
        {"unlisted: 305", 305},
        {"unlisted: 25002", 25002},
        {"unlisted: 40000", 40000},
        {"low 32 bits are Success", 4294967296L},
        {"low 32 bits are an SMTP reply", 4294967296L + 354},
        {"low 32 bits are a configuration code", -4294967296L + 25004},
        {"largest 32-bit code", INT32_MAX},
        {"smallest 32-bit code", INT32_MIN},
        {"largest long", LONG_MAX},
        {"smallest long", LONG_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Checked at both levels: the lookup itself and the describe function, which could narrow
        // the code on its own before asking the catalogue.
        EXPECT_EQ(ErrorCatalogue::Find(c.code), nullptr);
        EXPECT_EQ(Describe(c.code), "Generic Error");
    }
}

// ---- Telling rows ----

TEST(ErrorCatalogueTexts, TellingRowsAcrossTheFamilies) {
    // The wording is compared character for character, so any edit to one of these catalogue texts
    // must be repeated here. A text does not identify its code: 25204 and 25318 share theirs.
    const struct {
        long code;
        const char* text;
    } rows[] = {
        {0, "Success"},
        {354, "Start mail input; end with <CRLF>.<CRLF>"},
        {421, "<domain> Service not available, closing transmission channel"},
        {441, "No connection to SMTP server established, please connect first"},
        {591, "No response from SMTP server"},
        {700,
         "No welcome message received from POP3 server (no response at all, expected "
         "responde:'+OK POP3 Ready'"},
        {1040, "Failed to allocate memory"},
        {10060,
         "A connection attempt failed because the connected party did not properly respond "
         "after a period of time, or established connection failed because connected host has "
         "failed to respond"},
        {10061, "No connection could be made because the target machine actively refused it"},
        {11001, "No such host is known"},
        {11999, "General WSA error"},
        {22416, "Page not found (HTTP error 404)"},
        {22999, "Generic ICMP error"},
        {25000, "Creation of MDAC/ADO object failed"},
        {25004, "Unable to open Configuration Database"},
        {25026,
         "Configuration Database error: not allowed to create duplicate values for the ID field"},
        {25051, "Tree configration not loaded"},
        {25200,
         "Registry entry 'Engine0Root' is empty. Please make sure this entry points to the "
         "Tarrowind root directory"},
        {25201,
         "Unable to access the CONFIG.MDB configuration file. Please make sure this file exists "
         "in the 'Configuration' directory and make sure that you have read/write access to "
         "this file"},
        {25204, "Memory allocation failed"},
        {25209,
         "ActiveX component [KvsTwCfg.dll] not registered on this computer. Either manually "
         "register this DLL on this machine, or reinstall the product"},
        {25220,
         "You cannot add more checks or folders to the configuration because the maximum "
         "number of nodes will be exceeded"},
        {25300, "No database connection string specified"},
        {25318, "Memory allocation failed"},
        {25323, "Secundary SMTP server is disabled"},
        {25375,
         "ActiveX component [QuorvelCtl.dll] not registered on this computer. Either manually "
         "reigster this DLL on this machine, or reinstall the product"},
        {25399, "Unexpected error"},
        {25500, "Unable to retrieve source database name out of the Database Connection String"},
        {25522, "File is not a Tarrowind 7.x file"},
        {26000, "Unable to send popup message, access denied"},
        {26005, "Unable to send popup message, unknown error"},
        {29120, "There is an error in the script code"},
        {29121, "Script timed out"},
        {29123, "Script performed a bad operation"},
        {29245, "Command failed to start"},
        {30100, "Generic port error"},
        {31691, "Access was denied because the username and/or password was invalid on the domain"},
        {32049, "LDAP: Invalid Credentials"},
        {32081, "LDAP: Server down"},
        {36400, "Invalid hostname"},
        {37713, "Timeout on receive data, reply from server expected"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(Describe(row.code), row.text);
    }
}

TEST(ErrorCatalogueTexts, DescribeReplacesWhatTheOutputHeld) {
    // Starts with content on purpose. A function that appended would give the old message followed
    // by the new one.
    CKvcString out("left over from an earlier message");
    KvcDescribeError(25004, out);
    EXPECT_STREQ(out.c_str(), "Unable to open Configuration Database");
    // The fallback must replace the earlier text too, since the same string is reused here right
    // after a successful lookup.
    KvcDescribeError(-7, out);
    EXPECT_STREQ(out.c_str(), "Generic Error");
}

// ---- The text with its code ----

TEST(ErrorCatalogueTexts, WithCodePutsTheSignedCodeBeforeTheText) {
    // The format is "Error #", the signed decimal code, a colon and a blank, then the text. The
    // number shown is the code as passed in, even when it is unlisted: 4294967296 + 354 appears as
    // 4294967650, not as 354. The smallest long is included because its digits cannot be had by
    // negating it.
    const struct {
        const char* behaviour;
        long code;
        const char* expected;
    } cases[] = {
        {"success", 0, "Error #0: Success"},
        {"configuration code", 25004, "Error #25004: Unable to open Configuration Database"},
        {"negative code", -5, "Error #-5: Generic Error"},
        {"code past 32 bits kept whole", 4294967296L + 354, "Error #4294967650: Generic Error"},
        {"smallest long", LONG_MIN, "Error #-9223372036854775808: Generic Error"},
        {"longest text not cut", 31783,
         "Error #31783: Internet Connection Sharing cannot be enabled. The LAN connection "
         "selected as the private network is either not present, or is disconnected from the "
         "network. Please ensure that the LAN adapter is connected before enabling Internet "
         "Connection Sharing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(DescribeWithCode(c.code), c.expected);
    }
}

// Builds the expected line straight from the entry, without using the plain describe function, so
// an error in the shared lookup cannot hide. It also shows that no text is shortened when the
// prefix is added.
TEST(ErrorCatalogueTexts, WithCodeIsTheCodeFollowedByTheSameTextForEveryEntry) {
    for (const ErrorCatalogueEntry& entry : ErrorCatalogue::Entries()) {
        SCOPED_TRACE(entry.code);
        ASSERT_EQ(DescribeWithCode(entry.code),
                  "Error #" + std::to_string(entry.code) + ": " + entry.text);
    }
}

}  // namespace
