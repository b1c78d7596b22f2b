/*
 * Checks the share layer at three depths: the name rules alone, the answers when the programs
 * cannot be found, and real shares on a Samba server started for the test. The fixture skips its
 * tests without Samba or root. Each fixture test calls Serve first, which starts the server and
 * builds the SambaShares object on its configuration, and Served when it needs a folder to share.
 * Results are checked both through the layer's own queries and, in some tests, through what a
 * client can list and open.
 */
#include "platform/smbshare/SambaShares.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/SambaServer.h"
#include "tests/support/TempFolder.h"

namespace {

using tw::platform::smbshare::CheckShareName;
using tw::platform::smbshare::kRegistrySharesOff;
using tw::platform::smbshare::kSambaMissing;
using tw::platform::smbshare::SambaSettings;
using tw::platform::smbshare::SambaShares;
using tw::test::SambaServer;

// The test's group and its members: "nobody" belongs to "nogroup", "daemon" does not.
constexpr const char* kGroup = "nogroup";
constexpr const char* kMember = "nobody";
constexpr const char* kStranger = "daemon";

// Looks for the name between a tab and a blank or tab, as a column of the listing, so that
// "tarrowind" is not found inside a longer name such as "tarrowind2".
bool Lists(const std::string& listing, const std::string& share) {
    return listing.find("\t" + share + " ") != std::string::npos ||
           listing.find("\t" + share + "\t") != std::string::npos;
}

// The lengths 80 and 81 sit on both sides of the limit, and the mixed-case section names show that
// case is ignored.
TEST(ShareName, Rules) {
    struct Case {
        std::string name;
        bool allowed;
    };
    const Case cases[] = {
        {"tarrowind", true},  {"Tarrowind Engine", true},
        {"tw-2$", true},      {std::string(80, 'a'), true},
        {"", false},          {std::string(81, 'a'), false},
        {" lead", false},     {"trail ", false},
        {"with\ttab", false}, {"bell\x07", false},
        {"homes", false},     {"PRINTERS", false},
        {"Global", false},    {"ipc$", false},
        {"print$", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.name + "]");
        EXPECT_EQ(c.allowed, CheckShareName(c.name).empty()) << CheckShareName(c.name);
    }
    // Puts each forbidden character between two letters, so that only the character rule can
    // refuse the name and not the rule on blanks at the ends.
    for (char c : std::string("%<>*?|/\\+=;:\",[]")) {
        SCOPED_TRACE(std::string(1, c));
        EXPECT_FALSE(CheckShareName(std::string("a") + c + "b").empty());
    }
}

// Points both programs at paths that do not exist, so the test gives the same result on machines
// with and without Samba.
TEST(SambaSharesWithoutSamba, SaysSambaIsNotInstalled) {
    SambaSettings settings;
    settings.NetProgram = "/nonexistent/net";
    settings.TestparmProgram = "/nonexistent/testparm";
    const SambaShares shares(settings);
    std::string reason;
    EXPECT_EQ(-1, shares.RegistrySharesOn(reason));
    EXPECT_EQ(kSambaMissing, reason);
    EXPECT_EQ(-1, shares.GetShareInfo("tarrowind", reason));
    EXPECT_EQ(kSambaMissing, reason);
    // The folder has to exist: AddShare checks it before it asks testparm, and a missing one would
    // give a different reason.
    tw::test::TempFolder folder("smbshare-none");
    EXPECT_EQ(-1, shares.AddShare(folder.Path(), "tarrowind", "", reason));
    EXPECT_EQ(kSambaMissing, reason);
    EXPECT_EQ(-1, shares.DeleteShare("tarrowind", reason));
    EXPECT_EQ(kSambaMissing, reason);
}

class SambaSharesTest : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so no server is started on a machine
    // that cannot support it.
    void SetUp() override {
        if (!SambaServer::Available()) GTEST_SKIP() << "Samba is not installed";
        if (::geteuid() != 0) GTEST_SKIP() << "changing Samba's registry needs root";
    }

