// The FTP and TFTP checks through the thread and the real objects against pyftpdlib, vsftpd
// (passive and active, LIST only) and tftpd-hpa on loopback: log-on, folders, files,
// wildcards, downloads and their text search, and no download left behind.
#include "kernel/checks/WThreadCheckFtp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config/TwCfg.h"
#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcRegistry.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "tests/support/Certificate.h"
#include "tests/support/DnsmasqTftpServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/FtpServers.h"
#include "tests/support/TempFolder.h"
#include "toolkits/all/RealToolkitFactory.h"

namespace {

using checktest::CheckThreadTest;
using checktest::MakeCheck;
using tw::test::TempFolder;

namespace fs = std::filesystem;

// Each test starts a real server on files made for it, starts the check thread, and sends a table
// of checks through it one by one. A row becomes the texts of a node, the thread runs the check,
// and the returned state and explanation are compared with the row. After each check the engine's
// folder for downloads has to be empty again. Tests skip themselves when their server is missing
// or cannot run, which is why the thread is started by StartFtp and not in the set-up.
std::string Description(int32_t code) {
    CKvcString text;
    KvcDescribeError(code, text);
    return text.str();
}

// The rows fill these fields by position, so their order may not change without changing the
// tables. The password has a default and comes last so that only the bad log-ons need to name one.
struct Transfer {
    std::string server;   // Text5
    // One character per option, counted from 0, as the rows use them: 0 passive instead of active,
    // 2 binary instead of text mode, 3 look for a file or folder, 4 download and search, 5 the
    // text must be absent. "1011110" is a passive binary download whose text must not be there.
    std::string options;  // Text6
    std::string folder;   // Text7
    std::string name;     // Text8
    std::string text;     // Text9
    std::string password = "Secret123";
};

// In these tables 1 is a check that found what it wanted, 2 one that did not or could not reach
// it, and 8 one whose target cannot be searched, such as a folder or a binary file.
struct Expected {
    int32_t state;
    std::string explanation;
};

struct Case {
    const char* name;
    Transfer transfer;
    Expected expected;
};

class FtpCheckTest : public CheckThreadTest {
protected:
    // The base set-up runs first, then the engine root is made and written to the registry, all
    // before a test starts the thread that puts its downloads below that root.
    void SetUp() override {
        CheckThreadTest::SetUp();
        ASSERT_FALSE(m_work.Path().empty());
        // The engine's root, whose Sys/tmp takes the downloads.
        fs::create_directories(m_work / "root/Sys/tmp");
        KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, 1);
        KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                          (m_work / "root/").c_str(), 1);
        // The served files.
        const std::string home = m_work / "files";
        fs::create_directories(home + "/pub/inner");
        tw::test::WriteAll(home + "/readme.txt", "first line\nhello ftp world\n");
        tw::test::WriteAll(home + "/pub/Report.TXT", "status: green\r\n");
        // The length is given because it reaches one past the 16 characters written here: the file
        // also ends in a zero byte, besides opening with two bytes that are not text.
        tw::test::WriteAll(home + "/binary.bin", std::string("\xff\xfe data pattern\n", 17));
        tw::test::WriteAll(home + "/empty.txt", "");
        // The servers may read under another account, so the rights are set outright instead of
        // being left to the umask. Folders need the execute bit to be entered.
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
        }
    }
    // A skipped test never built the thread, so there may be nothing to stop.
    void TearDown() override {
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
    }

    // The thread is built here and given its factory before it starts, so that its first check
    // already uses the real objects.
    void StartFtp() {
        m_thread.emplace(0, "CWThreadCheckFtp000");
        m_thread->SetToolkitFactory(&m_factory);
        StartThread(*m_thread);
    }

    void Expect(int32_t type, const std::string& user, const Transfer& t, const Expected& e) {
        CTwNode node = MakeCheck(34, type);
        CTwNodeCfgFunction& f = node.Cfg.Function;
        f.Text5.Set(t.server.c_str());
        f.Text6.Set(t.options.c_str());
        f.Text7.Set(t.folder.c_str());
        f.Text8.Set(t.name.c_str());
        f.Text9.Set(t.text.c_str());
        f.Text1.Set(user.c_str());
        // The node carries passwords in scrambled form, and the check has to turn them back before
        // it logs on.
        f.Text3.Set(TwScramblePassword(t.password).c_str());
        std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
        // A null result ends only this call; ExpectAll goes on with the next row.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(e.state, result->Srvc.Result.Result);
        EXPECT_EQ(e.explanation, result->Srvc.Result.Explanation.str());
        // This is checked for failed and unsearchable files as well, since each way out of a
        // download has to remove its file.
        EXPECT_TRUE(fs::is_empty(m_work / "root/Sys/tmp")) << "a download was left behind";
    }

    template <size_t N>
    void ExpectAll(int32_t type, const std::string& user, const Case (&cases)[N]) {
        // The array is taken by reference, so its length comes from the table and rows can be
        // added freely. The trace puts the row's name into a failure message.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Expect(type, user, c.transfer, c.expected);
        }
    }

    // The folder is declared first and so removed last, after the thread that writes to it and the
    // factory that the thread uses are gone.
    TempFolder m_work{"ftpcheck"};
    RealToolkitFactory m_factory;
    std::optional<CWThreadCheckFtp> m_thread;
};

