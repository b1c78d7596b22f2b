// The wizard's page logic: the first page's verdict, the definition list with its sort and
// selection, and the summary with its do-not-send rules, over the engine's test fixture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/engine/tests/EngineFixture.h"
#include "reports/tallyforge/logic/TfDefinitionList.h"
#include "reports/tallyforge/logic/TfSummary.h"
#include "reports/tallyforge/logic/TfText.h"
#include "reports/tallyforge/logic/TfWelcomeStatus.h"
#include "tests/support/TempFolder.h"

namespace {

// Runs a table of inputs through TfEvaluateWelcome, including row counts exactly on a threshold,
// which must already fall into the stricter verdict.
TEST(TfWelcome, VerdictByRowsAgainstTheLimits) {
    CTwStatsSettings limits;
    limits.RpTblSqlRecordWarning = 50000;
    limits.RpTblSqlRecordLimit = 100000;
    // The first case has 30 rows, more than both of these values, so a verdict that used them for
    // kind 0 would turn from Information to Error and fail.
    limits.RpTblMsaRecordWarning = 10;  // a database file is not held to these
    limits.RpTblMsaRecordLimit = 20;
    const struct {
        const char* behaviour;
        int32_t init;
        int32_t enabled;
        int32_t kind;
        int32_t rows;
        TfStatusIcon icon;
        bool buttons;
        // Searched for as a part of the status text, so a case can give just the opening words
        // with the count filled in.
        std::string text;
    } cases[] = {
        {"a small SQLite file", 0, 1, 0, 30, TfStatusIcon::Information, true,
         TfText::kSqliteInformation},
        {"a small server database", 0, 1, 1, 30, TfStatusIcon::Information, true,
         TfText::kServerInformation},
        {"an SQLite file at the warning", 0, 1, 0, 60000, TfStatusIcon::Warning, true,
         "There's a large number of records (60000)"},
        {"a server database at the warning", 0, 1, 2, 50000, TfStatusIcon::Warning, true,
         "There's a large number of records (50000)"},
        {"at the limit: no report", 0, 1, 0, 100000, TfStatusIcon::Error, false,
         "There are too many records (100000)"},
        {"reporting disabled", 0, 0, 0, 30, TfStatusIcon::Warning, true, TfText::kDisabled},
        {"the engine did not start", 25301, 1, 0, 30, TfStatusIcon::Error, false,
         std::string("25301")},
    };
    for (const auto& c : cases) {
        // Adds the case's description to a failure message, as all cases share the same
        // expectations.
        SCOPED_TRACE(c.behaviour);
        TwRpDatabaseInfo info;
        info.Kind = c.kind;
        info.ReportDataCount = c.rows;
        const TfWelcomeStatus status = TfEvaluateWelcome(c.init, c.enabled, info, limits);
        EXPECT_EQ(c.icon, status.Icon);
        EXPECT_EQ(c.buttons, status.ButtonsEnabled);
        EXPECT_NE(std::string::npos, status.Text.find(c.text)) << status.Text;
        // No verdict may leave the placeholder in the text, including those that have no count to
        // show.
        EXPECT_EQ(std::string::npos, status.Text.find("%ld"));
    }
    TwRpDatabaseInfo info;
    const TfWelcomeStatus failed = TfEvaluateWelcome(25301, 1, info, limits);
    // Checks the joint between the error's description and the tail: one period, one space, then
    // the advice.
    EXPECT_NE(std::string::npos,
              failed.Text.find(". Use the 'Tallyboard' to locate and solve the problem."));
}

// Returns the names in row order, so one comparison checks both the content and the sorting of the
// list.
std::vector<std::string> Files(const CTfDefinitionList& list) {
    std::vector<std::string> files;
    for (const TfDefinitionRow& row : list.Rows()) files.push_back(row.File);
    return files;
}

// Follows one list from filling through sorting to selection. The parts depend on each other: the
// expected files of the later checks rely on the order left by the last click.
TEST(TfDefinitions, ListSortAndSelection) {
    tw::test::TempFolder folder("definitions");
    // Writes a small definition in which only the type and the description vary, the two texts
    // that the list shows beside the file name.
    const auto write = [&](const char* name, const char* type, const char* description) {
        tw::test::WriteAll(folder / name, std::string("<settings><description>") + description +
                                              "</description><report><type>" + type +
                                              "</type><format>CSV</format></report></settings>");
    };
    // "weekly" and "Weekly" are equal when case is ignored, so b.rep and A.rep tie on the
    // description and the file name has to decide.
    write("b.rep", "Detail", "weekly");
    write("A.rep", "Availability", "Weekly");
    write("c.rep", "Detail", "daily");
    // This file cannot be parsed, so its type and description stay empty and it sorts first when
    // either column ascends. The text file after it must not be listed at all.
    tw::test::WriteAll(folder / "broken.rep", "not xml");
    tw::test::WriteAll(folder / "notes.txt", "x");

    CTfDefinitionList list;
    list.Fill(folder.Path());
    // "b.rep" precedes "broken.rep" because the period sorts before the letter r.
    EXPECT_EQ((std::vector<std::string>{"A.rep", "b.rep", "broken.rep", "c.rep"}), Files(list));
    EXPECT_EQ("", list.Rows()[2].Type) << "a file that does not load is still listed";

    // The clicks act on the same list in turn, so their order matters: a repeat toggles the
    // direction that the previous case left. In the descending case broken.rep moves to the end,
    // but A.rep stays before b.rep because ties ignore the direction.
    const struct {
        const char* behaviour;
        int column;
        bool ascending;
        std::vector<std::string> files;
    } clicks[] = {
        // Equal texts ignoring case go by file name.
        {"description ascending",
         kTfColumnDescription,
         true,
         {"broken.rep", "c.rep", "A.rep", "b.rep"}},
        {"the same column again: descending",
         kTfColumnDescription,
         false,
         {"A.rep", "b.rep", "c.rep", "broken.rep"}},
        {"a third click: ascending",
         kTfColumnDescription,
         true,
         {"broken.rep", "c.rep", "A.rep", "b.rep"}},
        {"another column: ascending",
         kTfColumnType,
         true,
         {"broken.rep", "A.rep", "b.rep", "c.rep"}},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.behaviour);
        // The first click moves from the file column that Fill set, so it must start ascending.
        list.ClickColumn(c.column);
        EXPECT_EQ(c.column, list.SortColumn());
        EXPECT_EQ(c.ascending, list.Ascending());
        EXPECT_EQ(c.files, Files(list));
    }