    // Has to run before m_shares or m_server is used. The accounts are added before the server
    // starts, and the settings point at the server's own configuration file instead of the default
    // one.
    void Serve(bool registryShares, const std::string& extraShares = "") {
        m_server = std::make_unique<SambaServer>(registryShares, extraShares);
        ASSERT_TRUE(m_server->AddAccount(kMember));
        ASSERT_TRUE(m_server->AddAccount(kStranger));
        ASSERT_TRUE(m_server->Start()) << tw::test::ReadAll(m_server->Folder() + "/smbd.out");
        SambaSettings settings;
        settings.ConfigFile = m_server->ConfigFile();
        settings.Group = kGroup;
        m_shares = std::make_unique<SambaShares>(settings);
    }

    // A folder the share serves, readable by the accounts.
    std::string Served() {
        // The modes are set explicitly because smbd reads files as the connecting account, not as
        // root: 0755 lets the accounts enter both folders and 0644 lets them read the file.
        const std::string path = m_data.Path() + "/engine";
        std::filesystem::create_directories(path);
        ::chmod(m_data.Path().c_str(), 0755);
        ::chmod(path.c_str(), 0755);
        tw::test::WriteAll(path + "/readme.txt", "engine files");
        ::chmod((path + "/readme.txt").c_str(), 0644);
        return path;
    }

    // Lists the share's top folder as the given login and returns the client's exit code, 0 when
    // it could connect and list. The output stays in m_lastOutput for the assertions and their
    // messages.
    int Connect(const std::string& share, const std::vector<std::string>& login) {
        std::vector<std::string> args{"//127.0.0.1/" + share};
        args.insert(args.end(), login.begin(), login.end());
        args.insert(args.end(), {"-c", "ls"});
        std::string output;
        const int rc = m_server->Client(args, output);
        m_lastOutput = output;
        return rc;
    }
    // The client takes user and password as one argument, joined by "%".
    std::vector<std::string> As(const char* user) const {
        return {"-U", std::string(user) + "%" + SambaServer::kPassword};
    }

    // Members are destroyed in reverse order, so the server goes away before the folder it serves.
    tw::test::TempFolder m_data{"smbshare"};
    std::unique_ptr<SambaServer> m_server;
    std::unique_ptr<SambaShares> m_shares;
    std::string m_lastOutput;
};

TEST_F(SambaSharesTest, CreatedShareIsServedToTheGroupOnlyAndDeletedAgain) {
    Serve(true);
    std::string reason;
    ASSERT_EQ(1, m_shares->RegistrySharesOn(reason)) << reason;
    const std::string folder = Served();
    // Shows that the name is free, so the later 1 can only come from AddShare.
    EXPECT_EQ(0, m_shares->GetShareInfo("tarrowind", reason));
    ASSERT_EQ(0, m_shares->AddShare(folder + "/", "tarrowind", "engine", reason)) << reason;
    EXPECT_EQ(1, m_shares->GetShareInfo("tarrowind", reason));
    std::string path;
    ASSERT_EQ(0, m_shares->GetSharePath("tarrowind", path, reason)) << reason;
    EXPECT_EQ(folder, path) << "the trailing slash is removed";

    EXPECT_TRUE(Lists(m_server->ListShares(kMember), "tarrowind")) << m_server->ListShares(kMember);
    EXPECT_EQ(0, Connect("tarrowind", As(kMember))) << m_lastOutput;
    EXPECT_NE(std::string::npos, m_lastOutput.find("readme.txt")) << m_lastOutput;
    // The stranger has an account and the right password, so access denied, and not a failed
    // logon, shows that "valid users" did the refusing.
    EXPECT_NE(0, Connect("tarrowind", As(kStranger))) << "not in the group: " << m_lastOutput;
    EXPECT_NE(std::string::npos, m_lastOutput.find("NT_STATUS_ACCESS_DENIED")) << m_lastOutput;
    // "-N" sends no password, which makes this an anonymous connection.
    EXPECT_NE(0, Connect("tarrowind", {"-N"})) << "a guest: " << m_lastOutput;

    // The root has a trailing "/" that the stored path lacks; both must still count as the same
    // folder.
    ASSERT_EQ(0, m_shares->DeleteShareOf("tarrowind", folder + "/", reason)) << reason;
    EXPECT_EQ(0, m_shares->GetShareInfo("tarrowind", reason));
    EXPECT_FALSE(Lists(m_server->ListShares(kMember), "tarrowind"));
}