TEST_F(FtpCheckTest, PyftpdlibLogOnFoldersFilesAndSearches) {
    tw::test::PyFtpServer server(m_work, m_work / "files", "ftptest", "Secret123");
    if (server.Port() == 0) GTEST_SKIP() << tw::test::MissingPeer("pyftpdlib");
    StartFtp();
    const std::string at = "127.0.0.1:" + std::to_string(server.Port());
    // No server listens on this port, so the row that uses it tests the connection failure and not
    // a log-on.
    const std::string closed = "127.0.0.1:" + std::to_string(tw::test::FreeLoopbackPort());
    // A pasted address loses its blanks, its scheme in either case and its closing slash. Names
    // fall back to a caseless match, so "report.txt" finds Report.TXT, and the text search ignores
    // case too. With the option for an absent text the explanation stays the same and only the
    // state turns: "green" found gives 1 normally and 2 here. An empty file is searched and simply
    // has no match, while a folder or a binary file gives 8.
    const Case cases[] = {
        {"log-on only", {at, "1000000", "", "", ""}, {1, kCheckFtpTextLoggedOn}},
        {"address pasted as a URL",
         {" FTP://" + at + "/ ", "1011100", "", "readme.txt", "hello"},
         {1, kCheckFtpTextMatched}},
        {"bad password", {at, "1000000", "", "", "", "wrong"}, {2, Description(22482)}},
        {"nothing listens", {closed, "1000000", "", "", ""}, {2, Description(22480)}},
        {"missing folder", {at, "1001000", "nofolder", "x", ""}, {2, Description(22484)}},
        {"missing file", {at, "1001000", "", "nothing.txt", ""}, {2, Description(22510)}},
        {"file, caseless after exact",
         {at, "1001000", "pub", "report.txt", ""},
         {1, kCheckFtpTextFileFound}},
        {"folder", {at, "1001000", "", "pub", ""}, {1, kCheckFtpTextFolderFound}},
        {"folder inside an absolute folder",
         {at, "1001000", "/pub", "inner", ""},
         {1, kCheckFtpTextFolderFound}},
        {"folder with a download", {at, "1001100", "", "pub", "x"}, {8, kCheckFtpTextIsFolder}},
        {"text present", {at, "1011100", "pub", "Report.TXT", "GREEN"}, {1, kCheckFtpTextMatched}},
        {"text present in ASCII",
         {at, "1001100", "pub", "Report.TXT", "green"},
         {1, kCheckFtpTextMatched}},
        {"text must be absent but is there",
         {at, "1011110", "pub", "Report.TXT", "green"},
         {2, kCheckFtpTextMatched}},
        {"text absent", {at, "1011100", "pub", "Report.TXT", "red"}, {2, kCheckFtpTextNotMatched}},
        {"text must be absent and is",
         {at, "1011110", "pub", "Report.TXT", "red"},
         {1, kCheckFtpTextNotMatched}},
        {"binary file", {at, "1011100", "", "binary.bin", "data"}, {8, kCheckFtpTextBinary}},
        {"empty file", {at, "1011100", "", "empty.txt", "x"}, {2, kCheckFtpTextNotMatched}},
        {"wildcards", {at, "1011100", "", "read*.t?t", "hello"}, {1, kCheckFtpTextMatched}},
        {"active", {at, "0011100", "", "readme.txt", "hello"}, {1, kCheckFtpTextMatched}},
    };
    ExpectAll(TW_CHECK_FTP, "ftptest", cases);
}

