// The mail round trip reads its settings from a node: the SMTP server it sends through, the
// "||" fields of address, mailbox and times with their defaults, and its options.
#include "kernel/checks/MailRoundRobinCheckSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/checks/MailServerCheckSettings.h"
#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// Each test fills a node, has FromNode turn it into settings and compares the result with expected
// values, mostly through helpers that take tables of named rows. This wrapper is the one way into
// the parser, so the field checks and the lambdas in the tables exercise the same call. Every call
// parses the node again, so its texts have to be set before it is passed in.
MailRoundRobinCheckSettings RoundTrip(const CTwNode& node) {
    return MailRoundRobinCheckSettings::FromNode(node);
}

TEST(MailRoundRobinCheckSettingsTest, ReadsItsFields) {
    // The texts start out holding their own names, such as "text5", so a setting read from the
    // wrong text shows up as that name in the comparison.
    CTwNode node = NodeWithNamedTexts();
    CTwNodeCfgFunction& f = node.Cfg.Function;
    f.Text6.Set("2");
    f.Text7.Set(" probe@mail.test || Round trip ");
    // The server and the account lose the blanks around them, but the password keeps both of its
    // own, so " secret " stays eight characters long.
    f.Text8.Set(" pop.mail.test || probe || secret ");
    f.Text9.Set("2||5||20");
    // Nine pieces fill the nine own-server fields. The three flags among them are given as x, 1
    // and 1 and all read as 1, so a flag can be set by something other than the digit 1.
    f.Text10.Set("smtp.mail.test||2525||sender||scrambled||x||1||from@mail.test||Sender||1");
    f.Text11.Set("1110");
    const MailRoundRobinCheckSettings trip = RoundTrip(node);
    using std::to_string;
    ExpectFields({
        {"to", trip.To.str(), "probe@mail.test"},
        {"subject prefix", trip.SubjectPrefix.str(), "Round trip"},
        {"POP3 server", trip.Pop3Server.str(), "pop.mail.test"},
        {"account", trip.Account.str(), "probe"},
        {"POP3 password, blanks kept", trip.Pop3Password.str(), " secret "},
        {"POP3 port", to_string(trip.Pop3Port), "1110"},
        {"poll minutes", to_string(trip.PollMinutes), "2"},
        {"time-out minutes", to_string(trip.TimeoutMinutes), "5"},
        {"newest", to_string(trip.Newest), "20"},
        {"own server", trip.OwnServer.Server.str(), "smtp.mail.test"},
        {"own port", to_string(trip.OwnServer.Port), "2525"},
        {"own login", trip.OwnServer.Login.str(), "sender"},
        {"own password", trip.OwnServer.Password.str(), "scrambled"},
        {"own authentication", to_string(trip.OwnServer.Authenticate), "1"},
        {"own sender address", trip.OwnServer.SenderAddress.str(), "from@mail.test"},
        {"own sender name", trip.OwnServer.SenderName.str(), "Sender"},
        {"own security", to_string(trip.OwnServer.Secure), "1"},
        {"own enabled", to_string(trip.OwnServer.Enabled), "1"},
    });
}

TEST(MailRoundRobinCheckSettingsTest, SmtpServerOfTheFirstOption) {
    // A missing first character counts as 0 and gives Primary. Own is the fallback as well as the
    // choice for 2, as the x row shows.
    ExpectOfOptions<MailSmtpServerChoice>({{"", MailSmtpServerChoice::Primary},
                                           {"0", MailSmtpServerChoice::Primary},
                                           {"1", MailSmtpServerChoice::Secondary},
                                           {"2", MailSmtpServerChoice::Own},
                                           {"x", MailSmtpServerChoice::Own}},
                                          [](const CTwNode& n) { return RoundTrip(n).SmtpServer; });
}

TEST(MailRoundRobinCheckSettingsTest, NumbersBelowOneAreTheDefaults) {
    using F = CTwNodeCfgFunction;
    const auto poll = [](const CTwNode& n) { return RoundTrip(n).PollMinutes; };
    const auto timeout = [](const CTwNode& n) { return RoundTrip(n).TimeoutMinutes; };
    const auto newest = [](const CTwNode& n) { return RoundTrip(n).Newest; };
    const auto port = [](const CTwNode& n) { return RoundTrip(n).Pop3Port; };
    // A row is judged by one field only. In "1||1||-3" the first two numbers are valid and just
    // the -3 gives way to its default, while an empty text leaves the time-out without a piece and
    // ends in the default too.
    ExpectNumbers({
        {"poll minutes", &F::Text9, "0||0||0", poll, kCheckMailDefaultPollMinutes},
        {"time-out minutes", &F::Text9, "", timeout, kCheckMailDefaultTimeoutMinutes},
        {"newest", &F::Text9, "1||1||-3", newest, kCheckMailDefaultNewest},
        // "text6" holds an 'x' at the security option.
        {"POP3 port, none, secure", &F::Text11, "", port, kMailPop3sPort},
    });
}

TEST(MailRoundRobinCheckSettingsTest, Options) {
    // The number in a row is the option's position, counted from 0. Position 0 already holds the
    // SMTP server choice, so these flags start at 1.
    ExpectOptionReadings({
        {"delete own test e-mails", 1, OptionReading::SetUnlessZero,
         [](const CTwNode& n) { return RoundTrip(n).DeleteOwn; }},
        {"POP3 secure", 2, OptionReading::SetUnlessZero,
         [](const CTwNode& n) { return RoundTrip(n).Pop3Secure; }},
        {"newest only", 3, OptionReading::SetUnlessZero,
         [](const CTwNode& n) { return RoundTrip(n).NewestOnly; }},
    });
}

}  // namespace
