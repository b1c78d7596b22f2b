/*
 * Checks CTwCfg in two halves: opening and closing a configuration, and the functions that walk a
 * tree of CTwNode objects. The Open tests first prepare the registry, the database or the control
 * file, then call Open with a check flag and an engine flag, and compare its code, the getters and
 * what was written back. A failed Open is expected to leave neither a store nor an IPC object
 * behind. The walker tests need no Open: they link one small tree by hand and pass it to the
 * search, count, collect, clone and free functions.
 */
#include "config/TwCfg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "config/TwIPC.h"
#include "config/TwSettings.h"
#include "config/tests/TwCfgTestFixture.h"

namespace {

using twcfgtest::CfgFixture;

// A file that cannot be opened gives an empty string and no error, so a test for absent text
// should also look for text that must still be there.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- Open ------------------------------------------------------------------------------------

using TwCfgOpen = CfgFixture;

TEST_F(TwCfgOpen, RootFolderTable) {
    struct Case {
        const char* behaviour;
        std::optional<std::string> value;  // none: the value does not exist
        int bCheck;
        int32_t code;
        // Expected registry value after Open, compared for failed rows as well.
        std::string writtenBack;
    };
    const std::string root = m_root;                           // ends with "/"
    const std::string bare = root.substr(0, root.size() - 1);  // without it
    // Blanks alone are refused in both modes, but the registry ends up different: with the check "
    // " is rewritten as "", without it "  " stays. A usable root is normalised and written back in
    // both modes.
    const Case cases[] = {
        {"blanks only with the check", std::string("   "), 1, kTwCfgErrRootNotSet, ""},
        {"a missing value with the check is created empty", std::nullopt, 1, kTwCfgErrRootNotSet,
         ""},
        {"empty without the check is refused too, not made \"/\"", std::string(""), 0,
         kTwCfgErrRootNotSet, ""},
        {"blanks without the check", std::string("  "), 0, kTwCfgErrRootNotSet, "  "},
        {"a root without a trailing slash gets one", bare, 1, 0, root},
        {"blanks around the root are trimmed", "  " + root + " ", 1, 0, root},
        {"a root without a trailing slash, without the check", bare, 0, 0, root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        if (c.value) {
            SetRegistryRoot(c.value->c_str());
        } else {
            // Absence needs a real deletion, because storing "" would only repeat the case of an
            // existing empty value.
            ASSERT_EQ(0, KvcRegDeleteValue(HKEY_LOCAL_MACHINE, kTwCfgProductKey,
                                           kTwCfgValueEngineRoot, 1));
        }
        CTwCfg cfg("test");
        EXPECT_EQ(c.code, cfg.Open(c.bCheck, 0));
        EXPECT_EQ(c.writtenBack, RegistryValue(kTwCfgValueEngineRoot));
        if (c.code != 0) {
            EXPECT_EQ(nullptr, cfg.GetStore());
            EXPECT_EQ(nullptr, cfg.GetIPC());
            continue;
        }
        CKvcString folder;
        cfg.GetRootFolder(folder);
        // The rows that succeed share these expectations: however the root was spelled, it must
        // end in exactly one slash before the subfolder names are appended.
        EXPECT_EQ(root, folder.str());
        EXPECT_EQ(root + "Configuration", cfg.GetConfigFolder().str());
        EXPECT_EQ(root + "Sys/tmp", cfg.GetTempFolder().str());
        EXPECT_EQ(m_dbPath, cfg.GetConfigOdbcString().str());
        EXPECT_NE(nullptr, cfg.GetStore());
        EXPECT_NE(nullptr, cfg.GetIPC());
    }
}

TEST_F(TwCfgOpen, EngineNameIsTrimmedAndWrittenBack) {
    ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngine,
                                   "  Main engine ", 1));
    CTwCfg cfg("test");
    ASSERT_EQ(0, cfg.Open(1, 0));
    // Only the outer blanks go; the one inside the name stays. The name does not decide the role
    // either: IsEngine is 0 because Open got 0 as its second argument.
    EXPECT_EQ("Main engine", cfg.GetEngineName().str());
    EXPECT_EQ("Main engine", RegistryValue(kTwCfgValueEngine));
    EXPECT_EQ(0, cfg.IsEngine());
}