TEST_F(FtpCheckTest, VsftpdPassiveAndActiveWithList) {
    if (access("/usr/sbin/vsftpd", X_OK) != 0) GTEST_SKIP() << tw::test::MissingPeer("vsftpd");
    // The server helper sets up a system account for the log-on, which only root can do.
    if (geteuid() != 0) GTEST_SKIP() << "vsftpd needs root for its account";
    tw::test::VsFtpServer server(m_work, m_work / "files", "Secret123");
    if (server.Port() == 0) GTEST_SKIP() << tw::test::MissingPeer("vsftpd did not start");
    StartFtp();
    const std::string at = "127.0.0.1:" + std::to_string(server.Port());
    // The rows repeat log-on, folder and file search in both transfer modes, because this server
    // describes its files through LIST alone and the names have to be picked out of those lines.
    const Case cases[] = {
        {"log-on only", {at, "1000000", "", "", ""}, {1, kCheckFtpTextLoggedOn}},
        {"bad password", {at, "1000000", "", "", "", "wrong"}, {2, Description(22482)}},
        {"folder passive", {at, "1001000", "", "pub", ""}, {1, kCheckFtpTextFolderFound}},
        {"file passive", {at, "1011100", "pub", "*.TXT", "green"}, {1, kCheckFtpTextMatched}},
        {"file active", {at, "0011100", "pub", "report.txt", "green"}, {1, kCheckFtpTextMatched}},
        {"folder active", {at, "0001000", "pub", "inner", ""}, {1, kCheckFtpTextFolderFound}},
    };
    // The account belongs to the server helper, so its name is asked for there instead of being
    // written here.
    ExpectAll(TW_CHECK_FTP, server.User(), cases);
}

// vsftpd set up otherwise: a greeting of several lines, TLS offered (AUTH TLS) but not asked
// for, the session locked in its home, owners hidden in listings; names with spaces, a
// symbolic link, passive and active, and the failures of a log-on and of a search.
TEST_F(FtpCheckTest, VsftpdChrootedWithTlsOfferedAndALongGreeting) {
    if (access("/usr/sbin/vsftpd", X_OK) != 0) GTEST_SKIP() << tw::test::MissingPeer("vsftpd");
    if (geteuid() != 0) GTEST_SKIP() << "vsftpd needs root for its account";
    tw::test::Certificate cert;
    ASSERT_TRUE(tw::test::MakeCertificate(m_work.Path(), "vsftpd", "IP:127.0.0.1", cert));
    const std::string home = m_work / "files";
    // This file is made after the set-up has gone through the rights of the served files, so it
    // needs its own permissions call below.
    tw::test::WriteAll(home + "/pub/weekly report.txt", "line one\nstatus: amber\n");
    // The target is relative, so it still resolves once the session is locked in its home; an
    // absolute path would be looked up below the new root.
    fs::create_symlink("readme.txt", home + "/latest.txt");
    fs::permissions(home + "/pub/weekly report.txt", fs::perms(0644));
    // A greeting of several lines has to be read to its last line, or the rest would be taken for
    // the answer to the first command.
    tw::test::WriteAll(m_work / "banner.txt", "Welcome\nto a test server\nof several lines\n");
    // TLS is offered, but both force options are off, so a plain log-on and plain data connections
    // are still accepted. Without the last option a refused password would be answered only after
    // a pause.
    tw::test::VsFtpServer server(
        m_work, home, "Secret123",
        "banner_file=" + (m_work / "banner.txt") +
            "\nchroot_local_user=YES\nhide_ids=YES\nssl_enable=YES\n"
            "rsa_cert_file=" +
            cert.Cert + "\nrsa_private_key_file=" + cert.Key +
            "\nforce_local_logins_ssl=NO\nforce_local_data_ssl=NO\ndelay_failed_login=0\n");
    if (server.Port() == 0) GTEST_SKIP() << tw::test::MissingPeer("vsftpd did not start");
    StartFtp();
    const std::string at = "127.0.0.1:" + std::to_string(server.Port());
    // The rows with a space need the whole rest of the listing line as the name, not just its last
    // word. A LIST line can show a symbolic link with an arrow and its target, while the check has
    // to find it as "latest.txt". An absolute "/pub" is the folder inside the locked home.
    const Case cases[] = {
        {"log-on only", {at, "1000000", "", "", ""}, {1, kCheckFtpTextLoggedOn}},
        {"bad password", {at, "1000000", "", "", "", "wrong"}, {2, Description(22482)}},
        {"missing folder", {at, "1001000", "nofolder", "x", ""}, {2, Description(22484)}},
        {"missing file", {at, "1001000", "pub", "nothing.txt", ""}, {2, Description(22510)}},
        {"absolute folder inside the locked home",
         {at, "1001000", "/pub", "inner", ""},
         {1, kCheckFtpTextFolderFound}},
        {"a name with a space",
         {at, "1011100", "pub", "weekly report.txt", "AMBER"},
         {1, kCheckFtpTextMatched}},
        {"a name with a space, by wildcard, active",
         {at, "0001100", "pub", "weekly*", "amber"},
         {1, kCheckFtpTextMatched}},
        {"a symbolic link", {at, "1011100", "", "latest.txt", "hello"}, {1, kCheckFtpTextMatched}},
        {"text not there",
         {at, "1011100", "", "readme.txt", "purple"},
         {2, kCheckFtpTextNotMatched}},
        {"binary active", {at, "0011100", "", "binary.bin", "data"}, {8, kCheckFtpTextBinary}},
    };
    ExpectAll(TW_CHECK_FTP, server.User(), cases);
}

