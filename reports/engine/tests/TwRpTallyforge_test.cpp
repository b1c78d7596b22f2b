/*
 * Runs the report engine as a whole, from a definition file and a statistics database to the
 * finished CSV, XML or HTML file. The fixture fills the database with one fixed set of rows, and
 * Run takes the engine through its required order: Initialize, LoadReportDefinition, Generate. The
 * tests then compare the code, the closed events, the text of the output or the log. Several of
 * them plant an older report first, because a failed run must not leave a file that looks like its
 * result. The last test repeats reports on PostgreSQL and expects the same bytes as before.
 */
#include "reports/engine/TwRpTallyforge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/TwScramble.h"
#include "foundation/KvcFiles.h"
#include "reports/engine/TwRpText.h"
#include "reports/engine/tests/EngineFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/UnderCi.h"

namespace {

using twrptest::DataRow;

constexpr int32_t P = 1000000;
// To is the last second of the day, so the period counts 86399 seconds and not 86400; the expected
// percentages rest on that length.
constexpr int32_t Q = P + 86399;

// Repeats P and Q as literal text, so a change to either constant has to be made here too.
const char* const kPeriod = "<fromsecs>1000000</fromsecs><tosecs>1086399</tosecs>";

// The rows of every report test, as the kernel would leave them.
const std::vector<DataRow>& Rows() {
    // Each check covers a different situation: 3 has rows before, inside and after the period, 33
    // only inside, 21 only around it, and 40 a single row after it. Check 77 has a row but no
    // entry in the check list. The semicolon in "time-out; no answer" meets the separator of the
    // CSV tests. A new row changes the expected reports and the count of 10 in the database tests.
    static const std::vector<DataRow> rows = {
        {900000, 3, 1, "ok"},       {P + 3600, 3, 3, "time-out; no answer"},
        {P + 12600, 3, 1, "ok"},    {Q + 100, 3, 1, "ok"},
        {P + 100, 33, 1, "up"},     {P + 200, 33, 1, "up"},
        {900000, 21, 8, "unclear"}, {Q + 5, 21, 1, "fine"},
        {Q + 50, 40, 1, "later"},   {P + 10, 77, 1, "no such check"},
    };
    return rows;
}

class Engine : public twrptest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this test
        // the code below would go on with a database that may not be there.
        if (HasFatalFailure()) return;
        twrptest::InsertRows(*m_stats, Rows());
        m_stats->Disconnect();
        std::filesystem::copy(TW_STYLESHEETS, m_root + "Report Definitions/stylesheets",
                              std::filesystem::copy_options::overwrite_existing |
                                  std::filesystem::copy_options::recursive);
    }

    // Loads and runs a definition; the code of Generate.
    int32_t Run(const std::string& report, const std::string& filter = "") {
        // The file is written anew on each call and the engine is initialised again, so a test may
        // call Run repeatedly. A failing Initialize is only recorded, since the fatal ASSERT
        // macros need a function that returns void.
        const std::string path = WriteDefinition("test.rep", report, filter);
        EXPECT_EQ(0, m_engine.Initialize());
        const int32_t rc = m_engine.LoadReportDefinition(path.c_str());
        if (rc != 0) return rc;
        return m_engine.Generate();
    }

    std::string Output(const char* name) const {
        return tw::test::ReadAll(OutputFolder() + "/" + name);
    }

    // Built before SetUp runs, so the rows and stylesheets are not in place yet; the tests call
    // Initialize only after that.
    CTwRpTallyforge m_engine{1};
};