TEST_F(TwCfgOpen, DatabaseVersionTable) {
    struct Case {
        const char* behaviour;
        const char* version;
        int32_t code;
        int32_t value;
    };
    // Text that gives no positive number reads as 0 and counts as no version, so "-730" is not
    // taken for an old database. "99999999999" is held at INT32_MAX, which still compares as newer
    // than 730 instead of wrapping round.
    const Case cases[] = {
        {"this build's version", "730", 0, 730},
        {"blanks around the version", " 730 ", 0, 730},
        {"an older database", "729", kTwCfgErrOlderDatabase, 729},
        {"a newer database", "731", kTwCfgErrNewerDatabase, 731},
        {"not a number", "abc", kTwCfgErrNoVersion, 0},
        {"an empty version", "", kTwCfgErrNoVersion, 0},
        {"a negative version", "-730", kTwCfgErrNoVersion, 0},
        {"a version beyond 32 bits is newer", "99999999999", kTwCfgErrNewerDatabase, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        SetVersion(c.version);
        CTwCfg cfg("test");
        EXPECT_EQ(c.code, cfg.Open(1, 0));
        EXPECT_EQ(c.code == 0, cfg.GetStore() != nullptr);
        // Without the check any version opens, and the version reads as its value.
        CTwCfg unchecked("test");
        ASSERT_EQ(0, unchecked.Open(0, 0));
        EXPECT_EQ(c.value, unchecked.GetDatabaseVersion());
        CTwMetaSettings meta;
        EXPECT_EQ(0, unchecked.GetMetaSettings(meta));
        // The meta record keeps the text as stored, so " 730 " comes back with its blanks although
        // GetDatabaseVersion gives 730.
        EXPECT_EQ(c.version, meta.Version.str());
    }
}

TEST_F(TwCfgOpen, AMissingMetaRecordIsUnreadable) {
    // Having no record has its own code, distinct from a record with an empty version, which gives
    // kTwCfgErrNoVersion.
    ASSERT_EQ(0, m_admin->DeleteAllRecords(TwCfgKind::Meta));
    CTwCfg cfg("test");
    EXPECT_EQ(kTwCfgErrMetaNotReadable, cfg.Open(1, 0));
    EXPECT_EQ(nullptr, cfg.GetStore());
    EXPECT_EQ(nullptr, cfg.GetIPC());
}

TEST_F(TwCfgOpen, AStoreThatCannotBeCreatedOrOpened) {
    CTwCfg nullStore("test");
    // A factory may return null; Open has to report that even without the check, before anything
    // uses the store.
    nullStore.SetStoreFactory([](const std::string&) { return std::unique_ptr<ITwCfgStore>(); });
    EXPECT_EQ(kTwCfgErrStoreNotCreatable, nullStore.Open(0, 0));
    EXPECT_EQ(nullptr, nullStore.GetIPC());

    // The fixture's own store is released first, so the database file is not removed under a live
    // object.
    m_admin.reset();
    std::filesystem::remove(m_dbPath);
    CTwCfg missingFile("test");
    EXPECT_EQ(kTwCfgErrStoreNotCreatable, missingFile.Open(1, 0));
    EXPECT_EQ(nullptr, missingFile.GetStore());
    // SQLite by default creates a file that does not exist; Open must not leave a new, empty
    // database where the real one is missing.
    EXPECT_FALSE(std::filesystem::exists(m_dbPath));
}

TEST_F(TwCfgOpen, TheDefaultFactoryServesObjectsWithoutTheirOwn) {
    int created = 0;
    // The default factory is static and so shared by all CTwCfg objects, and this one refers to a
    // local counter. It must be reset before the test ends, which is why Open below is checked
    // with EXPECT: an ASSERT could return early and leave a dangling reference behind.
    CTwCfg::SetDefaultStoreFactory([&created](const std::string& path) {
        ++created;
        return TwCreateCfgStore(path.c_str());
    });
    CTwCfg cfg("test");
    EXPECT_EQ(0, cfg.Open(1, 1));
    CTwCfg::SetDefaultStoreFactory(nullptr);
    EXPECT_EQ(1, created);
}

TEST_F(TwCfgOpen, OpeningAsTheEngineDropsWaitingMonitorNowRequests) {
    const std::string control = m_root + "Sys/Ctrl/control.dat";
    {
        // The inner scope closes the stream, so the text is on disk before Open reads the file.
        std::ofstream out(control);
        out << "[Updates]\nNS=5\n[MonitorNow]\n10001=1\n";
    }
    CTwCfg viewer("viewer");
    ASSERT_EQ(0, viewer.Open(1, 0));
    // Opening as a viewer is the counterpart: it must leave the waiting request for the engine.
    EXPECT_NE(std::string::npos, ReadFile(control).find("10001=1"));
    CTwCfg engine("engine");
    ASSERT_EQ(0, engine.Open(1, 1));
    EXPECT_EQ(1, engine.IsEngine());
    const std::string after = ReadFile(control);
    EXPECT_EQ(std::string::npos, after.find("MonitorNow"));
    // Shows that only the one section went; an emptied or deleted file would pass the check above.
    EXPECT_NE(std::string::npos, after.find("NS=5"));
}

TEST_F(TwCfgOpen, CloseTwiceAndReopen) {
    CTwCfg cfg("test");
    ASSERT_EQ(0, cfg.Open(1, 0));
    cfg.Close();
    EXPECT_EQ(nullptr, cfg.GetStore());
    EXPECT_EQ(nullptr, cfg.GetIPC());
    // A second Close on an already closed object must do nothing, and the object must stay usable
    // for another Open.
    cfg.Close();
    ASSERT_EQ(0, cfg.Open(1, 0));
    EXPECT_EQ(730, cfg.GetDatabaseVersion());
}

TEST_F(TwCfgOpen, OpenCreatesTheTraceSwitch) {
    CTwCfg cfg("test");
    ASSERT_EQ(0, cfg.Open(1, 0));
    CKvcString value;
    KvcRegReadString(HKEY_LOCAL_MACHINE, "Software\\Korvane\\Tarrowind\\Server\\Trace",
                     "Configuration", "<missing>", value, 1);
    // "<missing>" is the default handed to the read, so getting "" proves that the value now
    // exists and is empty.
    EXPECT_EQ("", value.str());
}

TEST_F(TwCfgOpen, TheWebVirtualFolderMovesOnceFromTheRegistryIntoTheWebViews) {
    ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueWebVirtualDir,
                                   "tarrowind-web", 1));
    CTwCfg unchecked("test");
    ASSERT_EQ(0, unchecked.Open(0, 0));
    EXPECT_EQ("tarrowind-web", RegistryValue(kTwCfgValueWebVirtualDir));  // only with the check

    CTwCfg cfg("test");
    ASSERT_EQ(0, cfg.Open(1, 0));
    // The value is deleted once it has been moved, so a later Open finds nothing to move again.
    EXPECT_EQ("<missing>", RegistryValue(kTwCfgValueWebVirtualDir));
    CTwWebViewSettings views;
    ASSERT_EQ(0, cfg.GetXmlViews(views));
    EXPECT_EQ("tarrowind-web", views.VirtualFolder.str());
}