TEST_F(FtpCheckTest, TftpPresentMissingAndSearched) {
    if (access("/usr/sbin/in.tftpd", X_OK) != 0) GTEST_SKIP() << tw::test::MissingPeer("tftpd-hpa");
    const std::string root = m_work / "tftp";
    fs::create_directories(root);
    tw::test::WriteAll(root + "/boot.txt", "first\nhello tftp\n");
    // Six bytes take the first byte, which is not text, and " data", and leave out the line end.
    // The word searched for is in the file, so the binary row gets 8 because of the content and
    // not for a missing word.
    tw::test::WriteAll(root + "/binary.bin", std::string("\xff data\n", 6));
    fs::permissions(root + "/boot.txt", fs::perms(0644));
    fs::permissions(root + "/binary.bin", fs::perms(0644));
    // Not readable for tftpd-hpa's account: it answers with an error packet of its own.
    tw::test::WriteAll(root + "/private.txt", "secret\n");
    fs::permissions(root + "/private.txt", fs::perms(0600));
    tw::test::TftpServer server(m_work, root);
    if (server.Port() == 0) GTEST_SKIP() << tw::test::MissingPeer("in.tftpd did not start");
    StartFtp();
    const std::string at = "127.0.0.1:" + std::to_string(server.Port());
    // Position 2 chooses octet or netascii here, and positions 4 and 5 keep their meaning from the
    // FTP rows. With no search asked for, a file that can be fetched is reported as existing.
    const Case cases[] = {
        {"present", {at, "0000000", "", "boot.txt", ""}, {1, kCheckTftpTextExists}},
        {"address pasted as a URL",
         {"TFTP://" + at + "/", "0010100", "", "boot.txt", "hello"},
         {1, kCheckFtpTextMatched}},
        // TFTP's own words, not the FTP texts of the codes behind them.
        {"missing",
         {at, "0000000", "", "nothing.txt", ""},
         {2, "TFTP: file not found on TFTP server"}},
        {"not readable",
         {at, "0000000", "", "private.txt", ""},
         {2, "TFTP: request refused by TFTP server"}},
        {"octet search", {at, "0010100", "", "boot.txt", "HELLO"}, {1, kCheckFtpTextMatched}},
        {"netascii search", {at, "0000100", "", "boot.txt", "tftp"}, {1, kCheckFtpTextMatched}},
        {"text must be absent",
         {at, "0010110", "", "boot.txt", "hello"},
         {2, kCheckFtpTextMatched}},
        {"binary", {at, "0010100", "", "binary.bin", "data"}, {8, kCheckFtpTextBinary}},
    };
    // TFTP has no log-on, so the user is empty; the default password is still stored in the node
    // and must not matter.
    ExpectAll(TW_CHECK_TFTP, "", cases);
}