TEST_F(Engine, InitializeLoadsTheLookups) {
    ASSERT_EQ(0, m_engine.Initialize());
    EXPECT_EQ(0, m_engine.GetState());
    EXPECT_EQ(OutputFolder(), m_engine.GetOutputFolder().str());
    EXPECT_TRUE(std::filesystem::is_directory(OutputFolder()));
    const CTwRpCheck* odd = m_engine.Checks().FindById(21);
    ASSERT_NE(nullptr, odd) << "a check type without a name still lists its checks";
    EXPECT_EQ("", odd->CheckTypeName.str());
    // GetName writes into its argument, so the lambda is called on the spot to make the name
    // usable as a value.
    EXPECT_EQ(TwStatsText::kFolderTypeName, [&] {
        CKvcString name;
        m_engine.CheckTypes().GetName(1, name);
        return name.str();
    }());
    EXPECT_EQ(9u, m_engine.Results().Items().size());
    CKvcString path;
    m_engine.Checks().GetPath(21, path);
    EXPECT_EQ("\\Servers\\Inner\\odd", path.str());
    // 20 is a folder, and the path of a folder ends in a star where that of a check ends in its
    // name.
    m_engine.Checks().GetPath(20, path);
    EXPECT_EQ("\\Servers\\Inner\\*", path.str());
    m_engine.Checks().GetPath(1, path);
    EXPECT_EQ("\\Root\\*", path.str()) << "a folder without a trailing backslash gets one";
    CKvcString log;
    ASSERT_EQ(0, KvcReadTextFile((m_root + "Logs/Tallyforge.log").c_str(), log));
    EXPECT_NE(std::string::npos, log.str().find("Successfully connected to database."));
}

TEST_F(Engine, WithoutADocumentsFolderReportsGoBelowHome) {
    ::unsetenv("XDG_DOCUMENTS_DIR");
    // The variable has to be gone before this call, after which the output folder is settled and
    // created.
    ASSERT_EQ(0, m_engine.Initialize());
    EXPECT_EQ(m_base.Path() + "/home/My Reports", m_engine.GetOutputFolder().str())
        << "never a folder of the file system root";
    EXPECT_TRUE(std::filesystem::is_directory(m_base.Path() + "/home/My Reports"));
}