TEST_F(SambaSharesTest, WithoutRegistrySharesNothingIsCreated) {
    Serve(false);
    std::string reason;
    EXPECT_EQ(0, m_shares->RegistrySharesOn(reason));
    EXPECT_EQ(kRegistrySharesOff, reason);
    // Folder, name and group are all acceptable here, so only the registry check can refuse.
    EXPECT_EQ(-1, m_shares->AddShare(Served(), "tarrowind", "", reason));
    EXPECT_EQ(kRegistrySharesOff, reason);
    EXPECT_EQ(0, m_shares->GetShareInfo("tarrowind", reason));
    EXPECT_FALSE(Lists(m_server->ListShares(kMember), "tarrowind"));
}

TEST_F(SambaSharesTest, RefusedRequestsChangeNothing) {
    Serve(true);
    const std::string folder = Served();
    struct Case {
        const char* name;
        std::string path;
        std::string share;
    };
    // Every case is refused before net runs: the first three by the folder check, the others by
    // the name rules.
    const Case cases[] = {
        {"missing folder", folder + "/missing", "tarrowind"},
        {"relative folder", "engine", "tarrowind"},
        {"a file, not a folder", folder + "/readme.txt", "tarrowind"},
        {"Samba's home section", folder, "homes"},
        {"Samba's printer section", folder, "printers"},
        {"a name with a separator", folder, "a;b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_EQ(-1, m_shares->AddShare(c.path, c.share, "", reason));
        // Checked before GetShareInfo, which clears reason and would hide an empty one.
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(0, m_shares->GetShareInfo(c.share, reason));
    }
}

TEST_F(SambaSharesTest, DeletesOnlyARegistryShareOfTheEnginesFolder) {
    tw::test::TempFolder other("smbshare-other");
    ::chmod(other.Path().c_str(), 0755);
    // "fixed" lives in the configuration file and "elsewhere", added below, in the registry; both
    // serve the other folder.
    Serve(true, "[fixed]\n  path = " + other.Path() + "\n");
    const std::string folder = Served();
    std::string reason;
    ASSERT_EQ(0, m_shares->AddShare(other.Path(), "elsewhere", "", reason)) << reason;

    struct Case {
        const char* name;
        const char* share;
    };
    // The first two fail the folder comparison; "absent" fails earlier, when its path is asked
    // for.
    const Case cases[] = {
        {"a registry share of another folder", "elsewhere"},
        {"a share of smb.conf", "fixed"},
        {"a share that does not exist", "absent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(-1, m_shares->DeleteShareOf(c.share, folder, reason));
        EXPECT_FALSE(reason.empty());
    }
    EXPECT_EQ(1, m_shares->GetShareInfo("elsewhere", reason));
    EXPECT_EQ(1, m_shares->GetShareInfo("fixed", reason));
    // The folder matches this time, so the request gets as far as net, which finds no such share
    // in the registry.
    EXPECT_EQ(-1, m_shares->DeleteShareOf("fixed", other.Path(), reason))
        << "a share of smb.conf is not removed even for its own folder";
    EXPECT_EQ(1, m_shares->GetShareInfo("fixed", reason));
}

}  // namespace