// dnsmasq's TFTP server, another implementation than tftpd-hpa: the same results for a file
// there, missing, outside the served folder, searched in both modes and binary.
TEST_F(FtpCheckTest, TftpAgainstDnsmasq) {
    if (access(tw::test::kDnsmasqProgram, X_OK) != 0) {
        GTEST_SKIP() << tw::test::MissingPeer("dnsmasq");
    }
    if (geteuid() != 0) GTEST_SKIP() << "dnsmasq's TFTP port 69 needs root";
    const std::string root = m_work / "tftp";
    fs::create_directories(root + "/boot");
    tw::test::WriteAll(root + "/boot.txt", "first\nhello tftp\n");
    tw::test::WriteAll(root + "/boot/inner.cfg", "menu: status green\n");
    tw::test::WriteAll(root + "/binary.bin", std::string("\xff data\n", 6));
    // The file lies one level above the served folder, so "../outside.txt" names something that
    // exists. The row therefore tests that the server keeps to its folder, not just a missing
    // name.
    tw::test::WriteAll(m_work / "outside.txt", "outside the served folder\n");
    // Many blocks; and exactly two, which the server ends with an empty one.
    tw::test::WriteAll(root + "/large.txt", std::string(200000, 'x') + "\nlast line\n");
    // 1023 characters and the line end are 1024 bytes, two full blocks. A transfer ends with a
    // block shorter than 512 bytes, so the client has to wait for the empty third one.
    tw::test::WriteAll(root + "/blocks.txt", std::string(1023, 'y') + "\n");
    tw::test::DnsmasqTftpServer server(m_work, root);
    if (server.Address().empty()) GTEST_SKIP() << tw::test::MissingPeer(server.Why());
    StartFtp();
    const std::string at = server.Address();
    // The address carries no port here, so the standard one is used. A path below the folder can
    // be part of the name, as in "boot/inner.cfg", since the folder text stays empty.
    const Case cases[] = {
        {"present", {at, "0000000", "", "boot.txt", ""}, {1, kCheckTftpTextExists}},
        {"address pasted as a URL",
         {"tftp://" + at, "0000000", "", "boot.txt", ""},
         {1, kCheckTftpTextExists}},
        {"port 0 is 69", {at + ":0", "0000000", "", "boot.txt", ""}, {1, kCheckTftpTextExists}},
        {"missing",
         {at, "0000000", "", "nothing.txt", ""},
         {2, "TFTP: file not found on TFTP server"}},
        {"outside the folder",
         {at, "0000000", "", "../outside.txt", ""},
         {2, "TFTP: file not found on TFTP server"}},
        {"in a subfolder",
         {at, "0010100", "", "boot/inner.cfg", "GREEN"},
         {1, kCheckFtpTextMatched}},
        {"octet search", {at, "0010100", "", "boot.txt", "HELLO"}, {1, kCheckFtpTextMatched}},
        {"netascii search", {at, "0000100", "", "boot.txt", "tftp"}, {1, kCheckFtpTextMatched}},
        {"text not there", {at, "0010100", "", "boot.txt", "red"}, {2, kCheckFtpTextNotMatched}},
        {"text must be absent",
         {at, "0010110", "", "boot.txt", "hello"},
         {2, kCheckFtpTextMatched}},
        {"binary", {at, "0010100", "", "binary.bin", "data"}, {8, kCheckFtpTextBinary}},
        {"many blocks", {at, "0010100", "", "large.txt", "LAST"}, {1, kCheckFtpTextMatched}},
        {"a whole number of blocks",
         {at, "0000100", "", "blocks.txt", "yyy"},
         {1, kCheckFtpTextMatched}},
    };
    ExpectAll(TW_CHECK_TFTP, "", cases);
}

TEST_F(FtpCheckTest, OtherTypesAreNotHandled) {
    StartFtp();
    // The node starts as a regular FTP check and only its type is changed afterwards, so nothing
    // but the type can be the reason for leaving it alone.
    CTwNode node = MakeCheck(1, TW_CHECK_FTP);
    // The thread takes types 34 and 270 only: another type comes back as it went.
    node.Cfg.Function.Type = TW_CHECK_HTTP;
    std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
    // The node has to come back even though no check ran; a thread that kept it would leave its
    // sender waiting.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(0, result->Srvc.Result.Result);
}

}  // namespace
