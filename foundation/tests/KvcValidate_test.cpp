/*
 * Checks the input rules of functions that test numbers and IPv4 addresses, build domain accounts,
 * take a database file out of a connection string and free a BSTR. Each table row pairs an input
 * with its expected result, and the row's description reaches the failure message through
 * SCOPED_TRACE. The yes-or-no checks answer 1 or 0, while the functions that fill a buffer answer
 * 0 or -1 and leave the buffer empty on failure.
 */
#include "foundation/KvcValidate.h"

#include <gtest/gtest.h>

namespace {

// The function tests only which characters occur, not whether they form a number. So "1-2-" and
// even an empty or null text count as numeric, and a caller that converts the text has to rule
// those out itself.
TEST(KvcIsNumeric, Table) {
    struct Case {
        const char* behaviour;
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"digits", "12345", 1},
        {"minus sign", "-12", 1},
        {"minus signs anywhere count", "1-2-", 1},
        {"empty text", "", 1},
        {"null text", nullptr, 1},
        {"a blank is not a digit", "12 3", 0},
        {"a decimal point is not a digit", "1.5", 0},
        {"a plus sign is not a digit", "+1", 0},
        {"letters", "12a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(KvcIsNumeric(c.text), c.expected);
    }
}

TEST(KvcIsIPv4, Table) {
    struct Case {
        const char* behaviour;
        const char* text;
        int expected;
    };
    // The text is trimmed and split at the dots into four fields of one to three digits, each at
    // most 255, and anything after them must be empty. "10.1.2.3." passes with its empty fifth
    // field, while "10.1.2.3..4" fails on the sixth. The value 4294967297 is 2^32 + 1, which would
    // wrap to 1 in 32-bit arithmetic and look like a valid field.
    const Case cases[] = {
        {"four fields", "10.1.2.3", 1},
        {"limits", "0.0.0.0", 1},
        {"all 255", "255.255.255.255", 1},
        {"surrounding blanks are trimmed", "  192.168.0.1\t", 1},
        {"three-digit field with leading zeros", "010.001.002.003", 1},
        {"trailing dot: empty fifth field", "10.1.2.3.", 1},
        {"three fields", "10.1.2", 0},
        {"field above 255", "256.1.1.1", 0},
        {"fourth field above 255", "1.1.1.300", 0},
        {"non-empty fifth field", "10.1.2.3.4", 0},
        {"non-empty sixth field after an empty fifth", "10.1.2.3..4", 0},
        {"empty field", "10..2.3", 0},
        {"leading dot", ".10.1.2", 0},
        {"more than 3 digits, small value", "0001.2.3.4", 0},
        {"field that overflows a 32-bit number", "4294967297.1.1.1", 0},
        {"very long field", "99999999999999999999999.1.1.1", 0},
        {"letters", "10.1.2.a", 0},
        {"host name", "example", 0},
        {"minus sign", "10.-1.2.3", 0},
        {"inner blank", "10.1. 2.3", 0},
        {"empty", "", 0},
        {"only dots", "...", 0},
        {"null", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(KvcIsIPv4(c.text), c.expected);
    }
}

TEST(KvcMakeDomainAccount, Table) {
    struct Case {
        const char* behaviour;
        const char* defaultDomain;
        const char* account;
        int result;
        const char* expected;
    };
    // At most one separator may occur, and both sides of it must hold text. "jdoe@dom1" becomes
    // "dom1\jdoe", "dom2\jdoe" passes unchanged, and the default domain serves only an account
    // without a separator. That is why "root" with an empty default is refused, whereas ".\root"
    // names its computer itself.
    const Case cases[] = {
        {"bare user gets the default domain", "CORP", "jdoe", 0, "CORP\\jdoe"},
        {"user@domain is turned round", "CORP", "jdoe@dom1", 0, "dom1\\jdoe"},
        {"the domain is everything after @", "CORP", "jdoe@dom1.example.com", 0,
         "dom1.example.com\\jdoe"},
        {"domain\\user stays", "CORP", "dom2\\jdoe", 0, "dom2\\jdoe"},
        {"domain\\user needs no default", "", "dom2\\jdoe", 0, "dom2\\jdoe"},
        {"user@domain needs no default", nullptr, "jdoe@dom1", 0, "dom1\\jdoe"},
        {"a second backslash", "CORP", "a\\b\\c", -1, ""},
        {"backslash and @", "CORP", "dom\\jdoe@x", -1, ""},
        {"@ before backslash", "CORP", "jdoe@dom\\x", -1, ""},
        {"a second @", "CORP", "a@b@c", -1, ""},
        {"empty account", "CORP", "", -1, ""},
        {"null account", "CORP", nullptr, -1, ""},
        {"bare user without default domain", "", "jdoe", -1, ""},
        {"bare user with null default domain", nullptr, "jdoe", -1, ""},
        {"empty user before @", "CORP", "@dom1", -1, ""},
        {"empty domain after @", "CORP", "jdoe@", -1, ""},
        {"empty domain before backslash", "CORP", "\\jdoe", -1, ""},
        {"empty user after backslash", "CORP", "dom\\", -1, ""},
        {"a bare root is refused", "", "root", -1, ""},
        {"root of the local computer", "", ".\\root", 0, ".\\root"},
        {"root of a named computer", "", "myhost\\root", 0, "myhost\\root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Starting with old content proves that a refused account also clears the buffer, so a
        // caller cannot go on with an earlier result.
        CKvcString out("stale");
        EXPECT_EQ(KvcMakeDomainAccount(c.defaultDomain, c.account, out), c.result);
        EXPECT_STREQ(out.c_str(), c.expected);
    }
}

// The spelling rule for config.mdb touches only the file name: in "C:\Tw\Configuration\CONFIG.MDB"
// the folders stay as they are and the end becomes "Config.mdb".
TEST(KvcGetDbFileFromConnString, Table) {
    struct Case {
        const char* behaviour;
        const char* text;
        int result;
        const char* expected;
    };
    // Parts end at semicolons outside quotes and braces, and a key must match the whole name
    // before the equals sign, in any case. Hence "XDBQ" and "DBQ " with a blank are other keys,
    // and in "PWD=DBQ=a.mdb" the key is PWD. DBQ wins over Data Source even when it comes second.
    const Case cases[] = {
        {"DBQ at the end", "Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\Tw\\Data\\stats.mdb",
         0, "C:\\Tw\\Data\\stats.mdb"},
        {"the value ends at ;", "DBQ=C:\\Tw\\stats.mdb;UID=admin;PWD=secret", 0,
         "C:\\Tw\\stats.mdb"},
        {"a blank before = is another key", "Driver=x; DBQ =  C:\\a.mdb  ; UID=u", -1, ""},
        {"the value is trimmed, blanks before the key are fine",
         "Driver=x;  DBQ=  C:\\a.mdb  ; UID=u", 0, "C:\\a.mdb"},
        {"key in any case", "dbq=C:\\a.mdb", 0, "C:\\a.mdb"},
        {"Data Source for OLE DB",
         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Tw\\x.mdb;Jet OLEDB:System "
         "database=s.mdw",
         0, "C:\\Tw\\x.mdb"},
        {"DBQ is preferred over Data Source", "Data Source=first.mdb;DBQ=second.mdb", 0,
         "second.mdb"},
        {"double quotes are stripped", "DBQ=\"C:\\Program Files\\Tw\\a.mdb\";UID=x", 0,
         "C:\\Program Files\\Tw\\a.mdb"},
        {"a quoted value may hold ;", "DBQ=\"C:\\odd;name\\a.mdb\";UID=x", 0,
         "C:\\odd;name\\a.mdb"},
        {"single quotes are stripped", "Data Source='C:\\a.mdb'", 0, "C:\\a.mdb"},
        {"braces are stripped", "DBQ={C:\\x;y\\a.mdb};PWD=p", 0, "C:\\x;y\\a.mdb"},
        {"config.mdb in any case becomes Config.mdb", "DBQ=C:\\Tw\\Configuration\\CONFIG.MDB", 0,
         "C:\\Tw\\Configuration\\Config.mdb"},
        {"a key inside another key's name is not the key", "XDBQ=a.mdb;DBQ=b.mdb", 0, "b.mdb"},
        {"a key inside a value is not the key", "PWD=DBQ=a.mdb;Data Source=b.mdb", 0, "b.mdb"},
        {"no key", "Driver={SQL Server};Server=db1;Database=Tw", -1, ""},
        {"empty value", "DBQ=;UID=u", -1, ""},
        {"empty text", "", -1, ""},
        {"null text", nullptr, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcString out("stale");
        EXPECT_EQ(KvcGetDbFileFromConnString(c.text, out), c.result);
        EXPECT_STREQ(out.c_str(), c.expected);
    }
}

TEST(KvcFreeBstr, FreesAndClears) {
    BSTR text = SysAllocStringUtf8("abc");
    ASSERT_NE(text, nullptr);
    // The function takes the address of the pointer so that it can reset it to null, which turns
    // the second call below into one on a null string.
    KvcFreeBstr(&text);
    EXPECT_EQ(text, nullptr);
    KvcFreeBstr(&text);  // a null string is ignored
    KvcFreeBstr(nullptr);
}

}  // namespace
