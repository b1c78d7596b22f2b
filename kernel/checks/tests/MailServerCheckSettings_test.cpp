// The SMTP and POP3 checks read their settings from a node: which text holds what, the ports
// for the session's security, the log-on flag and how each option character reads.
#include "kernel/checks/MailServerCheckSettings.h"

#include <gtest/gtest.h>

#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// Both parsers are run on the same nodes, because the SMTP and POP3 settings share the texts for
// server, account, password, options and port. These two wrappers parse afresh at each call, so a
// test can change a node and read it again. Field tables, a port table and option tables then
// compare the outcome.
SmtpCheckSettings Smtp(const CTwNode& node) { return SmtpCheckSettings::FromNode(node); }
Pop3CheckSettings Pop3(const CTwNode& node) { return Pop3CheckSettings::FromNode(node); }

TEST(MailServerCheckSettingsTest, ReadTheirTexts) {
    const CTwNode node = NodeWithNamedTexts();
    ExpectFields({
        {"SMTP server", Smtp(node).Server.str(), "text5"},
        {"SMTP account", Smtp(node).Account.str(), "text1"},
        {"SMTP password", Smtp(node).StoredPassword.str(), "text3"},
        {"SMTP expected response", Smtp(node).Expected.str(), "text9"},
        {"POP3 server", Pop3(node).Server.str(), "text5"},
        {"POP3 account", Pop3(node).Account.str(), "text1"},
        {"POP3 password", Pop3(node).StoredPassword.str(), "text3"},
    });
}

TEST(MailServerCheckSettingsTest, PortsForTheSessionsSecurity) {
    // The third option character selects the default port, and the port text overrides it only
    // when it holds a usable number. "65536" is one above the highest TCP port, so with "000" it
    // falls back to the plain defaults, while " 2525 " is trimmed and wins even though "001" asks
    // for security.
    const struct {
        const char* name;
        const char* options;
        const char* port;
        int32_t smtp;
        int32_t pop3;
    } cases[] = {
        {"plain default", "000", "", kMailSmtpPort, kMailPop3Port},
        {"secure default", "001", "", kMailSmtpsPort, kMailPop3sPort},
        {"secure by any character but '0'", "00x", "not a port", kMailSmtpsPort, kMailPop3sPort},
        {"out of range", "000", "65536", kMailSmtpPort, kMailPop3Port},
        {"configured, blanks around", "001", " 2525 ", 2525, 2525},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new node for each row keeps the texts of one case from leaking into the next.
        CTwNode node;
        node.Cfg.Function.Text6.Set(c.options);
        node.Cfg.Function.Text7.Set(c.port);
        EXPECT_EQ(c.smtp, Smtp(node).Port);
        EXPECT_EQ(c.pop3, Pop3(node).Port);
    }
}

TEST(MailServerCheckSettingsTest, SmtpLogOnByItsFlag) {
    CTwNode node;
    // A node left at its defaults does not log on; setting Number3 to 1 and parsing again turns it
    // on.
    EXPECT_FALSE(Smtp(node).LogOn);
    node.Cfg.Function.Number3 = 1;
    EXPECT_TRUE(Smtp(node).LogOn);
}

TEST(MailServerCheckSettingsTest, Options) {
    ExpectOptionReadings({
        {"SMTP secure", 2, OptionReading::SetUnlessZero,
         [](const CTwNode& n) { return Smtp(n).Secure; }},
        {"SMTP match the response", 3, OptionReading::SetUnlessZero,
         [](const CTwNode& n) { return Smtp(n).MatchResponse; }},
        {"POP3 secure", 2, OptionReading::SetUnlessZero,
         [](const CTwNode& n) { return Pop3(n).Secure; }},
    });
}

}  // namespace