TEST_F(Engine, RulesExpandToEachCheckOnce) {
    ASSERT_EQ(0, m_engine.Initialize());
    // SetRuleFilter rewrites its argument from rules and folders to plain checks, in the order of
    // first mention. Folder 10 holds 3 and 33 and, through folder 20, also 21: "20||10" therefore
    // starts with 21 and does not repeat it. Blanks around an id are dropped. An empty list means
    // no filter, whereas a list of unknown ids selects nothing and is an error; an unknown id next
    // to a known one is passed over.
    const struct {
        const char* rules;
        const char* expanded;
        int32_t code;
        bool nothing;
    } cases[] = {{"10||20", "3||21||33", 0, false},
                 {"20||10", "21||3||33", 0, false},
                 {"33||3", "33||3", 0, false},
                 {" 40 ||40", "40", 0, false},
                 {"", "", 0, false},
                 {"99", "", TwRpCode::kCheckMissing, true},
                 {"99||40", "40", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        CKvcString rules(c.rules);
        EXPECT_EQ(c.code, m_engine.Checks().SetRuleFilter(rules));
        EXPECT_EQ(c.expanded, rules.str());
        EXPECT_EQ(c.nothing, m_engine.Checks().SelectsNothing());
        // Each list that selects something includes check 3 or 40, or is empty and so lets both
        // through; one of the two is enough to tell the cases apart.
        EXPECT_EQ(c.nothing ? 0 : 1,
                  m_engine.Checks().IsSelected(40) + m_engine.Checks().IsSelected(3) > 0 ? 1 : 0);
    }
}

TEST_F(Engine, RefusesBeforeInitialisationAndWhenDisabled) {
    const std::string path =
        WriteDefinition("t.rep", std::string("<type>Detail</type><format>csv</format>") + kPeriod);
    // Loading a definition works without Initialize; only Generate insists on it.
    ASSERT_EQ(0, m_engine.LoadReportDefinition(path.c_str()));
    EXPECT_EQ(TwRpCode::kNotInitialized, m_engine.Generate());
    // The first argument switches reports off. A new engine is made afterwards so that its
    // Initialize meets the changed settings, and that still succeeds: the refusal comes from
    // Generate.
    SetReportSettings(0, StatsText());
    CTwRpTallyforge disabled(0);
    ASSERT_EQ(0, disabled.Initialize());
    ASSERT_EQ(0, disabled.LoadReportDefinition(path.c_str()));
    EXPECT_EQ(TwRpCode::kNotEnabled, disabled.Generate());
}

TEST_F(Engine, EventsCoverThePeriodOfEverySelectedCheck) {
    ASSERT_EQ(0, Run(std::string("<type>Detail</type><format>csv</format>") + kPeriod));
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> events;
    for (const CTwRpEvent& e : m_engine.ClosedEvents())
        events.emplace_back(e.CheckId, e.From, e.To, e.Result);
    // Events come ordered by check and then by time. Check 21 has no row inside, yet its result 8
    // from before P lasts to the end because a later row follows. Check 33 has no row after Q, so
    // its second row merely ends the first span and the rest is result 0. For check 40 the whole
    // period is 0.
    const std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> expected = {
        {3, P, P + 3600, 1}, {3, P + 3600, P + 12600, 3}, {3, P + 12600, Q, 1}, {21, P, Q, 8},
        {33, P, P + 100, 0}, {33, P + 100, P + 200, 1},   {33, P + 200, Q, 0},  {40, P, Q, 0}};
    EXPECT_EQ(expected, events) << "check 77 is not in the check list";
}

TEST_F(Engine, SingleCheckWithOneRowIsRefused) {
    // Check 40 has just one row and is refused when it is the only one selected; next to other
    // checks it is reported as not monitored. Check 55 does not exist, which gives a different
    // code.
    EXPECT_EQ(TwRpCode::kInsufficientEvents,
              Run(std::string("<type>Availability</type><format>csv</format>") + kPeriod,
                  "<rules><r>40</r></rules>"));
    EXPECT_EQ(TwRpCode::kCheckMissing,
              Run(std::string("<type>Availability</type><format>csv</format>") + kPeriod,
                  "<rules><r>55</r></rules>"));
}

TEST_F(Engine, CsvReports) {
    ASSERT_EQ(
        0, Run(std::string("<type>Availability</type><format>csv</format><separator>;</separator>"
                           "<outfile>avail.csv</outfile>") +
                   kPeriod,
               "<rules><r>10</r></rules>"));
    // Second 1000000 is 13:46:40 UTC on 12 January 1970, so these texts hold only with UTC as the
    // local zone. Check 3 is up for 3600 + 73799 = 77399 seconds, which is 21:29:59 or 89.58% of
    // 86399, and down for 9000. Folder 10 brings in three checks, listed in the order of the
    // expanded rules.
    EXPECT_EQ(
        "Korvane Tarrowind Report (Summary) From 01/12/1970 01:46:40 PM To 01/13/1970 01:46:39 "
        "PM;;;;;;;\n"
        "Rule;Folder;Up;Down;Uncertain;Depender Unavailable;Maintenance;On Hold;Not Monitored\n"
        "web;\\Servers\\;000 21:29:59 89.58%;000 02:30:00 10.42%;000 00:00:00 0.00%;000 00:00:00 "
        "0.00%;000 00:00:00 0.00%;000 00:00:00 0.00%;000 00:00:00 0.00%\n"
        "odd;\\Servers\\Inner\\;000 00:00:00 0.00%;000 00:00:00 0.00%;000 23:59:59 100.00%;000 "
        "00:00:00 0.00%;000 00:00:00 0.00%;000 00:00:00 0.00%;000 00:00:00 0.00%\n"
        "ping;\\Servers\\;000 00:01:40 0.12%;000 00:00:00 0.00%;000 00:00:00 0.00%;000 00:00:00 "
        "0.00%;000 00:00:00 0.00%;000 00:00:00 0.00%;000 23:58:19 99.88%\n",
        Output("avail.csv"));

    ASSERT_EQ(0, Run(std::string("<type>Detail</type><format>csv</format><separator>;</separator>"
                                 "<outfile>detail.csv</outfile>") +
                         kPeriod,
                     "<rules><r>3</r><r>40</r></rules>"));
    // The semicolon is taken out of the reason "time-out; no answer", as it would otherwise open a
    // further column. Check 40 gets one line over the whole period with the result None.
    EXPECT_EQ(
        "Korvane Tarrowind Availability Report (Detailed) From 01/12/1970 01:46:40 PM To "
        "01/13/1970 01:46:39 PM;;;;;;;\n"
        "Server;Folder;FromDate;FromTime;ToDate;ToTime;Result;Duration;Reason\n"
        "web;\\Servers\\;01/12/1970;01:46:40 PM;01/12/1970;02:46:40 PM;Success;000 01:00:00;ok\n"
        "web;\\Servers\\;01/12/1970;02:46:40 PM;01/12/1970;05:16:40 PM;Failure;000 02:30:00;"
        "time-out no answer\n"
        "web;\\Servers\\;01/12/1970;05:16:40 PM;01/13/1970;01:46:39 PM;Success;000 20:29:59;ok\n"
        "mail;\\;01/12/1970;01:46:40 PM;01/13/1970;01:46:39 PM;None;000 23:59:59;Not monitored\n",
        Output("detail.csv"));
}

TEST_F(Engine, XmlReports) {
    // Filters by check type instead of by rule; type 51 leads to check 21 alone. No sheet is
    // named, and the file then starts at the root element without an XML declaration.
    ASSERT_EQ(0, Run(std::string("<type>Availability</type><format>xml</format>"
                                 "<outfile>avail.xml</outfile>") +
                         kPeriod,
                     "<checks><c>51</c></checks>"));
    std::string expected =
        "<monitor>\n  <from-secs>1000000</from-secs>\n  <to-secs>1086399</to-secs>\n"
        "  <from-date>01/12/1970 01:46:40 PM</from-date>\n"
        "  <to-date>01/13/1970 01:46:39 PM</to-date>\n"
        "  <description>Test &amp; report</description>\n  <check>\n    <id>21</id>\n"
        "    <displayname>odd</displayname>\n    <check></check>\n"
        "    <folder>\\Servers\\Inner\\</folder>\n";
    // Goes through the class names in the engine's own order, which is also the order of the
    // elements. Result 8 fills the whole period, so only "uncertain" is not zero.
    for (const char* name : kTwRpClassNames) {
        const bool all = std::string(name) == "uncertain";
        expected += std::string("    <") + name + "-secs>" + (all ? "86399" : "0") + "</" + name +
                    "-secs>\n    <" + name + "-hrsmin>" + (all ? "000 23:59:59" : "000 00:00:00") +
                    "</" + name + "-hrsmin>\n    <" + name + "-pct>" + (all ? "100.00%" : "0.00%") +
                    "</" + name + "-pct>\n    <" + name + "-pctbar>" + (all ? "100.00%" : "0.00%") +
                    "</" + name + "-pctbar>\n";
    }
    expected += "  </check>\n</monitor>\n";
    EXPECT_EQ(expected, Output("avail.xml"));

    // The result filter works on events and not on checks: of check 33 only the span of 100
    // seconds with result 1 remains, and check 40 stays in the report with no event.
    EXPECT_EQ(0,
              Run(std::string("<type>Detail</type><format>xml</format><xsl>DetailReport.xsl</xsl>"
                              "<outfile>detail.xml</outfile>") +
                      kPeriod,
                  "<rules><r>33</r><r>40</r></rules><results><r>1</r></results>"));
    const std::string detail = Output("detail.xml");
    // Position 0 matters, since an XML declaration is valid only at the very start of a file.
    EXPECT_EQ(0u, detail.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet "
                              "type=\"text/xsl\" href=\"stylesheets/DetailReport.xsl\"?>\n"))
        << detail;
    EXPECT_NE(
        std::string::npos,
        detail.find("  <check>\n    <id>33</id>\n    <displayname>ping</displayname>\n"
                    "    <checktype>ICMP Ping</checktype>\n    <checktype-id>10</checktype-id>\n"
                    "    <folder>\\Servers\\</folder>\n    <event>\n"
                    "      <from-secs>1000100</from-secs>\n"
                    "      <from-date>01/12/1970</from-date>\n"
                    "      <from-time>01:48:20 PM</from-time>\n"
                    "      <to-secs>1000200</to-secs>\n      <to-date>01/12/1970</to-date>\n"
                    "      <to-time>01:50:00 PM</to-time>\n      <result-id>1</result-id>\n"
                    "      <result>Success</result>\n      <duration-secs>100</duration-secs>\n"
                    "      <duration>000 00:01:40</duration>\n"
                    "      <duration-pct>0.12%</duration-pct>\n      <reason>up</reason>\n"
                    "    </event>\n  </check>\n"))
        << detail;
    EXPECT_NE(std::string::npos, detail.find("<id>40</id>")) << "a check without a selected event";
    EXPECT_EQ(std::string::npos, detail.find("Not monitored")) << "result 0 is not selected";
    EXPECT_TRUE(std::filesystem::exists(OutputFolder() + "/stylesheets/DetailReport.xsl"))
        << tw::test::ReadAll(m_root + "Logs/Tallyforge.log");
    // Only DetailReport.xsl is named in the definition, but the common sheet has to be copied
    // along with it.
    EXPECT_TRUE(std::filesystem::exists(OutputFolder() + "/stylesheets/ReportCommon.xsl"));
}

