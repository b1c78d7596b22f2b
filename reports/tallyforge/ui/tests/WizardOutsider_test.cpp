// The wizard started by a user outside the engine's group, on a root the host set-up opened
// to that group only: page 1 shows the configuration's open code, says which group gives
// access, and keeps the wizard's buttons disabled. Runs as root only (it makes a group and runs the
// page as "nobody").
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <filesystem>
#include <optional>
#include <string>

#include "config/TwCfg.h"
#include "foundation/KvcErrorCatalogue.h"
#include "reports/engine/tests/EngineFixture.h"
#include "reports/tallyforge/logic/TfText.h"
#include "reports/tallyforge/logic/TfWelcomeStatus.h"
#include "reports/tallyforge/ui/PageGenerator1.h"
#include "reports/tallyforge/ui/SheetGenerator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestGroup.h"
#include "tests/support/Unprivileged.h"

namespace {

class NoMessages final : public ITfMessages {
public:
    void Error(QWidget*, const QString&) override {}
    void Information(QWidget*, const QString&) override {}
};

// What page 1 showed, as the child reports it through a pipe.
struct PageOne {
    bool reported = false;
    bool errorIcon = false;
    bool nextEnabled = true;
    std::string text;
};

class WizardOutsider : public twrptest::EngineFixture {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "making a group needs root";
        ASSERT_TRUE(tw::test::FindUnprivilegedUser(m_nobody));
        EngineFixture::SetUp();
        if (HasFatalFailure()) return;
        m_stats.reset();
        m_admin.reset();
        m_group.emplace("twtfg" + std::to_string(::getpid()), m_base / "accounts.log");
        ASSERT_TRUE(m_group->Made()) << tw::test::ReadAll(m_base / "accounts.log");
        // The temporary folder of the test stands where /opt would: open to everyone.
        std::filesystem::permissions(m_base.Path(), std::filesystem::perms(0755));
        ASSERT_EQ(
            0, tw::test::ChildProcess().Run({"/bin/bash", TW_SETUP_HOST, m_root, m_group->Name()},
                                            m_base / "setup.log"))
            << tw::test::ReadAll(m_base / "setup.log");
    }

    void TearDown() override {
        EngineFixture::TearDown();
        m_group.reset();
    }

    // The wizard made and shown in a child running as "nobody"; page 1's state.
    PageOne PageOneAsNobody() {
        int fds[2];
        if (::pipe(fds) != 0) return {};
        const int rc = tw::test::RunUnprivileged(m_nobody, [&] {
            ::close(fds[0]);
            NoMessages messages;
            CSheetGenerator sheet(m_root, messages);
            sheet.show();
            QCoreApplication::processEvents();
            const std::string text = sheet.Page1()->StatusText()->text().toStdString();
            const char flags[2] = {sheet.Page1()->Status().Icon == TfStatusIcon::Error ? '1' : '0',
                                   sheet.button(QWizard::NextButton)->isEnabled() ? '1' : '0'};
            const bool written =
                ::write(fds[1], flags, 2) == 2 &&
                ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fds[1]);
            return written ? 0 : 1;
        });
        ::close(fds[1]);
        PageOne page;
        char flags[2] = {};
        if (rc != 0 || ::read(fds[0], flags, 2) != 2) {
            ::close(fds[0]);
            return page;
        }
        page.reported = true;
        page.errorIcon = flags[0] == '1';
        page.nextEnabled = flags[1] == '1';
        char buffer[4096];
        for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            page.text.append(buffer, static_cast<size_t>(got));
        ::close(fds[0]);
        return page;
    }

    tw::test::UnprivilegedUser m_nobody;
    std::optional<tw::test::TestGroup> m_group;
};

// Where the open stops depends on what the outsider may read: with the host set-up the registry
// file is the group's too, so the root folder's entry reads as empty; with a registry readable
// by everyone the configuration database is the first thing refused. Either way the page keeps
// the open code and says that this user may not read the configuration and which group may:
// the refused file's group, or the installation's default when no group may read it.
TEST_F(WizardOutsider, PageOneSaysWhichGroupGivesAccess) {
    struct Case {
        const char* name;
        mode_t registryMode;
        int32_t code;
        bool testGroup;  // else the default group
    };
    const Case cases[] = {
        {"as the host set-up leaves it", 0640, kTwCfgErrRootNotSet, true},
        {"a registry readable by everyone", 0644, kTwCfgErrStoreNotCreatable, true},
        {"a registry for root alone", 0600, kTwCfgErrRootNotSet, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, ::chmod((m_base / "registry.reg").c_str(), c.registryMode));
        const PageOne page = PageOneAsNobody();
        ASSERT_TRUE(page.reported) << "the child could not report";
        const std::string group = c.testGroup ? m_group->Name() : std::string("tarrowind");
        EXPECT_EQ(TfConfigurationRefusedText(c.code, group), page.text);
        EXPECT_EQ(0u, page.text.rfind("Error #" + std::to_string(c.code) + ": ", 0));
        EXPECT_NE(std::string::npos, page.text.find("'" + group + "'")) << page.text;
        EXPECT_EQ(std::string::npos, page.text.find("ActiveX")) << page.text;
        EXPECT_TRUE(page.errorIcon);
        EXPECT_FALSE(page.nextEnabled);
    }

    // Root, whom the set-up leaves every right, gets the database's verdict on the same root.
    NoMessages messages;
    CSheetGenerator sheet(m_root, messages);
    EXPECT_EQ(TfText::kSqliteInformation, sheet.Page1()->StatusText()->text().toStdString());
}

}  // namespace
