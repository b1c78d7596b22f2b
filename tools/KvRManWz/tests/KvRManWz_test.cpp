#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/wizardstyle/tests/WizardLook.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SambaServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tools/KvRManWz/KvRManWzApp.h"
#include "tools/KvRManWz/WzdSheetRemoteManager.h"
#include "tools/KvRManWz/drive/WzdDrive.h"
#include "tools/KvRManWz/logic/WzdTexts.h"
#include "tools/KvRManWz/logic/tests/FakeShareLayer.h"

// Fontconfig keeps its configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using tw::test::SambaServer;
using tw::test::ScopedEnv;
using tw::test::TempFolder;

TEST(KvRManWzProgram, WithoutADisplayItSaysSoAndEnds) {
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv platform("QT_QPA_PLATFORM", nullptr);
    TempFolder folder("kvrmanwz-nodisplay");
    tw::test::ChildProcess child;
    EXPECT_EQ(kKvRManWzExitNoDisplay, child.Run({TW_KVRMANWZ_PROGRAM}, folder / "out.txt"));
    EXPECT_EQ(std::string(WzdText::kNoDisplay) + "\n", tw::test::ReadAll(folder / "out.txt"));
}

// The wizards' tests share one application on the offscreen platform, made by the first.
class OffscreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "kvrmanwz_tests";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) s_application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete s_application;
        s_application = nullptr;
    }

    static QApplication* s_application;
};

QApplication* OffscreenTest::s_application = nullptr;

// The sheet and each page in the wizards' shared look: the welcome and finish pages beside the
// watermark, the share page under its header. A screenshot of each page is kept in
// "kvrmanwz-screenshots" of the working folder.
class Look : public OffscreenTest {};

TEST_F(Look, TheSheetAndEachPageHaveTheSharedLook) {
    namespace look = tw::platform::wizardstyle::test;
    const std::filesystem::path screens = std::filesystem::current_path() / "kvrmanwz-screenshots";
    std::filesystem::create_directories(screens);
    TempFolder folder("kvrmanwz-look");
    const std::string root = folder.Path() + "/engine/";
    std::filesystem::create_directories(root + "Sys/Os");
    FakeShareLayer layer;
    CWzdSheetRemoteManager sheet(layer, WzdEngine{"\\\\localhost", root},
                                 [](QWidget*, const WzdMessage&) {});
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    look::ExpectSheetLook(sheet);
    EXPECT_EQ(WzdText::kSheetCaption, sheet.windowTitle().toStdString());

    const struct {
        const char* screenshot;
        look::PageLook look;
    } pages[] = {
        {"welcome.png", {WzdText::kWelcomeTitle, "", true}},
        {"share.png", {WzdText::kShareTitle, WzdText::kShareSubTitle, false}},
        {"finish.png", {WzdText::kFinishTitle, "", true}},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.screenshot);
        look::ExpectPageLook(sheet, page.look);
        EXPECT_TRUE(sheet.grab().save(QString::fromStdString(screens / page.screenshot)));
        // The finish page is reached while the share exists.
        if (sheet.currentPage() == &sheet.SharePage()) {
            auto* create = sheet.findChild<QPushButton*>("createShare");
            ASSERT_NE(nullptr, create);
            QTest::mouseClick(create, Qt::LeftButton);
        }
        sheet.next();
    }
}

// The wizard shown offscreen over the Samba layer of a private server; messages recorded.
class Wizard : public OffscreenTest {
protected:
    void SetUp() override {
        if (!SambaServer::Available()) GTEST_SKIP() << "Samba is not installed";
        if (::geteuid() != 0) GTEST_SKIP() << "changing Samba's registry needs root";
        m_server = std::make_unique<SambaServer>(true);
        ASSERT_TRUE(m_server->AddAccount("nobody"));
        ASSERT_TRUE(m_server->Start());
        m_root = m_folder.Path() + "/engine/";
        std::filesystem::create_directories(m_root + "Sys/Os");
        ::chmod(m_folder.Path().c_str(), 0755);
        ::chmod(m_root.c_str(), 0755);
        tw::platform::smbshare::SambaSettings settings;
        settings.ConfigFile = m_server->ConfigFile();
        settings.Group = "nogroup";
        m_layer = std::make_unique<CWzdSambaShareLayer>(settings);
        m_sheet = std::make_unique<CWzdSheetRemoteManager>(
            *m_layer, WzdEngine{"\\\\localhost", m_root},
            [this](QWidget*, const WzdMessage& message) { m_messages.push_back(message); });
        m_sheet->show();
    }

    void Click(const char* name) { ASSERT_TRUE(WzdClickButton(*m_sheet, name)) << name; }
    bool NextEnabled() const { return m_sheet->button(QWizard::NextButton)->isEnabled(); }
    bool Listed() const {
        return m_server->ListShares("nobody").find("\ttarrowind ") != std::string::npos;
    }

    TempFolder m_folder{"kvrmanwz"};
    std::string m_root;
    std::unique_ptr<SambaServer> m_server;
    std::unique_ptr<CWzdSambaShareLayer> m_layer;
    std::unique_ptr<CWzdSheetRemoteManager> m_sheet;
    std::vector<WzdMessage> m_messages;
};

TEST_F(Wizard, CreatesTheShareShowsItsPathAndDeletesItAgain) {
    m_sheet->next();
    ASSERT_EQ(&m_sheet->SharePage(), m_sheet->currentPage());
    EXPECT_EQ("tarrowind", m_sheet->SharePage().ShareNameText().toStdString());
    EXPECT_FALSE(NextEnabled()) << "no share yet";

    Click("createShare");
    EXPECT_EQ((std::vector<WzdMessage>{
                  {"Share 'tarrowind' successfully created.", WzdIcon::Information}}),
              m_messages);
    EXPECT_TRUE(NextEnabled());
    EXPECT_TRUE(Listed()) << m_server->ListShares("nobody");
    EXPECT_NE(std::string::npos, tw::test::ReadAll(m_root + "Sys/Os/Share.ini")
                                     .find("Engine0Root=\\\\localhost\\tarrowind"));

    m_sheet->next();
    EXPECT_EQ("\\\\localhost\\tarrowind",
              WzdLabelText(*m_sheet->currentPage(), "sharePath").toStdString());
    EXPECT_EQ("net use Y: \\\\localhost\\tarrowind",
              WzdLabelText(*m_sheet->currentPage(), "netUse").toStdString());

    m_sheet->back();
    m_messages.clear();
    Click("deleteShare");
    EXPECT_EQ((std::vector<WzdMessage>{
                  {"Share 'tarrowind' deleted successfully.", WzdIcon::Information}}),
              m_messages);
    EXPECT_FALSE(NextEnabled());
    EXPECT_FALSE(Listed());
}

TEST_F(Wizard, TypingWhileTheShareExistsPutsTheNameBack) {
    m_sheet->next();
    Click("createShare");
    m_messages.clear();
    auto* edit = m_sheet->findChild<QLineEdit*>("shareName");
    ASSERT_NE(nullptr, edit);
    QTest::keyClick(edit, Qt::Key_X);
    EXPECT_EQ("tarrowind", edit->text().toStdString());
    ASSERT_EQ(1u, m_messages.size());
    EXPECT_EQ(WzdText::kRename, m_messages[0].Text);
}

}  // namespace