// A report of nothing is no report: the caller gets the error and "My Reports" no file that
// could pass for one.
TEST_F(Engine, ARuleOfADeletedFolderWritesNoReportAndGivesTheError) {
    for (const char* format : {"xml", "HTML", "csv"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(TwRpCode::kCheckMissing,
                  Run(std::string("<type>Availability</type><format>") + format +
                          "</format><outfile>gone.out</outfile>" + kPeriod,
                      "<rules><r>99</r></rules>"));
        EXPECT_FALSE(std::filesystem::exists(OutputFolder() + "/gone.out"));
    }
}

TEST_F(Engine, HtmlByTheShippedSheets) {
    for (const char* type : {"Detail", "Availability"}) {
        SCOPED_TRACE(type);
        // No xsl element is given, so the engine has to find the sheet for each type itself.
        EXPECT_EQ(0, Run(std::string("<type>") + type + "</type><format>HTML</format>" +
                         "<outfile>" + type + ".htm</outfile>" + kPeriod));
        const std::string html = Output((std::string(type) + ".htm").c_str());
        EXPECT_NE(std::string::npos, html.find("<!DOCTYPE html")) << html;
        EXPECT_NE(std::string::npos, html.find("\\Servers\\Inner\\odd"));
        EXPECT_NE(std::string::npos, html.find("Test &amp; report"));
        EXPECT_EQ(std::string::npos, html.find("UTF-16"));
    }
    // Counts what is left in the base folder under the prefix of the temporary files. Searching
    // with rfind from position 0 matches at the start of a name only.
    size_t leftovers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_base.Path()))
        leftovers += entry.path().filename().string().rfind("tallyforge-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(0u, leftovers) << "the temporary XML is removed";
}

