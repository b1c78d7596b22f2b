// The SSH script and SFTP checks read their settings from a node: the log-on they hand their
// runner, each type's own texts and time-out, and how each option character reads.
#include "kernel/checks/SshCheckSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// The tests build a node with known texts, turn it into SSH or SFTP settings through the two short
// helpers below, and compare each setting with the node text it must come from. The tables are run
// by the shared ExpectFields, ExpectNumbers and ExpectOptionReadings, so a new setting needs a new
// row rather than new code.
SshCheckSettings Ssh(const CTwNode& node) { return SshCheckSettings::FromNode(node); }
SftpCheckSettings Sftp(const CTwNode& node) { return SftpCheckSettings::FromNode(node); }

TEST(SshCheckSettingsTest, ReadTheirTexts) {
    // Each text of this node spells its own field, so a setting read from the wrong one shows up
    // in the comparison: a host that took Text6 would read "text6" instead of "text5".
    const CTwNode node = NodeWithNamedTexts();
    const SshCheckSettings ssh = Ssh(node);
    const SftpCheckSettings sftp = Sftp(node);
    ExpectFields({
        {"SSH host", ssh.Host.str(), "text5"},
        {"SSH user", ssh.User.str(), "text1"},
        {"SSH password", ssh.StoredPassword.str(), "text3"},
        {"SSH key file", ssh.KeyFile.str(), "text8"},
        {"SSH script", ssh.Script.str(), "text9"},
        {"SSH result options", ssh.ResultOptions.str(), "text6"},
        {"SFTP host", sftp.Host.str(), "text5"},
        {"SFTP user", sftp.User.str(), "text1"},
        {"SFTP password", sftp.StoredPassword.str(), "text3"},
        {"SFTP key file", sftp.KeyFile.str(), "text8"},
        {"SFTP remote file", sftp.RemoteFile.str(), "text10"},
        {"SFTP pattern", sftp.Pattern.str(), "text11"},
    });
}

TEST(SshCheckSettingsTest, ReadTheirNumbers) {
    using F = CTwNodeCfgFunction;
    // The time-outs sit in different texts: Text10 for SSH, but Text9 for SFTP, whose Text10 is
    // the remote file. An empty time-out reads as 0.
    ExpectNumbers({
        {"SSH port", &F::Text7, "2222", [](const CTwNode& n) { return Ssh(n).Port; }, 2222},
        {"SSH time-out", &F::Text10, "5000", [](const CTwNode& n) { return Ssh(n).Timeout; }, 5000},
        {"SSH time-out, none", &F::Text10, "", [](const CTwNode& n) { return Ssh(n).Timeout; }, 0},
        {"SFTP port", &F::Text7, "2200", [](const CTwNode& n) { return Sftp(n).Port; }, 2200},
        {"SFTP time-out", &F::Text9, "7000", [](const CTwNode& n) { return Sftp(n).Timeout; },
         7000},
    });
}

TEST(SshCheckSettingsTest, Options) {
    // The number is the position of the character in the options. The last row reads the other way
    // round: '0' at position 4 means that the pattern is wanted present.
    ExpectOptionReadings({
        {"SSH key file", 0, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Ssh(n).UseKeyFile; }},
        {"SSH accept the host key", 1, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Ssh(n).AcceptHostKey; }},
        {"SFTP key file", 0, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Sftp(n).UseKeyFile; }},
        {"SFTP accept the host key", 1, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Sftp(n).AcceptHostKey; }},
        {"SFTP download", 2, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Sftp(n).Download; }},
        {"SFTP search", 3, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Sftp(n).Search; }},
        {"SFTP pattern wanted present", 4, OptionReading::IsZero,
         [](const CTwNode& n) { return Sftp(n).WantPresent; }},
    });
}

}  // namespace
