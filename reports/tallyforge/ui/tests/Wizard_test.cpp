// The wizard clicked through on the offscreen platform over the engine's test fixture: page 1's
// verdict, page 2 by selection and by double click, page 3's summary and Finish; the report
// lands in "My Reports", reaches the SMTP sink and is opened through a recording xdg-open; the
// sheet and its pages have the desktop wizards' shared look. A screenshot of each page is kept
// in "tallyforge-screenshots" of the working folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "config/TwScramble.h"
#include "platform/wizardstyle/tests/WizardLook.h"
#include "reports/engine/tests/MailedEngineFixture.h"
#include "reports/tallyforge/logic/TfText.h"
#include "reports/tallyforge/ui/DialogProgress.h"
#include "reports/tallyforge/ui/KvcCallbackLink.h"
#include "reports/tallyforge/ui/PageGenerator1.h"
#include "reports/tallyforge/ui/PageGenerator2.h"
#include "reports/tallyforge/ui/PageGenerator3.h"
#include "reports/tallyforge/ui/SheetGenerator.h"
#include "reports/tallyforge/ui/drive/TfDrive.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScriptedServer.h"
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

    namespace look = tw::platform::wizardstyle::test;
    look::ExpectSheetLook(sheet);

    // ---- Page 1
    EXPECT_EQ(sheet.Page1(), sheet.currentPage());
    look::ExpectPageLook(sheet, {TfText::kWelcomeTitle, "", true});
    EXPECT_TRUE(sheet.Page1()->isComplete());
    EXPECT_NE(-1, sheet.Page1()->StatusText()->text().indexOf("SQLite"));
    Screenshot(sheet, "page1.png");
    TfClickNext(sheet);

    // ---- Page 2: a click chooses, a double click goes on
    ASSERT_EQ(sheet.Page2(), sheet.currentPage());
    look::ExpectPageLook(sheet, {TfText::kSelectTitle, TfText::kSelectSubTitle, false});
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
    look::ExpectPageLook(sheet, {TfText::kCreateTitle, TfText::kCreateSubTitle, false});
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

// The wizard closed while its run waits in the mail step for a server that holds its greeting
// (longer than the page's stop and kill waits): closing cancels the run and waits for the
// worker, which must not go on with the page's engine once the page is gone.
TEST_F(Wizard, ClosingDuringTheMailStepWaitsForTheRun) {
    constexpr auto kHold = std::chrono::seconds(10);
    std::atomic<bool> release{false};
    std::atomic<bool> sessionEnded{false};
    tw::test::ScriptedServer slow([&](tw::test::ScriptedSession& session, int) {
        const auto until = std::chrono::steady_clock::now() + kHold;
        while (!release && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        session.Send("421 scripted.test busy");
        while (!session.Closed()) session.ReadLine();
        sessionEnded = true;
    });
    PutServer(1, 1, slow.Port(), 0, "report@example.com", "Reports");
    PutServer(0, 0, slow.Port(), 0, "report@example.com", "Reports");

    RecordingMessages messages;
    auto sheet = std::make_unique<CSheetGenerator>(m_root, messages);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    TfClickNext(*sheet);
    sheet->SetFileName("weekly.rep");
    TfClickNext(*sheet);
    ASSERT_EQ(sheet->Page3(), sheet->currentPage());
    QTest::mouseClick(sheet->button(QWizard::FinishButton), Qt::LeftButton);
    ASSERT_TRUE(tw::test::WaitFor([&] { return slow.Connections() > 0; }, std::chrono::seconds(60)))
        << "the run did not reach the mail step";
    ASSERT_TRUE(std::filesystem::exists(OutputFolder() + "/weekly.rep.csv"));
    sheet->close();
    sheet.reset();
    // A worker left behind would now meet the greeting with the page's engine freed.
    release = true;
    ASSERT_TRUE(tw::test::WaitFor([&] { return sessionEnded.load(); }, std::chrono::seconds(60)));
}

// The links to the outside tools, clicked: each starts its tool from <root>/Program when it is
// there (the Tallyboard by its path alone, the command-line tool in a terminal through an
// argument vector), and says that it is not installed when it is missing, or that no terminal
// could be started for the command-line tool. The programs, and a terminal first on PATH,
// write their argument vectors.
TEST_F(Wizard, ToolLinksStartTheInstalledToolOrSayItIsMissing) {
    struct Case {
        const char* name;
        const char* program;  // in <root>/Program
        int page;             // the page with the link
        const char* missing;
        const char* noTerminal;  // null: the tool needs no terminal
    };
    const Case cases[] = {
        {"Tallyboard", "KvRgTpl", 0, "The Korvane Tallyboard is not installed.", nullptr},
        {"command-line tool", "KvRgCmd", 1,
         "The Tarrowind report command-line tool is not installed.", TfText::kNoTerminal},
    };
    const std::string bin = m_base / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(m_root + "Program");
    const std::string record = m_base / "started";
    // The argument vector, one line each, $0 first; written whole under its final name.
    const std::string recorder = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + record +
                                 ".tmp\nmv " + record + ".tmp " + record + "\n";
    tw::test::WriteAll(bin + "/x-terminal-emulator", recorder);
    ::chmod((bin + "/x-terminal-emulator").c_str(), 0755);
    const std::string noTools = m_base / "no-tools";
    std::filesystem::create_directories(noTools);
    const char* oldPath = std::getenv("PATH");
    const std::string withTerminal = bin + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin");
    ScopedEnv path("PATH", withTerminal);

    RecordingMessages messages;
    CSheetGenerator sheet(m_root, messages);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (sheet.currentId() < c.page) sheet.next();
        ASSERT_EQ(c.page, sheet.currentId());
        auto* link = sheet.currentPage()->findChild<CKvcCallbackLink*>();
        ASSERT_NE(nullptr, link);
        const std::string program = m_root + "Program/" + c.program;
        std::filesystem::remove(record);

        messages.Notes.clear();
        QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QCoreApplication::processEvents();  // the click reaches the page queued
        EXPECT_EQ(std::vector<std::string>{c.missing}, messages.Notes);
        EXPECT_FALSE(std::filesystem::exists(record)) << "nothing starts without the tool";

        tw::test::WriteAll(program, recorder);
        ::chmod(program.c_str(), 0755);
        if (c.noTerminal != nullptr) {
            ScopedEnv without("PATH", noTools);
            messages.Notes.clear();
            QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
            QCoreApplication::processEvents();
            EXPECT_EQ(std::vector<std::string>{c.noTerminal}, messages.Notes);
        }
        messages.Notes.clear();
        QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QCoreApplication::processEvents();
        EXPECT_TRUE(messages.Notes.empty());
        ASSERT_TRUE(tw::test::WaitFor([&] { return std::filesystem::exists(record); }));
        const std::vector<std::string> expected =
            c.noTerminal != nullptr
                ? std::vector<std::string>{bin + "/x-terminal-emulator", "-e", program}
                : std::vector<std::string>{program};
        EXPECT_EQ(expected, tw::test::SplitLines(tw::test::ReadAll(record)));
    }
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