// ---- Walkers ---------------------------------------------------------------------------------

// root 1 (folder) ─ 2 (folder) ─ 3, 4 (checks)
//                ├ 5 (check)
//                └ 6 (folder, empty)
class TwCfgWalkers : public CfgFixture {
protected:
    void SetUp() override {
        CfgFixture::SetUp();
        m_root1 = Make(1, 1);
        CTwNode* folder = Make(2, 1);
        CTwNode* check3 = Make(3, 10);
        CTwNode* check4 = Make(4, 33);
        CTwNode* check5 = Make(5, 50);
        CTwNode* empty = Make(6, 1);
        // Child leads to the first child and Next to the following sibling, so 5 and 6 hang on
        // node 2 and not directly on the root. Type 1 makes a folder; the other types used here
        // count as checks.
        m_root1->Cfg.Child.Node = folder;
        folder->Cfg.Next.Node = check5;
        check5->Cfg.Next.Node = empty;
        folder->Cfg.Child.Node = check3;
        check3->Cfg.Next.Node = check4;
    }
    void TearDown() override {
        // Frees whatever is linked to the root, including nodes a test added. The root may already
        // be null here, which FreeTree accepts.
        m_cfg.FreeTree(m_root1, 0);
        CfgFixture::TearDown();
    }
    static CTwNode* Make(int32_t id, int32_t type) {
        auto* node = new CTwNode();
        node->Cfg.ID = id;
        node->Cfg.Function.Type = type;
        return node;
    }
    static std::string Ids(CKvcList& list) {
        std::string out;
        for (CKvcBase* item = list.GetFirst(); item != nullptr; item = list.GetNext()) {
            out.append(out.empty() ? "" : ",")
                .append(std::to_string(static_cast<CTwNode*>(item)->Cfg.ID));
        }
        return out;
    }

    // Stays unopened, since the walkers work only on the nodes they are given.
    CTwCfg m_cfg{"test"};
    CTwNode* m_root1 = nullptr;
};

