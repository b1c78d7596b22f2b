// The wizard clicked through on the offscreen platform over the engine's test fixture: page 1's
// verdict, page 2 by selection and by double click, page 3's summary and Finish; the report
// lands in "My Reports", reaches the SMTP sink and is opened through a recording xdg-open. A
// screenshot of each page is kept in "tallyforge-screenshots" of the working folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <string>

#include "config/TwScramble.h"
#include "reports/engine/tests/MailedEngineFixture.h"
#include "reports/tallyforge/ui/DialogProgress.h"
#include "reports/tallyforge/ui/PageGenerator1.h"
#include "reports/tallyforge/ui/PageGenerator2.h"
#include "reports/tallyforge/ui/PageGenerator3.h"
#include "reports/tallyforge/ui/SheetGenerator.h"
#include "reports/tallyforge/ui/drive/TfDrive.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SmtpSink.h"

namespace {

using tw::test::ScopedEnv;

class RecordingMessages final : public ITfMessages {
public:
    void Error(QWidget*, const QString& text) override { Errors.push_back(text.toStdString()); }
    void Information(QWidget*, const QString& text) override {
        Notes.push_back(text.toStdString());
    }
    std::vector<std::string> Errors;
    std::vector<std::string> Notes;
};

class Wizard : public twrptest::MailedEngineFixture {
protected:
    void SetUp() override {
        MailedEngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* name : {"weekly.rep", "daily.rep"})
            tw::test::WriteAll(
                m_root + "Report Definitions/" + name,
                std::string("<settings><description>") + name +
                    "</description><report><type>Detail</type><format>CSV</format><outfile>" +
                    name +
                    ".csv</outfile><fromsecs>1000000</fromsecs><tosecs>1086399</tosecs>"
                    "</report><filter></filter><mail><enabled>1</enabled><to>"
                    "carol@example.com</to></mail></settings>");
        m_screens = std::filesystem::current_path() / "tallyforge-screenshots";
        std::filesystem::create_directories(m_screens);
    }

    void Screenshot(QWidget& widget, const char* name) {
        EXPECT_TRUE(TfScreenshot(widget, m_screens + "/" + name));
    }

    std::string m_screens;
};

TEST_F(Wizard, ClickThroughToAMailedAndOpenedReport) {
    const std::string opened = RecordXdgOpen();

    RecordingMessages messages;
    CSheetGenerator sheet(m_root, messages);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));

    // ---- Page 1
    EXPECT_EQ(sheet.Page1(), sheet.currentPage());
    EXPECT_TRUE(sheet.Page1()->isComplete());
    EXPECT_NE(-1, sheet.Page1()->StatusText()->text().indexOf("SQLite"));
    Screenshot(sheet, "page1.png");
    TfClickNext(sheet);

    // ---- Page 2: a click chooses, a double click goes on
    ASSERT_EQ(sheet.Page2(), sheet.currentPage());
    QTreeWidget* list = sheet.Page2()->List();
    ASSERT_EQ(2, list->topLevelItemCount());
    EXPECT_EQ("daily.rep", list->topLevelItem(0)->text(0).toStdString());
    EXPECT_EQ("daily.rep", sheet.FileName()) << "entering the page chooses the first row";
    TfClickRow(list, 1, false);
    EXPECT_EQ("weekly.rep", sheet.FileName());
    Screenshot(sheet, "page2.png");
    QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(list->header()->sectionViewportPosition(0) + 5, 5));
    EXPECT_EQ(Qt::DescendingOrder, list->header()->sortIndicatorOrder());
    EXPECT_EQ("weekly.rep", list->topLevelItem(0)->text(0).toStdString());
    TfClickRow(list, 0, true);

    // ---- Page 3
    ASSERT_EQ(sheet.Page3(), sheet.currentPage());
    const QString summary = sheet.Page3()->Summary()->toPlainText();
    EXPECT_NE(-1, summary.indexOf("Report Definition:\tweekly.rep")) << summary.toStdString();
    EXPECT_NE(-1, summary.indexOf("E-mail Recipients:\tcarol@example.com"));
    EXPECT_FALSE(sheet.Page3()->DoNotSend()->isChecked());
    Screenshot(sheet, "page3.png");

    const size_t before = s_sink->Messages().size();
    ASSERT_TRUE(TfFinishAndWait(sheet, 60000));
    EXPECT_EQ(0, sheet.Page3()->Outcome().Code);
    EXPECT_TRUE(messages.Errors.empty()) << messages.Errors.front();
    EXPECT_FALSE(sheet.isVisible()) << "the wizard ends with the run";

    const std::string report = OutputFolder() + "/weekly.rep.csv";
    EXPECT_TRUE(std::filesystem::exists(report));
    const std::vector<std::string> mails = s_sink->Messages();
    ASSERT_EQ(before + 1, mails.size());
    EXPECT_NE(std::string::npos, mails.back().find("weekly.rep.csv"));
    ASSERT_TRUE(tw::test::WaitFor([&] { return std::filesystem::exists(opened); }));
    EXPECT_EQ(report, tw::test::ReadAll(opened));
}

