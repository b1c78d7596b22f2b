// The FTP and TFTP checks read their settings from a node: the server split into host and
// port, which text holds what, and how each option character reads.
#include "kernel/checks/FtpCheckSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// Both helpers read the node anew at each call, so a change made to the node between two calls
// shows in the next result.
FtpCheckSettings Ftp(const CTwNode& node) { return FtpCheckSettings::FromNode(node); }
TftpCheckSettings Tftp(const CTwNode& node) { return TftpCheckSettings::FromNode(node); }

TEST(FtpCheckSettingsTest, ReadTheirTexts) {
    CTwNode node = NodeWithNamedTexts();
    // The blanks and the tab are there to be trimmed. The other texts keep their own names as
    // values, so a setting read from the wrong text shows in the failure which text it came from.
    // Both checks take their file from Text8, hence one change serves two rows.
    node.Cfg.Function.Text7.Set("  pub ");
    node.Cfg.Function.Text8.Set(" readme.txt\t");
    const FtpCheckSettings ftp = Ftp(node);
    const TftpCheckSettings tftp = Tftp(node);
    ExpectFields({
        {"FTP user", ftp.User.str(), "text1"},
        {"FTP password", ftp.StoredPassword.str(), "text3"},
        {"FTP folder, trimmed", ftp.Folder.str(), "pub"},
        {"FTP file, trimmed", ftp.File.str(), "readme.txt"},
        {"FTP pattern", ftp.Search.Pattern.str(), "text9"},
        {"TFTP file, trimmed", tftp.File.str(), "readme.txt"},
        {"TFTP pattern", tftp.Search.Pattern.str(), "text9"},
    });
}

TEST(FtpCheckSettingsTest, ServerSplitIntoHostAndPort) {
    const struct {
        const char* name;
        bool tftp;
        const char* address;
        const char* host;
        int32_t port;
    } cases[] = {
        {"FTP, a host alone", false, "files.test", "files.test", kCheckFtpDefaultPort},
        {"FTP, a port, blanks around", false, " files.test:2121 ", "files.test", 2121},
        {"FTP, a pasted URL", false, "FTP://files.test:2121//", "files.test", 2121},
        {"TFTP, a host alone", true, "files.test", "files.test", kCheckTftpDefaultPort},
        {"TFTP, a port", true, "files.test:6969", "files.test", 6969},
        {"TFTP, a pasted URL", true, " tftp://files.test/", "files.test", kCheckTftpDefaultPort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new node for each row, with nothing but the address set.
        CTwNode node;
        node.Cfg.Function.Text5.Set(c.address);
        // Copied into a string because the settings object is a temporary that is gone after this
        // statement.
        const std::string host = c.tftp ? Tftp(node).Host.str() : Ftp(node).Host.str();
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, c.tftp ? Tftp(node).Port : Ftp(node).Port);
    }
}

// The number in a row is the position of the option character, counted from 0. FTP and TFTP share
// positions 2, 4 and 5 for transfer mode, search and wanted result, so moving one of them for a
// single protocol breaks the common layout. Position 5 is read the other way round from the rest:
// a 0 there means that the pattern has to be present.
TEST(FtpCheckSettingsTest, Options) {
    ExpectOptionReadings({
        {"FTP passive", 0, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Ftp(n).Passive; }},
        {"FTP binary", 2, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Ftp(n).Binary; }},
        {"FTP find the file", 3, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Ftp(n).FindFile; }},
        {"FTP search", 4, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Ftp(n).Search.Search; }},
        {"FTP pattern wanted present", 5, OptionReading::IsZero,
         [](const CTwNode& n) { return Ftp(n).Search.WantPresent; }},
        {"TFTP octet", 2, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Tftp(n).Octet; }},
        {"TFTP search", 4, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Tftp(n).Search.Search; }},
        {"TFTP pattern wanted present", 5, OptionReading::IsZero,
         [](const CTwNode& n) { return Tftp(n).Search.WantPresent; }},
    });
}

}  // namespace