TEST_F(TwCfgWalkers, FindNode) {
    struct Case {
        const char* behaviour;
        int32_t id;
        bool found;
    };
    const Case cases[] = {
        {"the start itself", 1, true},
        {"a grandchild", 4, true},
        {"a later top-level node", 6, true},
        {"an ID that occurs nowhere", 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode* node = m_cfg.FindNode(m_root1, c.id, 0);
        EXPECT_EQ(c.found, node != nullptr);
        if (node != nullptr) {
            EXPECT_EQ(c.id, node->Cfg.ID);
        }
    }
    // The search covers the start's following siblings.
    CTwNode* check5 = m_cfg.FindNode(m_root1, 5, 0);
    EXPECT_EQ(6, m_cfg.FindNode(check5, 6, 0)->Cfg.ID);
    // Node 3 lies below node 2, which comes before 5; the search goes down and forward but never
    // back.
    EXPECT_EQ(nullptr, m_cfg.FindNode(check5, 3, 0));
}

TEST_F(TwCfgWalkers, CountFoldersAndChecks) {
    EXPECT_EQ(2, m_cfg.CountFolders(m_root1, 0));
    EXPECT_EQ(3, m_cfg.CountChecks(m_root1, 0));
    CTwNode* folder = m_cfg.FindNode(m_root1, 2, 0);
    // The start itself is not counted and, unlike in FindNode, neither are its siblings: from
    // folder 2 only checks 3 and 4 count, not check 5 or folder 6.
    EXPECT_EQ(0, m_cfg.CountFolders(folder, 0));
    EXPECT_EQ(2, m_cfg.CountChecks(folder, 0));
    EXPECT_EQ(0, m_cfg.CountChecks(m_cfg.FindNode(m_root1, 3, 0), 0));
    EXPECT_EQ(0, m_cfg.CountChecks(nullptr, 0));
}

TEST_F(TwCfgWalkers, CollectChecks) {
    // Made with 0, the list does not own its nodes. Emptying it must not delete them, as the tree
    // still uses them.
    CKvcList list(0);
    list.Add(m_cfg.FindNode(m_root1, 6, 0), 1);  // the list is emptied at depth 0
    m_cfg.CollectChecks(m_root1, 1, list, 0);
    EXPECT_EQ("3,4,5", Ids(list));
    // With 0 as the second argument the walk stays out of subfolders, so only 5, a direct child of
    // the root, is left.
    m_cfg.CollectChecks(m_root1, 0, list, 0);
    EXPECT_EQ("5", Ids(list));

    // A second node equal to a collected one (same ID and scan data) is refused.
    CTwNode* twin = Make(3, 10);
    // Placed under folder 6, the twin is reached after the original 3 and is the one refused. From
    // here on the tree frees it.
    m_cfg.FindNode(m_root1, 6, 0)->Cfg.Child.Node = twin;
    m_cfg.CollectChecks(m_root1, 1, list, 0);
    EXPECT_EQ("3,4,5", Ids(list));
    twin->Srvc.ScanInfo.Pending = 1;  // no longer equal
    m_cfg.CollectChecks(m_root1, 1, list, 0);
    EXPECT_EQ("3,4,5,3", Ids(list));
}

TEST_F(TwCfgWalkers, CloneNode) {
    CTwNode* folder = m_cfg.FindNode(m_root1, 2, 0);
    folder->Result.State = 3;
    CTwNode* clone = m_cfg.CloneNode(*folder);
    ASSERT_NE(nullptr, clone);
    EXPECT_NE(folder, clone);
    EXPECT_EQ(1, clone->IsEqual(folder));
    EXPECT_EQ(3, clone->Result.State);
    // The copy is shallow: both nodes point to the same children. A clone must therefore be
    // deleted alone, because FreeTree on it would free children that the original still uses.
    EXPECT_EQ(folder->Cfg.Child.Node, clone->Cfg.Child.Node);
    delete clone;  // never touches the nodes its links point to
    EXPECT_EQ(3, m_cfg.CountChecks(m_root1, 0));
}

TEST_F(TwCfgWalkers, FreeTreeDeletesTheRootToo) {
    // Leak detection of the sanitizer build shows the root going; here: the link ends null.
    m_cfg.FreeTree(m_root1, 0);
    // FreeTree sets the caller's pointer to null, so the second call made in TearDown is harmless.
    EXPECT_EQ(nullptr, m_root1);
    CTwNode* none = nullptr;
    m_cfg.FreeTree(none, 0);
    EXPECT_EQ(nullptr, none);
}

TEST_F(TwCfgWalkers, AWalkTooDeepAssertsAndGoesOn) {
    EXPECT_EQ(std::string::npos, Assertions().find("LINE: 2392"));
    // The last argument is the current depth, 0 for a normal call. Starting at 21 imitates a walk
    // that is too deep without building such a tree; the assertion is only logged and the node is
    // still found.
    CTwNode* found = m_cfg.FindNode(m_root1, 4, 21);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(4, found->Cfg.ID);
    EXPECT_NE(std::string::npos, Assertions().find("FILE: [TwCfg]; LINE: 2392"));
    // Walks of a tree of legal depth raise nothing.
    const std::string before = Assertions();
    m_cfg.CountChecks(m_root1, 0);
    m_cfg.CountFolders(m_root1, 0);
    CKvcList list(0);
    m_cfg.CollectChecks(m_root1, 1, list, 0);
    EXPECT_EQ(before, Assertions());
}

}  // namespace
