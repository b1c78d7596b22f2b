/*
 * Checks how a message text with <%NAME%> variables is turned into its final form, using one node,
 * a fake clock and the UTC time zone. A test sets node fields, date formats or the engine name,
 * calls the fixture's Expand and compares the string that comes back. With quoting on, the
 * expanded text goes on through TwSplitCommandLine, so what is compared are the arguments a
 * program would receive rather than the quoting characters. Settings and clock are read at
 * expansion time, so changes made after the template's construction count.
 */
#include "kernel/dispatch/MessageTemplate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "config/TwNode.h"
#include "config/TwSettings.h"
#include "kernel/dispatch/CommandLine.h"

namespace {

// Local time in UTC, so that DATE and TIME have one answer.
class MessageTemplateTest : public ::testing::Test {
protected:
    // The old TZ value is copied before setenv, because the pointer from getenv may not survive
    // the change. A separate flag tells an unset TZ from an empty one, so that TearDown can
    // restore either. tzset makes the C library take up the new zone.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) {
            m_hadTz = true;
            m_oldTz = tz;
        }
        setenv("TZ", "UTC", 1);
        tzset();

        m_dateTime.DateFormat = "yyyy-mm-dd";
        m_dateTime.TimeFormat = "HH:mm:ss";
        m_node.Cfg.ID = 4711;
        m_node.Cfg.Name = "Web";
        m_node.Cfg.Notes = "front door";
        m_node.Cfg.Function.Type = TW_CHECK_HTTP;
        m_node.Cfg.Function.Text5 = "www.example.test";
        m_node.Result.State = TW_STATE_FAILURE;
        m_node.Result.Data = "503";
        m_node.Result.Explanation = "Service unavailable";
    }
    void TearDown() override {
        if (m_hadTz) {
            setenv("TZ", m_oldTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // Works on a copy made from text, since the template replaces the variables in the string it
    // is given. bQuote stays 0 for plain messages; the command line test passes 1.
    std::string Expand(const char* text, int bQuote = 0) const {
        CKvcString value(text);
        m_template.Expand(m_node, value, bQuote);
        return value.str();
    }

    // 2023-11-14 22:13:20 UTC.
    tw::platform::FakeClock m_clock{1700000000};
    CTwDateTimeSettings m_dateTime;
    // Holds pointers to the two members above, so they have to be declared before it and outlive
    // it. The constructor takes the engine name with its leading backslashes, and the variable
    // shows it without them.
    CMessageTemplate m_template{"\\\\MONITOR01", &m_dateTime, &m_clock};
    CTwNode m_node;

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

TEST_F(MessageTemplateTest, EveryVariableGivesItsValue) {
    struct Row {
        const char* text;
        const char* expanded;
    };
    // Names match without regard to letter case and with blanks or tabs around them. An unknown or
    // an empty name gives the error text instead of staying as it is.
    const Row rows[] = {
        {"<%ENGINE%>", "MONITOR01"},
        {"<%DATE%>", "2023-11-14"},
        {"<%TIME%>", "22:13:20"},
        {"<%ID%>", "4711"},
        {"<%DISPLAYNAME%>", "Web"},
        {"<%TYPE-ID%>", "33"},
        {"<%TYPE%>", TwCheckTypeName(TW_CHECK_HTTP)},
        {"<%HOST%>", "www.example.test"},
        {"<%SERVER%>", "www.example.test"},
        {"<%NOTES%>", "front door"},
        {"<%DATA%>", "503"},
        {"<%SYSDATA%>", "503"},
        {"<%RESULT-ID%>", "3"},
        {"<%RESULT%>", "Failure"},
        {"<%OCCURENCE%>", "Failure"},
        {"<%EXPLANATION%>", "Service unavailable"},
        {"<%SYSEXPLANATION%>", "Service unavailable"},
        {"<%id%>", "4711"},
        {"<%  ID \t%>", "4711"},
        {"<%DisplayName%>", "Web"},
        {"<%NOSUCH%>", kTwTemplateInvalidParameter},
        {"<%%>", kTwTemplateInvalidParameter},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.expanded, Expand(row.text));
    }
}

TEST_F(MessageTemplateTest, TextAroundVariablesAndUnclosedMarkers) {
    struct Row {
        const char* name;
        const char* text;
        const char* expanded;
    };
    const Row rows[] = {
        {"sentence with two variables", "Check <%DISPLAYNAME%> is <%RESULT%>",
         "Check Web is Failure"},
        {"no variables", "all quiet", "all quiet"},
        {"unclosed end stays", "id <%ID%> then <%NAME", "id 4711 then <%NAME"},
        {"lone closing marker stays", "a %> b <%ID%>", "a %> b 4711"},
        {"adjacent variables", "<%ID%><%DATA%>", "4711503"},
        {"empty text", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expanded, Expand(row.text));
    }
}

TEST_F(MessageTemplateTest, ValuesAreNotExpandedAgain) {
    m_node.Result.Explanation = "got <%ID%> from peer";
    EXPECT_EQ("[got <%ID%> from peer]", Expand("[<%EXPLANATION%>]"));
}

TEST_F(MessageTemplateTest, EngineLosesOneLeadingDoubleBackslashOnly) {
    struct Row {
        const char* engine;
        const char* expanded;
    };
    // Four leading backslashes leave two: the prefix is removed once, not until none is left. A
    // single one is no prefix and stays.
    const Row rows[] = {
        {"\\\\HOST", "HOST"},
        {"HOST", "HOST"},
        {"\\HOST", "\\HOST"},
        {"\\\\\\\\HOST", "\\\\HOST"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.engine);
        m_template.SetEngineName(row.engine);
        EXPECT_EQ(row.expanded, Expand("<%ENGINE%>"));
    }
}

TEST_F(MessageTemplateTest, DateAndTimeFollowTheClockAndFormats) {
    m_dateTime.DateFormat = "DD.MM.YYYY";
    m_dateTime.TimeFormat = "hh:mm:ss tt";
    EXPECT_EQ("14.11.2023 10:13:20 PM", Expand("<%DATE%> <%TIME%>"));
    // One hour moves 22:13:20 to 23:13:20, which the 12-hour pattern shows as 11 PM.
    m_clock.SetNow(1700000000 + 3600);
    EXPECT_EQ("14.11.2023 11:13:20 PM", Expand("<%DATE%> <%TIME%>"));
}

TEST_F(MessageTemplateTest, QuotedValuesStayOneArgumentEachWithQuotesAndBackslashes) {
    m_node.Cfg.Name = "say \"hi\" \\";
    m_node.Result.Explanation = "C:\\dir\\ \" & del *";
    m_node.Cfg.Notes = "";
    struct Row {
        const char* name;
        const char* text;
        std::vector<std::string> args;
    };
    const std::vector<Row> rows = {
        {"each variable alone",
         "\"c:\\tools\\alert.exe\" <%DISPLAYNAME%> <%EXPLANATION%> <%NOSUCH%> <%ID%>",
         {"c:\\tools\\alert.exe", "say \"hi\" \\", "C:\\dir\\ \" & del *",
          kTwTemplateInvalidParameter, "4711"}},
        // The administrator's own quotes and words hold the value, never end at its quotes.
        {"variables in quotes, in words, empty and unclosed",
         "/usr/local/bin/notify \"<%EXPLANATION%>\" -t tw name=<%DISPLAYNAME%> "
         "\"<%ID%>: <%EXPLANATION%>\" <%NOTES%> <%ID",
         {"/usr/local/bin/notify", "C:\\dir\\ \" & del *", "-t", "tw", "name=say \"hi\" \\",
          "4711: C:\\dir\\ \" & del *", "", "<%ID"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.args, TwSplitCommandLine(Expand(row.text, 1).c_str()));
    }

    CKvcString value;
    // The same buffer serves both calls. The second result holds no trace of the first, so
    // GetValue replaces what was there.
    m_template.GetValue(m_node, "NOSUCH", value, 1);
    EXPECT_STREQ("\"### INVALID PARAMETER ###\"", value.c_str());
    m_template.GetValue(m_node, "ID", value, 1);
    EXPECT_STREQ("\"4711\"", value.c_str());
}

TEST_F(MessageTemplateTest, WithoutDateSettingsTheDefaultPatternsApply) {
    CMessageTemplate plain("E", nullptr, &m_clock);
    CKvcString text("<%DATE%>");
    plain.Expand(m_node, text, 0);
    EXPECT_STREQ("11/14/2023", text.c_str());
}

}  // namespace
