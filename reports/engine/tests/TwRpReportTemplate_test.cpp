/*
 * Checks a report definition from its XML text to a period that can be used. ComputePeriod turns a
 * unit and a count into first and last seconds of the local calendar, which the first test
 * compares as text. The tests on the Definition fixture write XML to a temporary file, load it and
 * compare the fields; some then call Validate, which refuses definitions that load without error.
 * Loading and validating are separate steps with separate codes, so a test has to look at the
 * right one.
 */
#include "reports/engine/TwRpReportTemplate.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "reports/engine/TwRpText.h"
#include "tests/support/LocalTime.h"
#include "tests/support/TempFolder.h"

namespace {

using tw::test::LocalTime;

// Formats in whatever time zone is set at the time of the call, so it agrees with LocalTime only
// while the same zone is in force. The text takes 19 characters and the terminator.
std::string Text(time_t t) {
    char buffer[32];
    struct tm local {};
    localtime_r(&t, &local);
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

TEST(ComputePeriod, RelativePeriodsInTheLocalCalendar) {
    // Has to come before the table: LocalTime converts while the cases are being built, and
    // ComputePeriod and Text must later see the same zone.
    tw::test::ScopedTimeZone berlin("Europe/Berlin");
    struct Case {
        const char* name;
        int32_t unit;
        int32_t count;
        time_t now;
        const char* from;
        const char* to;
    };
    // Count 0 means the unit that holds the given time, and To is its last second, not the first
    // one after it. Weeks begin on Monday: Wednesday 15 May 2024 lies in the week of 13 May, and
    // two weeks back from there is 29 April. Counts that reach too far back stop at local midnight
    // of 1 January 1970, without overflow; in Berlin that is second -3600. Without a unit the
    // period is the day itself.
    const Case cases[] = {
        {"today", TW_RP_DAY, 0, LocalTime(2024, 5, 15, 13, 0, 0), "2024-05-15 00:00:00",
         "2024-05-15 23:59:59"},
        {"previous 3 days", TW_RP_DAY, 3, LocalTime(2024, 3, 1, 8, 0, 0), "2024-02-27 00:00:00",
         "2024-02-29 23:59:59"},
        {"previous 2 weeks on a Wednesday", TW_RP_WEEK, 2, LocalTime(2024, 5, 15, 9, 0, 0),
         "2024-04-29 00:00:00", "2024-05-12 23:59:59"},
        {"previous 2 weeks on a Sunday", TW_RP_WEEK, 2, LocalTime(2024, 5, 12, 9, 0, 0),
         "2024-04-29 00:00:00", "2024-05-12 23:59:59"},
        {"this week on a Sunday", TW_RP_WEEK, 0, LocalTime(2024, 5, 12, 9, 0, 0),
         "2024-05-06 00:00:00", "2024-05-12 23:59:59"},
        {"this month in a leap February", TW_RP_MONTH, 0, LocalTime(2024, 2, 10, 9, 0, 0),
         "2024-02-01 00:00:00", "2024-02-29 23:59:59"},
        {"previous 1 month on March 31", TW_RP_MONTH, 1, LocalTime(2024, 3, 31, 9, 0, 0),
         "2024-02-01 00:00:00", "2024-02-29 23:59:59"},
        {"this month across the spring change", TW_RP_MONTH, 0, LocalTime(2024, 3, 5, 9, 0, 0),
         "2024-03-01 00:00:00", "2024-03-31 23:59:59"},
        {"previous quarter in February", TW_RP_QUARTER, 1, LocalTime(2024, 2, 10, 9, 0, 0),
         "2023-10-01 00:00:00", "2023-12-31 23:59:59"},
        {"previous 2 quarters in August", TW_RP_QUARTER, 2, LocalTime(2024, 8, 10, 9, 0, 0),
         "2024-01-01 00:00:00", "2024-06-30 23:59:59"},
        {"this quarter in November", TW_RP_QUARTER, 0, LocalTime(2024, 11, 3, 9, 0, 0),
         "2024-10-01 00:00:00", "2024-12-31 23:59:59"},
        {"this year", TW_RP_YEAR, 0, LocalTime(2024, 6, 1, 9, 0, 0), "2024-01-01 00:00:00",
         "2024-12-31 23:59:59"},
        {"previous 2 years", TW_RP_YEAR, 2, LocalTime(2024, 6, 1, 9, 0, 0), "2022-01-01 00:00:00",
         "2023-12-31 23:59:59"},
        {"more days than the history", TW_RP_DAY, INT32_MAX, LocalTime(2024, 3, 1, 8, 0, 0),
         "1970-01-01 00:00:00", "2024-02-29 23:59:59"},
        {"more weeks than the history", TW_RP_WEEK, 999999999, LocalTime(2024, 5, 15, 9, 0, 0),
         "1970-01-01 00:00:00", "2024-05-12 23:59:59"},
        {"more months than the history", TW_RP_MONTH, 999999999, LocalTime(2024, 3, 31, 9, 0, 0),
         "1970-01-01 00:00:00", "2024-02-29 23:59:59"},
        {"more quarters than the history", TW_RP_QUARTER, 999999999,
         LocalTime(2024, 2, 10, 9, 0, 0), "1970-01-01 00:00:00", "2023-12-31 23:59:59"},
        {"more years than the history", TW_RP_YEAR, 999999999, LocalTime(2024, 6, 1, 9, 0, 0),
         "1970-01-01 00:00:00", "2023-12-31 23:59:59"},
        {"no unit", TW_RP_UNIT_NONE, 0, LocalTime(2024, 6, 1, 9, 0, 0), "2024-06-01 00:00:00",
         "2024-06-01 23:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTwRpReportTemplate definition(0);
        definition.Periodic = 1;
        definition.PeriodUnit = c.unit;
        definition.PeriodCount = c.count;
        definition.ComputePeriod(c.now);
        EXPECT_EQ(c.from, Text(definition.From));
        EXPECT_EQ(c.to, Text(definition.To));
    }
    // A period across the change to summer time is one hour shorter than its days.
    CTwRpReportTemplate march(0);
    march.Periodic = 1;
    march.PeriodUnit = TW_RP_MONTH;
    march.ComputePeriod(LocalTime(2024, 3, 5, 9, 0, 0));
    // 31 days are 2678400 seconds; less one because To is the last second, and less the hour lost
    // on 31 March, that leaves 2674799. PeriodCount is not set here, so the test also needs a new
    // definition to start with the current unit.
    EXPECT_EQ(31 * 86400 - 1 - 3600, march.To - march.From);
}

class Definition : public ::testing::Test {
protected:
    // Writes over the same file and loads into the same object each time, so a test that loads
    // twice also shows whether values of the first load linger.
    int32_t Load(const std::string& xml) {
        tw::test::WriteAll(m_folder / "test.rep", xml);
        return m_definition.Load((m_folder / "test.rep").c_str());
    }
    tw::test::TempFolder m_folder{"rep"};
    CTwRpReportTemplate m_definition{0};
};

// Holds the same definition as kIndented without any white space between the elements. The two
// must be changed together, as one set of expectations serves both.
const char* const kCompact =
    "<settings><description>Weekly</description><report><type>Availability</type>"
    "<period>previous 3 months</period><format>HTML</format><xsl>Mine.xsl</xsl>"
    "<outfile>Avail_%YYYY%.htm</outfile></report><mail><title>T</title><enabled>1</enabled>"
    "<attachment>0</attachment><to>a@example.org</to><to>~2</to><cc>c@example.org</cc>"
    "<note>Hello{n}there{N}</note></mail><filter><rules><r>3</r><r>12</r><r></r><r>5</r></rules>"
    "<checks><c>10</c><c>33</c></checks><results>2</results></filter></settings>";

// The XML declaration follows the opening parenthesis directly, because XML allows nothing before
// it, not even a line break.
const char* const kIndented = R"(<?xml version="1.0"?>
<settings>
  <description>Weekly</description>
  <report>
    <type>Availability</type>
    <period>previous 3 months</period>
    <format>HTML</format>
    <xsl>Mine.xsl</xsl>
    <outfile>Avail_%YYYY%.htm</outfile>
  </report>
  <mail>
    <title>T</title>
    <enabled>1</enabled>
    <attachment>0</attachment>
    <to>a@example.org</to>
    <to>~2</to>
    <cc>c@example.org</cc>
    <note>Hello{n}there{N}</note>
  </mail>
  <filter>
    <rules>
      <r>3</r>
      <r>12</r>
      <r></r>
      <r>5</r>
    </rules>
    <checks>
      <c>10</c>
      <c>33</c>
    </checks>
    <results>2</results>
  </filter>
</settings>
)";

TEST_F(Definition, IndentedAndCompactFilesReadAlike) {
    // There is no Reset between the two passes, so the second load must replace the lists:
    // appending would give the recipients and rules twice. Repeated elements are joined, addresses
    // by a semicolon and ids by two bars, and both {n} and {N} become a line break of CR and LF.
    for (const char* xml : {kCompact, kIndented}) {
        SCOPED_TRACE(xml == kCompact ? "compact" : "indented");
        ASSERT_EQ(0, Load(xml));
        EXPECT_EQ("Weekly", m_definition.Description.str());
        EXPECT_EQ(TW_RP_AVAILABILITY, m_definition.ReportType);
        EXPECT_EQ(1, m_definition.Periodic);
        EXPECT_EQ(TW_RP_MONTH, m_definition.PeriodUnit);
        EXPECT_EQ(3, m_definition.PeriodCount);
        EXPECT_EQ(TW_RP_HTML, m_definition.ReportFormat);
        EXPECT_EQ("Mine.xsl", m_definition.Stylesheet.str());
        EXPECT_EQ("Avail_%YYYY%.htm", m_definition.OutputFile.str());
        EXPECT_EQ(1, m_definition.MailEnabled);
        EXPECT_EQ(0, m_definition.MailAttachment);
        EXPECT_EQ("a@example.org;~2", m_definition.MailTo.str());
        EXPECT_EQ("c@example.org", m_definition.MailCc.str());
        EXPECT_EQ("", m_definition.MailBcc.str());
        EXPECT_EQ("Hello\r\nthere\r\n", m_definition.MailNote.str());
        EXPECT_EQ("3||12", m_definition.Rules.str()) << "the list ends at the first empty entry";
        EXPECT_EQ(1, m_definition.RuleFilter);
        EXPECT_EQ("10||33||", m_definition.CheckTypeFilter.str());
        EXPECT_EQ("2||", m_definition.ResultFilter.str()) << "plain text is one entry";
    }
}

TEST_F(Definition, TypesFormatsAndFailures) {
    struct Case {
        const char* name;
        std::string xml;
        int32_t load;
        int32_t type;
        int32_t format;
    };
    auto rep = [](const std::string& report) {
        return "<settings><report>" + report + "</report></settings>";
    };
    // The type is looked at before the format: without a type the valid csv is not stored either,
    // while an unknown format leaves the type set. "Detailed availability" contains both type
    // names, and detail has to win. Upper and lower case do not matter for either element.
    const Case cases[] = {
        {"Detailed availability is a detail report",
         rep("<type>Detailed availability</type><format>xml</format>"), 0, TW_RP_DETAIL, TW_RP_XML},
        {"no type", rep("<format>csv</format>"), TwRpCode::kNoType, 0, 0},
        {"no format", rep("<type>Detail</type><format>pdf</format>"), TwRpCode::kNoFormat,
         TW_RP_DETAIL, 0},
        {"html by its long name", rep("<type>availability</type><format>HTML</format>"), 0,
         TW_RP_AVAILABILITY, TW_RP_HTML},
        {"not well-formed", "<settings><report><type>Detail</type>", TwRpCode::kDefinitionFailed, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the type and format of the case before, which would otherwise hide that a failed
        // load sets neither.
        m_definition.Reset();
        EXPECT_EQ(c.load, Load(c.xml));
        EXPECT_EQ(c.type, m_definition.ReportType);
        EXPECT_EQ(c.format, m_definition.ReportFormat);
    }
    EXPECT_EQ(TwRpCode::kDefinitionFailed, m_definition.Load((m_folder / "missing.rep").c_str()));
}

// A count past 32 bits reads as the largest one, never as a wrapped or negative count.
TEST_F(Definition, HugePeriodCountIsTheWholeHistory) {
    ASSERT_EQ(0, Load("<settings><report><type>Detail</type><format>CSV</format>"
                      "<period>previous 99999999999999 year</period></report></settings>"));
    // The unit is accepted in the singular here, as it is in the plural in "previous 3 months".
    EXPECT_EQ(TW_RP_YEAR, m_definition.PeriodUnit);
    EXPECT_EQ(INT32_MAX, m_definition.PeriodCount);
}

TEST_F(Definition, CsvSeparatorFixedPeriodAndDefaults) {
    // With fixed seconds and no period element the definition is not periodic. Characters that are
    // not digits are skipped, so "x1000y" reads as 1000.
    ASSERT_EQ(0, Load("<settings><report><type>Detail</type><format>CSV</format>"
                      "<fromsecs>x1000y</fromsecs><tosecs>2000</tosecs></report></settings>"));
    EXPECT_EQ("", m_definition.Separator.str()) << "no separator element gives an empty one";
    EXPECT_EQ(0, m_definition.Periodic);
    EXPECT_EQ(1000, m_definition.From);
    EXPECT_EQ(2000, m_definition.To);
    EXPECT_EQ("DetailReport.csv", m_definition.OutputFile.str());
    EXPECT_EQ(0, m_definition.Validate(0));
    EXPECT_EQ(TwRpText::kDefaultMailTitle, m_definition.MailTitle.str());
    EXPECT_EQ(TwRpText::kDefaultMailNote, m_definition.MailNote.str());
    // Now the start of 3000 lies after the end of 2000, which Validate must refuse.
    m_definition.From = 3000;
    EXPECT_EQ(TwRpCode::kBadPeriod, m_definition.Validate(0));
}

TEST_F(Definition, StylesheetMustBeAPlainFileName) {
    const struct {
        const char* sheet;
        // Load takes each of these names; it is Validate that refuses a slash, a backslash or a
        // bare "..". No Mine.xsl is written in this test, so code 0 says only that the name is
        // acceptable, not that the sheet exists.
        int32_t code;
    } cases[] = {{"Mine.xsl", 0},
                 {"../x.xsl", TwRpCode::kStylesheetNotFound},
                 {"/etc/x.xsl", TwRpCode::kStylesheetNotFound},
                 {"C:\\sheets\\x.xsl", TwRpCode::kStylesheetNotFound},
                 {"..", TwRpCode::kStylesheetNotFound}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        ASSERT_EQ(0, Load("<settings><report><type>Detail</type><format>XML</format><xsl>" +
                          std::string(c.sheet) + "</xsl></report></settings>"));
        EXPECT_EQ(c.code, m_definition.Validate(0));
    }
}

}  // namespace