// Cancel in the progress dialog during a query that would run for hours: the wizard ends at
// once, and nothing is written, mailed or opened.
TEST_F(Wizard, CancelDuringTheQueryEndsTheWizard) {
    MakeEventQuerySlow();
    if (HasFatalFailure()) return;
    const std::string opened = RecordXdgOpen();

    RecordingMessages messages;
    CSheetGenerator sheet(m_root, messages);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    sheet.next();
    sheet.SetFileName("weekly.rep");
    sheet.next();
    ASSERT_EQ(sheet.Page3(), sheet.currentPage());
    const size_t before = s_sink->Messages().size();
    QSignalSpy finished(sheet.Page3(), &CPageGenerator3::runFinished);
    QTest::mouseClick(sheet.button(QWizard::FinishButton), Qt::LeftButton);
    ASSERT_NE(nullptr, sheet.Page3()->Progress());
    QTest::qWait(200);
    Screenshot(*sheet.Page3()->Progress(), "progress.png");
    QTest::mouseClick(sheet.Page3()->Progress()->CancelButton(), Qt::LeftButton);
    EXPECT_EQ("Cancelling...", sheet.Page3()->Progress()->StatusText().toStdString());
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(sheet.Page3()->Outcome().Cancelled);
    EXPECT_TRUE(messages.Errors.empty());
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(std::filesystem::exists(OutputFolder() + "/weekly.rep.csv"));
    EXPECT_EQ(before, s_sink->Messages().size());
    EXPECT_FALSE(std::filesystem::exists(opened));
}

// The Tallyboard starts from <root>/Program by its path alone; when it is missing a box says so.
TEST_F(Wizard, TallyboardLinkStartsTheToolOrSaysItIsMissing) {
    RecordingMessages messages;
    CSheetGenerator sheet(m_root, messages);
    sheet.Page1()->OnRunTallyboard();
    ASSERT_EQ(1u, messages.Notes.size());
    EXPECT_NE(std::string::npos, messages.Notes[0].find("not installed"));

    const std::string started = m_base / "tallyboard";
    std::filesystem::create_directories(m_root + "Program");
    tw::test::WriteAll(m_root + "Program/KvRgTpl", "#!/bin/sh\ntouch " + started + "\n");
    ::chmod((m_root + "Program/KvRgTpl").c_str(), 0755);
    sheet.Page1()->OnRunTallyboard();
    EXPECT_EQ(1u, messages.Notes.size());
    EXPECT_TRUE(tw::test::WaitFor([&] { return std::filesystem::exists(started); }));
}

TEST(TallyforgeProgram, WithoutADisplayItSaysSoAndEnds) {
    tw::test::TempFolder folder("no-display");
    tw::test::ChildProcess program;
    EXPECT_EQ(2, program.Run({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                              "QT_QPA_PLATFORM", TW_TALLYFORGE},
                             folder / "out"));
    EXPECT_NE(std::string::npos, tw::test::ReadAll(folder / "out").find("no display"));
}

}  // namespace