// The HTML reports open in a headless browser as local files: no console message, no XSLT
// notice (the browser transforms nothing), and the checks shown.
TEST_F(Engine, HtmlOpensInABrowser) {
    std::string chromium;
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (::access(candidate, X_OK) == 0) chromium = candidate;
    }
    if (chromium.empty()) {
        tw::test::MissingPeer("chromium");
        GTEST_SKIP() << "chromium is missing";
    }
    for (const char* type : {"Detail", "Availability"}) {
        SCOPED_TRACE(type);
        const std::string name = std::string(type) + ".htm";
        ASSERT_EQ(0, Run(std::string("<type>") + type + "</type><format>HTML</format><outfile>" +
                         name + "</outfile>" + kPeriod));
        // Both the messages and the dumped page end up in this one file, so the checks below can
        // look for unwanted messages and for the shown table in the same text.
        const std::string log = m_base / (name + ".log");
        tw::test::ChildProcess browser;
        ASSERT_EQ(0,
                  browser.Run({chromium, "--headless", "--no-sandbox", "--disable-gpu",
                               "--disable-dev-shm-usage", "--disable-background-networking",
                               "--disable-component-update", "--disable-sync", "--no-first-run",
                               "--user-data-dir=" + (m_base / "profile"), "--enable-logging=stderr",
                               "--v=0", "--dump-dom", "file://" + OutputFolder() + "/" + name},
                              log))
            << tw::test::ReadAll(log);
        const std::string output = tw::test::ReadAll(log);
        EXPECT_EQ(std::string::npos, output.find(":CONSOLE")) << output;
        EXPECT_EQ(std::string::npos, output.find("XSLT")) << output;
        EXPECT_NE(std::string::npos, output.find("odd")) << output;
        EXPECT_NE(std::string::npos, output.find("<table>")) << output;
    }
}

