/*
 * Checks how a connection text is split into attributes, which of its values count as secrets, and
 * which back end and file it leads to. The cases are pure string work and need no database or
 * driver; two of the tests run through tables whose case names appear in a failure's trace.
 */
#include "platform/db/ConnectionText.h"

#include <gtest/gtest.h>

namespace tw::platform::db {
namespace {

TEST(ConnectionText, ParsesQuotedAndBracedValues) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The expected pairs are in text order with keys as written. In the braced case the doubled
    // '}}' gives one '}' and the next single '}' ends the value, so {a;b=c}}d} becomes a;b=c}d.
    const Case cases[] = {
        {"plain attributes, spaces trimmed",
         " DSN = Stats ; UID=sa",
         {{"DSN", "Stats"}, {"UID", "sa"}}},
        {"braces keep ';' and '=' and turn '}}' into '}'",
         "PWD={a;b=c}}d};APP=x",
         {{"PWD", "a;b=c}d"}, {"APP", "x"}}},
        {"OLE DB double quotes, doubled quote inside",
         "Data Source=\"c:\\a;b.mdb\";Password=\"x\"\"y\"",
         {{"Data Source", "c:\\a;b.mdb"}, {"Password", "x\"y"}}},
        {"empty attributes skipped, empty value kept",
         ";;PWD=;DSN=x;",
         {{"PWD", ""}, {"DSN", "x"}}},
        {"unclosed brace runs to the end",
         "UID=u;PWD={abc;DSN=x",
         {{"UID", "u"}, {"PWD", "abc;DSN=x"}}},
        {"attribute without '='", "Active Directory Provider", {{"Active Directory Provider", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto attributes = ParseConnectionText(c.text);
        // The sizes must agree before the loop, which indexes both lists with the same i; hence
        // ASSERT and not EXPECT.
        ASSERT_EQ(attributes.size(), c.expected.size());
        for (size_t i = 0; i < attributes.size(); ++i) {
            EXPECT_EQ(attributes[i].key, c.expected[i].first);
            EXPECT_EQ(attributes[i].value, c.expected[i].second);
        }
    }
}

TEST(ConnectionText, SecretsAreThePasswordValues) {
    // Secrets come back in text order without their braces, and UID is left out.
    EXPECT_EQ(ConnectionSecrets("DSN=x;PWD={p;q};Jet OLEDB:Database Password=j;UID=u;Password=pw"),
              (std::vector<std::string>{"p;q", "j", "pw"}));
    // Keys are compared trimmed and without regard to case. PasswordHint shows that starting with
    // the word is not enough.
    EXPECT_TRUE(IsPasswordKey(" Password "));
    EXPECT_TRUE(IsPasswordKey("jet oledb:new database password"));
    EXPECT_FALSE(IsPasswordKey("PasswordHint"));
    EXPECT_FALSE(IsPasswordKey("UID"));
}

TEST(ConnectionText, ChoosesTheBackEnd) {
    struct Case {
        const char* name;
        const char* text;
        // The provider set on the object, apart from the text. It decides when the text names
        // none, as in the fourth case; in the first case the provider in the text wins over
        // MSDASQL.
        const char* provider;
        Backend backend;
        // Empty unless the target is a database file.
        const char* file;
    };
    const Case cases[] = {
        {"Jet provider names a file", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/srv/Stats.mdb",
         "MSDASQL", Backend::Sqlite, "/srv/Stats.mdb"},
        {"ACE provider", "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/srv/a.accdb", "",
         Backend::Sqlite, "/srv/a.accdb"},
        {"Access driver through ODBC", "DRIVER={Microsoft Access Driver (*.mdb)};dbq=/srv/Log.mdb",
         "MSDASQL", Backend::Sqlite, "/srv/Log.mdb"},
        {"Jet as the object's provider", "Data Source=/srv/x.mdb", "Microsoft.Jet.OLEDB.4.0",
         Backend::Sqlite, "/srv/x.mdb"},
        {"DSN goes to ODBC", "DSN=Stats;UID=sa;PWD=x", "MSDASQL", Backend::Odbc, ""},
        {"other driver goes to ODBC", "Driver={PostgreSQL Unicode};Servername=h", "", Backend::Odbc,
         ""},
        {"ODBC provider written in the text", "Provider=MSDASQL.1;DSN=x", "", Backend::Odbc, ""},
        {"directory provider is not available", "Active Directory Provider", "ADsDSOObject",
         Backend::Unsupported, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectionTarget target = ClassifyConnectionText(c.text, c.provider);
        EXPECT_EQ(target.backend, c.backend);
        EXPECT_EQ(target.file, c.file);
    }
}

}  // namespace
}  // namespace tw::platform::db
