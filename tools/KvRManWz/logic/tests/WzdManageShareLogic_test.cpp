/*
 * Drives the share page's logic without widgets, over a share layer in memory and a real
 * "Share.ini" in a temporary folder. Most tests build a page, call Refresh as the wizard does on
 * entry, perform an action and then compare the queued messages, the view, the layer's shares and
 * the file. The free functions for the engine computer and the finish page are checked through
 * plain inputs and outputs.
 */
#include "tools/KvRManWz/logic/WzdManageShareLogic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "foundation/KvcProfile.h"
#include "tests/support/TempFolder.h"
#include "tools/KvRManWz/logic/WzdTexts.h"
#include "tools/KvRManWz/logic/tests/FakeShareLayer.h"

namespace {

using tw::test::ReadAll;
using tw::test::TempFolder;
using tw::test::WriteAll;

// Gives each test its own engine folder and share layer. Pages made by one test borrow the same
// layer and file, so a second page sees what the first one left behind, as a restarted wizard
// would.
class SharePage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        // Ends with "/", as WzdEngine requires of its root.
        m_root = m_folder.Path() + "/engine/";
        std::filesystem::create_directories(m_root + "Sys/Os");
    }

    // Call it after SetUp has set m_root, since the engine copies that path. "localhost" counts as
    // this computer, which lets the share requests through to the fake layer.
    CWzdManageShareLogic Page(bool configured = true,
                              const std::string& computer = "\\\\localhost") {
        std::optional<WzdEngine> engine;
        if (configured) engine = WzdEngine{computer, m_root};
        return CWzdManageShareLogic(m_layer, engine);
    }
    std::string Ini() const { return m_root + "Sys/Os/Share.ini"; }
    std::string IniValue(const char* section, const char* key) const {
        CKvcString value;
        // The default "<missing>" tells an absent key from one that is present but empty.
        KvcGetProfileString(section, key, "<missing>", value, Ini().c_str());
        return value.str();
    }

    TempFolder m_folder{"kvrmanwz"};
    std::string m_root;
    FakeShareLayer m_layer;
};

// With no file to read, the recorded path is empty, so the default name is offered and the layer's
// shares do not matter.
TEST_F(SharePage, WithoutShareIniOnlyCreateIsOffered) {
    CWzdManageShareLogic page = Page();
    page.Refresh();
    const WzdShareView& view = page.View();
    EXPECT_EQ("tarrowind", view.ShareName);
    EXPECT_EQ("\\\\localhost", view.Server);
    EXPECT_EQ(m_root, view.LocalPath);
    EXPECT_NE(std::string::npos, view.Information.find("engine on \\\\localhost."));
    EXPECT_TRUE(view.NameEnabled);
    EXPECT_TRUE(view.CreateEnabled);
    EXPECT_FALSE(view.DeleteEnabled);
    EXPECT_FALSE(view.NextEnabled);
}

TEST_F(SharePage, CreateRecordsTheShareAndEnablesNext) {
    CWzdManageShareLogic page = Page();
    page.Refresh();
    // Under this umask a new file would get at most 0600, so the check below passes only if the
    // mode is set explicitly. The old umask returns at once, because it applies to the whole
    // process.
    const mode_t umask = ::umask(077);
    page.OnCreateShare();
    ::umask(umask);
    EXPECT_EQ(std::filesystem::perms(0644),
              std::filesystem::status(Ini()).permissions() & std::filesystem::perms::all)
        << "readable by the Manager through the share";
    EXPECT_EQ((std::vector<WzdMessage>{
                  {"Share 'tarrowind' successfully created.", WzdIcon::Information}}),
              page.TakeMessages());
    // The share serves the engine's root folder itself, not the folder of the file.
    EXPECT_EQ(m_root, m_layer.Shares["tarrowind"]);
    EXPECT_EQ("\\\\localhost", IniValue("Engine", "Engine0"));
    EXPECT_EQ("\\\\localhost\\tarrowind", IniValue("Engine", "Engine0Root"));
    EXPECT_EQ(
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\\\\localhost\\tarrowind\\Configuration",
        IniValue("Engine", "ConfigDatabase"));
    EXPECT_EQ("tarrowind", IniValue("Share", "Share"));
    const WzdShareView& view = page.View();
    EXPECT_FALSE(view.CreateEnabled);
    EXPECT_TRUE(view.DeleteEnabled);
    EXPECT_TRUE(view.NextEnabled);

    // A second page (the wizard started again) finds it.
    CWzdManageShareLogic again = Page();
    // The new page has no memory of the first: it finds the share through the file and the layer.
    again.Refresh();
    EXPECT_TRUE(again.View().NextEnabled);
    EXPECT_EQ("tarrowind", again.View().ShareName);
}