    // The rows are now in type order: broken.rep with no type, A.rep with "Availability", then
    // b.rep and c.rep with "Detail". Index 1 is therefore A.rep.
    const struct {
        const char* behaviour;
        std::vector<int> selected;
        bool next;
        std::string file;
    } selections[] = {
        {"one row", {1}, true, "A.rep"},
        {"none", {}, false, ""},
        {"two rows", {0, 1}, false, ""},
    };
    for (const auto& c : selections) {
        SCOPED_TRACE(c.behaviour);
        const TfSelection selection = list.OnClick(c.selected);
        EXPECT_EQ(c.next, selection.NextEnabled);
        EXPECT_EQ(c.file, selection.File);
    }
    // -1 stands for no selection mark, so the first row in the current order is chosen, which is
    // broken.rep here.
    const TfSelection entered = list.OnSetActive(-1);
    EXPECT_TRUE(entered.NextEnabled);
    EXPECT_EQ(0, entered.SelectionMark);
    EXPECT_EQ("broken.rep", entered.File);

    // With no definitions at all, entering the page still enables Next, but there is no file to
    // choose.
    tw::test::TempFolder empty("no-definitions");
    CTfDefinitionList none;
    none.Fill(empty.Path());
    const TfSelection nothing = none.OnSetActive(-1);
    EXPECT_TRUE(nothing.NextEnabled);
    EXPECT_EQ("", nothing.File);
}

// Adds to the engine fixture a short way to store the primary mail server, whose enabled flag both
// the summary test and the do-not-send test need.
class TfSummaryTest : public twrptest::EngineFixture {
protected:
    void PutPrimary(int enabled) { PutSmtpServer(1, enabled, 25, 0, "r@example.com", "R"); }
};