TEST_F(Engine, AFailingSheetLeavesNoReport) {
    // The sheet exists but breaks off inside its first tag, so it is found and then fails when it
    // is used. The older report has to go too, or it would pass for the result of this run.
    tw::test::WriteAll(m_root + "Report Definitions/stylesheets/Broken.xsl", "<xsl:stylesheet");
    tw::test::WriteAll(OutputFolder() + "/old.htm", "an older report");
    EXPECT_EQ(TwRpCode::kOutputFailed,
              Run(std::string("<type>Detail</type><format>HTML</format><xsl>Broken.xsl</xsl>"
                              "<outfile>old.htm</outfile>") +
                  kPeriod));
    EXPECT_FALSE(std::filesystem::exists(OutputFolder() + "/old.htm"));
}

// A stylesheet that is not there fails as itself, named in the log, and no report stays
// behind: not the HTML, which it could not make, nor the XML, which would show nothing.
TEST_F(Engine, AMissingSheetIsNamedAndLeavesNoReport) {
    struct Case {
        const char* name;
        const char* format;
        int32_t code;
        const char* logged;
    };
    // The same missing sheet gives two codes: HTML needs it to produce the page, while XML only
    // refers to it and fails when it should be copied. The name DetialReport.xsl is misspelt on
    // purpose; spelt correctly, it would be found.
    const Case cases[] = {
        {"HTML with a misspelt sheet", "HTML", TwRpCode::kStylesheetNotFound,
         "ERROR: Specified XSL stylesheet ("},
        {"XML with a missing sheet", "xml", TwRpCode::kStylesheetNotCopied, "Error 25336: "},
    };
    const std::string log = m_root + "Logs/Tallyforge.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tw::test::WriteAll(OutputFolder() + "/report.out", "an older report");
        // Emptied so that a message of the previous case cannot satisfy the search. The sheet name
        // is then looked for from the message onwards, not anywhere in the log.
        tw::test::WriteAll(log, "");
        EXPECT_EQ(c.code, Run(std::string("<type>Detail</type><format>") + c.format +
                              "</format><xsl>DetialReport.xsl</xsl><outfile>report.out</outfile>" +
                              kPeriod));
        EXPECT_FALSE(std::filesystem::exists(OutputFolder() + "/report.out"));
        const std::string logged = tw::test::ReadAll(log);
        const size_t at = logged.find(c.logged);
        ASSERT_NE(std::string::npos, at) << logged;
        EXPECT_NE(std::string::npos, logged.find("DetialReport.xsl", at)) << logged;
    }
}

TEST_F(Engine, DatabaseSummary) {
    ASSERT_EQ(0, m_engine.Initialize());
    TwRpDatabaseInfo info;
    ASSERT_EQ(0, m_engine.GetDatabaseInfo(info));
    EXPECT_EQ(0, info.Kind);
    EXPECT_EQ(m_root + "Logs/Stats.mdb", info.DatabaseFile.str());
    EXPECT_GT(info.FileSizeKB, 0);
    // Counts stored rows, so the row of the unlisted check 77 is included, while the check count
    // of 4 covers 3, 21, 33 and 40.
    EXPECT_EQ(10, info.ReportDataCount);
    EXPECT_EQ(0, info.GraphDataCount);
    EXPECT_EQ(4, info.CheckCount);
    // Kind 0 is a database in a file, and only there is a path returned, taken from either "Data
    // Source" or "DBQ". PostgreSQL shares kind 1 with SQL Server, and MySQL has kind 2.
    const struct {
        const char* text;
        int32_t kind;
        const char* file;
    } kinds[] = {
        {"Driver={SQL Server};Server=db;Database=stats", 1, ""},
        {"Driver={MySQL ODBC 8.0 Unicode Driver};Server=db", 2, ""},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/srv/tw/Logs/Stats.mdb", 0,
         "/srv/tw/Logs/Stats.mdb"},
        {"Driver={Microsoft Access Driver (*.mdb)};DBQ=/srv/tw/Logs/Stats.mdb", 0,
         "/srv/tw/Logs/Stats.mdb"},
        {"Driver={PostgreSQL Unicode};Servername=127.0.0.1;Database=stats", 1, ""},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.text);
        CKvcString file;
        EXPECT_EQ(k.kind, TwRpDatabaseKind(k.text, file));
        EXPECT_EQ(k.file, file.str());
    }
    // The estimate is in seconds: 300 records a second for a file, as 6000 / 300 = 20, and 4500 a
    // second for a server, as 270000 / 4500 = 60. At 20 the text still speaks of less than a
    // minute, at 60 of a few.
    const struct {
        int32_t records;
        int sql;
        int32_t value;
        const char* text;
    } estimates[] = {{6000, 0, 20, "Less than a minute"},
                     {18000, 0, 60, "A few minutes"},
                     {270000, 1, 60, "A few minutes"}};
    for (const auto& e : estimates) {
        SCOPED_TRACE(e.records);
        CKvcString text;
        EXPECT_EQ(e.value, TwRpEstimateDuration(e.records, e.sql, text));
        EXPECT_EQ(e.text, text.str());
    }
}