// The same call is accepted before the share exists and turned down afterwards.
TEST_F(SharePage, TypingWhileTheShareExistsKeepsItsName) {
    CWzdManageShareLogic page = Page();
    page.Refresh();
    page.OnShareNameChange("mine");
    EXPECT_EQ("mine", page.View().ShareName) << "no share yet: the name may change";
    EXPECT_TRUE(page.TakeMessages().empty());
    page.OnCreateShare();
    // Drops the message about the creation, so that only the one about renaming is compared below.
    page.TakeMessages();
    page.OnShareNameChange("minex");
    EXPECT_EQ("mine", page.View().ShareName);
    EXPECT_EQ((std::vector<WzdMessage>{
                  {"To rename the share, you must first delete it, and then re-create it.",
                   WzdIcon::None}}),
              page.TakeMessages());
}

// Runs each message of the two buttons that leaves shares and file unchanged. The logic is called
// directly, so Delete can be tried even where the page would have its button disabled.
TEST_F(SharePage, MessagesOfTheButtons) {
    struct Case {
        const char* name;
        std::string shareName;
        bool existing;
        std::string refusal;
        bool create;
        WzdMessage message;
    };
    const Case cases[] = {
        {"empty name on create",
         "  ",
         false,
         "",
         true,
         {"A Share name is required.", WzdIcon::None}},
        {"empty name on delete",
         "",
         false,
         "",
         false,
         {"A Share name is required.", WzdIcon::Exclamation}},
        {"create an existing share",
         "other",
         true,
         "",
         true,
         {"Share 'other' already exists.", WzdIcon::Error}},
        {"create refused by Samba",
         "tarrowind",
         false,
         "Samba is not installed",
         true,
         {"Unable to create share 'tarrowind'.\nSamba is not installed", WzdIcon::Error}},
        {"delete a missing share",
         "gone",
         false,
         "",
         false,
         {"Share 'gone' does not exist.", WzdIcon::Error}},
        {"delete a share of another folder",
         "other",
         true,
         "",
         false,
         {"Unable to delete share 'other'.\nserves another folder", WzdIcon::Error}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_layer.Shares.clear();
        // A folder other than the engine's: creating meets a taken name, and deleting is refused
        // by the layer.
        if (c.existing) m_layer.Shares[c.shareName] = "/elsewhere/";
        m_layer.Refusal = c.refusal;
        CWzdManageShareLogic page = Page();
        page.Refresh();
        // Accepted in every case, since without a file no share is recorded. The name of two
        // blanks is stored as typed and becomes empty only when the action trims it.
        page.OnShareNameChange(c.shareName);
        if (c.create) {
            page.OnCreateShare();
        } else {
            page.OnDeleteShare();
        }
        // Exactly one message: the Refresh that ends each action adds none.
        EXPECT_EQ(std::vector<WzdMessage>{c.message}, page.TakeMessages());
        EXPECT_FALSE(std::filesystem::exists(Ini())) << "nothing recorded";
        // The share that was there is still there, and no new one was added.
        EXPECT_EQ(c.existing ? 1u : 0u, m_layer.Shares.size());
    }
}

// The layer shares this computer's folders: an engine computer that is another one gets no
// share, and no path to one is recorded.
TEST_F(SharePage, CreateForAnotherComputerIsRefused) {
    // Names under ".invalid" are reserved never to resolve, so this cannot turn out to be the
    // computer running the test.
    CWzdManageShareLogic page = Page(true, "\\\\otherhost.invalid");
    page.Refresh();
    page.OnCreateShare();
    EXPECT_EQ((std::vector<WzdMessage>{{"Unable to create share 'tarrowind'.\nShares are created "
                                        "on this computer only; the engine computer is "
                                        "\\\\otherhost.invalid.",
                                        WzdIcon::Error}}),
              page.TakeMessages());
    // The refusal comes before the layer is asked to add anything.
    EXPECT_TRUE(m_layer.Shares.empty());
    EXPECT_FALSE(std::filesystem::exists(Ini()));
    EXPECT_FALSE(page.View().NextEnabled);
}

// Covers the trimming, the fallback to the host name and the two malformed forms that begin with
// backslashes but name no computer.
TEST(EngineComputer, TheConfiguredComputerOrThisOne) {
    struct Case {
        const char* configured;
        const char* expected;
    };
    const Case cases[] = {
        {"\\\\enginehost", "\\\\enginehost"},
        {" \\\\enginehost ", "\\\\enginehost"},
        {"", "\\\\thishost"},
        // A plain engine name, as a new configuration has it, names no computer.
        {"EndToEnd", "\\\\thishost"},
        {"\\\\", "\\\\thishost"},
        {"\\\\\\x", "\\\\thishost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        EXPECT_EQ(c.expected, WzdEngineComputer(c.configured, "thishost"));
    }
}

// Create and Delete in a row: the share goes, the two keys that point to it are emptied and the
// page offers Create again.
TEST_F(SharePage, DeleteClearsTheEngineKeysAndKeepsTheRest) {
    CWzdManageShareLogic page = Page();
    page.Refresh();
    page.OnCreateShare();
    page.TakeMessages();
    page.OnDeleteShare();
    EXPECT_EQ((std::vector<WzdMessage>{
                  {"Share 'tarrowind' deleted successfully.", WzdIcon::Information}}),
              page.TakeMessages());
    EXPECT_TRUE(m_layer.Shares.empty());
    // Empty and not "<missing>": the key itself stays in the file.
    EXPECT_EQ("", IniValue("Engine", "Engine0"));
    EXPECT_EQ("", IniValue("Engine", "Engine0Root"));
    EXPECT_NE("", IniValue("Engine", "ConfigDatabase"));
    EXPECT_EQ("tarrowind", IniValue("Share", "Share"));
    EXPECT_TRUE(page.View().CreateEnabled);
    EXPECT_FALSE(page.View().NextEnabled);
}

// Four recorded paths that must all leave the page as if nothing were recorded. They differ in how
// far the check gets, which the list of names asked of the layer shows.
TEST_F(SharePage, AShareIniThatNamesNoShareOfOursIsNoShare) {
    struct Case {
        const char* name;
        std::string engineRoot;
        bool asked;
    };
    const Case cases[] = {
        {"a share that no longer exists", "\\\\localhost\\old", true},
        {"a share of another computer", "\\\\otherhost.invalid\\other", false},
        {"no UNC path", "tarrowind", false},
        {"a name Samba cannot hold", "\\\\localhost\\a;b", false},
    };
    // The layer does hold a share named "other", so in the second case only the computer's name
    // keeps it from being taken for ours.
    m_layer.Shares["other"] = m_root;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(Ini(), "[Engine]\nEngine0Root=" + c.engineRoot + "\n");
        // The list lives in the fixture and would otherwise carry the first case's question into
        // the next ones.
        m_layer.Asked.clear();
        CWzdManageShareLogic page = Page();
        page.Refresh();
        EXPECT_EQ("tarrowind", page.View().ShareName);
        EXPECT_TRUE(page.View().CreateEnabled);
        EXPECT_FALSE(page.View().NextEnabled);
        // Only "old" reaches the layer. The other three stop earlier: at the computer, at the
        // missing leading backslashes and at the semicolon in the name.
        EXPECT_EQ(c.asked, !m_layer.Asked.empty());
    }
}

TEST_F(SharePage, AnEditedShareIniDeletesNoOtherShare) {
    // Share.ini lies inside the share: someone points it at another share of this computer.
    m_layer.Shares["backup"] = "/srv/backup/";
    // The path is well formed and the share exists on this computer, so Refresh takes it for the
    // engine's own.
    WriteAll(Ini(), "[Engine]\nEngine0Root=\\\\localhost\\backup\n");
    CWzdManageShareLogic page = Page();
    page.Refresh();
    // Must hold for the rest to mean anything: the page offers the deletion, and the folder
    // comparison in DeleteShareOf is what refuses it.
    ASSERT_TRUE(page.View().DeleteEnabled);
    page.OnDeleteShare();
    EXPECT_EQ((std::vector<WzdMessage>{
                  {"Unable to delete share 'backup'.\nserves another folder", WzdIcon::Error}}),
              page.TakeMessages());
    EXPECT_EQ(1u, m_layer.Shares.count("backup"));
    // A refused deletion leaves the record as it was.
    EXPECT_EQ("\\\\localhost\\backup", IniValue("Engine", "Engine0Root"));
}

// Both reasons for an unmanaged page end in the same state: an explanation, empty fields and
// nothing enabled.
TEST_F(SharePage, WithoutConfigurationOrRightsThePageOnlyExplains) {
    struct Case {
        const char* name;
        bool configured;
        bool manage;
        const char* information;
    };
    const Case cases[] = {
        {"no configuration", false, true, WzdText::kNotInitialized},
        {"run as a user", true, false, WzdText::kNeedsRoot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_layer.Manage = c.manage;
        m_layer.Shares.clear();
        CWzdManageShareLogic page = Page(c.configured);
        page.Refresh();
        // Both actions are tried although their buttons are disabled. They return before looking
        // at the name, so not even the message about a required name appears.
        page.OnCreateShare();
        page.OnDeleteShare();
        const WzdShareView& view = page.View();
        EXPECT_EQ(c.information, view.Information);
        EXPECT_EQ("", view.ShareName);
        EXPECT_EQ("", view.Server);
        EXPECT_FALSE(view.NameEnabled);
        EXPECT_FALSE(view.CreateEnabled);
        EXPECT_FALSE(view.DeleteEnabled);
        EXPECT_FALSE(view.NextEnabled);
        EXPECT_TRUE(page.TakeMessages().empty());
        EXPECT_TRUE(m_layer.Shares.empty());
    }
}

TEST(FinishPage, ShowsThePathOrTheHint) {
    std::string first;
    std::string second;
    // The blanks around both parts must go, or they would end up inside the path.
    WzdFinishTexts("\\\\host ", " tarrowind ", first, second);
    EXPECT_EQ("\\\\host\\tarrowind", first);
    EXPECT_EQ("net use Y: \\\\host\\tarrowind", second);
    // A name of blanks counts as none. The second line still holds the previous command here, so
    // this also shows that it is cleared.
    WzdFinishTexts("\\\\host", "  ", first, second);
    EXPECT_EQ(WzdText::kFinishHint, first);
    EXPECT_EQ("", second);
}

}  // namespace