// Builds the summary from definitions loaded from disk, so the parsing of lists and flags is
// covered along with the text.
TEST_F(TfSummaryTest, TypeFormatAttachmentRecipientsAndFilters) {
    PutPrimary(1);
    // The address "~3" in the first case refers to this group and expands to its two members. No
    // group 9 is stored, so "~9" expands to nobody.
    PutEmailGroup(3, "Ops", "alice@example.com;bob@example.com");
    CTwRpTallyforge engine(0);
    ASSERT_EQ(0, engine.Initialize());
    const struct {
        const char* behaviour;
        std::string report;
        std::string mail;
        // The filter case gives its ids as 40 and 3, 33 and 10, 3 and 1, while the expected lines
        // follow the names: "Failure" comes before "Success" whatever the ids are.
        std::string filter;
        // Pieces that must occur somewhere in the text. Lines a case does not list are left
        // unchecked.
        std::vector<std::string> lines;
        // True in two ways: a list whose one group is unknown, and a definition without a To
        // entry.
        bool noRecipients;
    } cases[] = {
        {"HTML without the flag is embedded",
         "<type>Detail</type><format>HTML</format><outfile>out.htm</outfile>",
         "<to>~3</to><to>carol@example.com</to>",
         "",
         {"Type:\t\tDetail\r\n", "Format:\t\tHTML\r\n", "Attachment:\tEmbedded\r\n",
          "Output File:\tout.htm\r\n",
          "E-mail Recipients:\talice@example.com;bob@example.com;carol@example.com\r\n",
          "Filters:\t\tNone"},
         false},
        {"HTML with the flag is attached",
         "<type>Availability</type><format>HTML</format>",
         "<attachment>1</attachment><to>carol@example.com</to>",
         "",
         {"Type:\t\tAvailability\r\n", "Attachment:\tYes\r\n"},
         false},
        {"CSV is attached; a missing group is nobody",
         "<type>Detail</type><format>CSV</format>",
         "<to>~9</to>",
         "",
         {"Format:\t\tCSV\r\n", "Attachment:\tYes\r\n", "E-mail Recipients:\tNone\r\n"},
         true},
        {"filter blocks, each sorted and ended by an empty line",
         "<type>Detail</type><format>CSV</format>",
         "",
         "<rules><r>40</r><r>3</r></rules><checks><c>33</c><c>10</c></checks>"
         "<results><r>3</r><r>1</r></results>",
         {"Filters:\t\tChecks:\r\n\t\t\\Servers\\web\r\n\t\t\\mail\r\n\r\n"
          "\t\tCheck Types:\r\n\t\tHTTP\r\n\t\tICMP Ping\r\n\r\n"
          "\t\tResults:\r\n\t\tFailure\r\n\t\tSuccess\r\n\r\n"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // The cases write to the same path in turn and load it into a new definition, so no
        // setting carries over from the case before.
        const std::string path = m_root + "Report Definitions/s.rep";
        tw::test::WriteAll(path, "<settings><description>Weekly</description><report>" + c.report +
                                     "</report><filter>" + c.filter + "</filter><mail>" + c.mail +
                                     "</mail></settings>");
        CTwRpReportTemplate definition(0);
        ASSERT_EQ(0, definition.Load(path.c_str()));
        // A fixed time keeps the output file's name independent of the day the test runs.
        const TfSummary summary = TfBuildSummary(engine, definition, "s.rep", 1000000);
        // Position 0 requires the summary to begin with these two lines, not merely contain them.
        EXPECT_EQ(0u, summary.Text.find("Report Definition:\ts.rep\r\nDescription:\tWeekly\r\n"));
        for (const std::string& line : c.lines)
            EXPECT_NE(std::string::npos, summary.Text.find(line)) << line << "\n" << summary.Text;
        EXPECT_EQ(c.noRecipients, summary.NoRecipients);
    }
}

// Checks the preset and the click together, because they differ when mail is off but the server is
// on: the box starts set, yet the user may clear it.
TEST_F(TfSummaryTest, DoNotSendFollowsMailAndTheSmtpServer) {
    const struct {
        const char* behaviour;
        int primary;
        int mail;
        bool preset;
        // True when the box stays cleared after the user clears it, so the expected Checked value
        // is its opposite.
        bool clearedStays;
    } cases[] = {
        {"mail on, server on", 1, 1, false, true},
        {"mail off", 1, 0, true, true},
        {"server off: the box cannot be cleared", 0, 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // The server is stored before a new engine is initialized, so that this case's flag is the
        // one the engine works with.
        PutPrimary(c.primary);
        CTwRpTallyforge engine(0);
        ASSERT_EQ(0, engine.Initialize());
        // Nothing is loaded here: the mail flag is the one field of the definition that the preset
        // reads.
        CTwRpReportTemplate definition(0);
        definition.MailEnabled = c.mail;
        EXPECT_EQ(c.preset, TfDoNotSendPreset(engine, definition));
        const TfDoNotSendClick cleared = TfOnDoNotSendClicked(engine, false);
        EXPECT_EQ(!c.clearedStays, cleared.Checked);
        // A refused clearing must come with the SMTP message, and an accepted one with no message.
        EXPECT_EQ(c.clearedStays ? "" : TfText::kConfigureSmtp, cleared.Message);
        // Setting the box has to work in all three cases, including the one with the server off.
        EXPECT_TRUE(TfOnDoNotSendClicked(engine, true).Checked);
    }
}

}  // namespace