// The same reports from PostgreSQL through ODBC: the tables as the kernel makes them there,
// the password given through the marker and stored scrambled.
TEST_F(Engine, PostgresGivesTheSameReports) {
    const tw::test::PostgresServer& server = tw::test::PostgresServer::Instance();
    if (!server.Ready()) {
        // A missing server fails the test under CI and merely skips it elsewhere, so the
        // comparison cannot drop out of CI unnoticed.
        if (tw::test::UnderCi()) FAIL() << server.Reason();
        GTEST_SKIP() << server.Reason();
    }
    const struct {
        const char* name;
        std::string report;
        std::string filter;
    } reports[] = {
        {"avail.csv", "<type>Availability</type><format>csv</format>", ""},
        {"detail.xml", "<type>Detail</type><format>xml</format>", "<rules><r>10</r></rules>"},
    };
    // Filled before the settings change, in the order of the reports table, as the second loop
    // pairs the two by index.
    std::vector<std::string> fromSqlite;
    for (const auto& r : reports) {
        ASSERT_EQ(0, Run(r.report + "<outfile>" + r.name + "</outfile>" + kPeriod, r.filter));
        fromSqlite.push_back(Output(r.name));
    }

    CKvcAdo admin("admin", 15, 0, 2, 1);
    ASSERT_EQ(0, admin.Init(nullptr));
    ASSERT_EQ(0, admin.Connect(server.DriverText().c_str(), 0)) << admin.GetLastError().c_str();
    twrptest::CreateStatsTables(admin, true);
    twrptest::InsertChecks(admin, twrptest::TreeChecks());
    twrptest::InsertRows(admin, Rows());
    admin.Disconnect();
    // From here on the settings point to the server, with the marker standing in the connection
    // text where the password belongs. A second engine is created and initialised after this, and
    // it has to give the password back in plain form in the database summary.
    SetReportSettings(1, server.DriverText("<%PASSWORD%>"),
                      TwScramblePassword(tw::test::PostgresServer::kPassword));

    CTwRpTallyforge engine(1);
    ASSERT_EQ(0, engine.Initialize());
    TwRpDatabaseInfo info;
    ASSERT_EQ(0, engine.GetDatabaseInfo(info));
    EXPECT_EQ(1, info.Kind);
    EXPECT_EQ(10, info.ReportDataCount);
    EXPECT_EQ(tw::test::PostgresServer::kPassword, info.Password.str());
    for (size_t i = 0; i < std::size(reports); ++i) {
        SCOPED_TRACE(reports[i].name);
        // Removes the SQLite result of the same name; otherwise the comparison could read that
        // file again and pass without a new report.
        std::filesystem::remove(OutputFolder() + "/" + reports[i].name);
        const std::string path = WriteDefinition(
            "pg.rep", reports[i].report + "<outfile>" + reports[i].name + "</outfile>" + kPeriod,
            reports[i].filter);
        ASSERT_EQ(0, engine.LoadReportDefinition(path.c_str()));
        ASSERT_EQ(0, engine.Generate());
        EXPECT_EQ(fromSqlite[i], Output(reports[i].name));
    }
    const std::string log = tw::test::ReadAll(m_root + "Logs/Tallyforge.log");
    EXPECT_EQ(std::string::npos, log.find(tw::test::PostgresServer::kPassword))
        << "the connection text is logged masked";
    EXPECT_NE(std::string::npos, log.find("Password=****"));
}

}  // namespace
