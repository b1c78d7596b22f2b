// The texts the library checks before anything reaches a service manager or a remote shell.
#include "UnitNames.h"

#include <gtest/gtest.h>

namespace {

using namespace kvstwwmi;

TEST(UnitNamesTest, OnlyTheCharactersOfUnitNamesPass) {
    struct Case {
        const char* behaviour;
        std::string name;
        bool valid;
    };
    // The two length cases fix the limit from both sides: 255 characters pass and 256 do not. In
    // the escaped path the C++ literal "\\x2d" is the four characters \x2d, so a backslash has to
    // stay acceptable although the other shell characters are refused.
    const Case cases[] = {
        {"plain service", "nginx", true},
        {"with suffix", "nginx.service", true},
        {"template instance", "getty@tty1.service", true},
        {"escaped path", "systemd-fsck@dev-disk-by\\x2duuid-12.service", true},
        {"blank splits the argument", "nginx reload", false},
        {"command separator", "nginx;reboot", false},
        {"command substitution", "$(reboot)", false},
        {"back quote", "`id`", false},
        {"single quote ends the quoting", "a'b", false},
        {"pipe", "a|b", false},
        {"line break", "a\nb", false},
        {"looks like an option", "-H", false},
        {"empty", "", false},
        {"too long", std::string(256, 'a'), false},
        {"longest", std::string(255, 'a'), true},
    };
    for (const Case& c : cases) {
        // All cases share the one EXPECT below, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(c.valid, IsValidUnitName(c.name));
    }
}

TEST(UnitNamesTest, ANameWithoutUnitSuffixMeansAService) {
    EXPECT_EQ("nginx.service", MangleUnitName("nginx"));
    EXPECT_EQ("nginx.service", MangleUnitName("nginx.service"));
    EXPECT_EQ("cups.socket", MangleUnitName("cups.socket"));
    // A dot alone does not make a suffix: ".js" is no unit type, so ".service" is still added,
    // while ".socket" above is kept.
    EXPECT_EQ("node.js.service", MangleUnitName("node.js"));
}

TEST(UnitNamesTest, RemoteCommandsQuoteTheUnitAsOneArgument) {
    // The "--" ends the options of systemctl, so what follows it is read as a unit name.
    EXPECT_EQ("systemctl restart -- 'nginx.service'", RestartCommand("nginx.service"));
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped quote is
    // added and a new quote is opened: 'it' then \' then 's'.
    EXPECT_EQ("'it'\\''s'", ShellQuote("it's"));
    EXPECT_EQ("'a\\x2db'", ShellQuote("a\\x2db"));
}

TEST(UnitNamesTest, ComputerTextsSplitIntoHostAndPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    // Port 0 in an accepted row means that the text named no port; an explicit ":0" is refused. A
    // bare "::1" is taken whole as an address, and only the brackets let a port follow it. Outer
    // blanks and leading backslashes are dropped, but a blank inside refuses the text.
    const Case cases[] = {
        {"db01", true, "db01", 0},
        {"\\\\db01", true, "db01", 0},
        {" db01.example.org ", true, "db01.example.org", 0},
        {"127.0.0.1:2222", true, "127.0.0.1", 2222},
        {"[::1]:2222", true, "::1", 2222},
        {"::1", true, "::1", 0},
        {"", true, "", 0},
        {"db01:", false, "", 0},
        {"db01:0", false, "", 0},
        {"db01:99999", false, "", 0},
        {"db01:22x", false, "", 0},
        {"-oProxyCommand=x", false, "", 0},
        {"db01;reboot", false, "", 0},
        {"db 01", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host;
        // No row expects -1, so a success that leaves the port unset fails the check.
        int port = -1;
        ASSERT_EQ(c.ok, SplitComputer(c.text, host, port));
        // A refused text promises nothing about host and port, so those columns are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
    }
}

TEST(UnitNamesTest, ThisComputerIsKnownByItsNamesAndLoopback) {
    struct Case {
        const char* host;
        bool local;
    };
    const Case cases[] = {
        {"", true},
        {".", true},
        {"LOCALHOST", true},
        {"127.0.0.1", true},
        {"127.1.2.3", true},
        {"::1", true},
        {"web01", true},
        {"WEB01.example.org", true},
        {"web02", false},
        {"10.0.0.1", false},
        {"web01.other.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(c.local, IsLocalComputer(c.host, "web01.example.org"));
    }
    // The other way round, a full name matches an own name that is known only in its short form.
    EXPECT_TRUE(IsLocalComputer("web01.example.org", "web01"));
}

TEST(UnitNamesTest, TheRemoteUnitListGivesNamesAndDescriptions) {
    const std::string output =
        "nginx.service         loaded active   running A high performance web server\r\n"
        "postgresql@15-main.service loaded inactive dead PostgreSQL Cluster 15-main\n"
        "ghost.service         not-found inactive dead ghost.service\n"
        "cups.socket           loaded active   running CUPS Scheduler\n"
        "garbage\n"
        "\n"
        "bare.service loaded active running\n";
    const std::vector<UnitEntry> units = ParseListUnits(output);
    // Seven lines give four units: the socket, the single word and the empty line are dropped,
    // while the not-found service stays. The assertion also protects the indexing below.
    ASSERT_EQ(4u, units.size());
    EXPECT_EQ("nginx.service", units[0].Name);
    EXPECT_EQ("A high performance web server", units[0].Description);
    EXPECT_EQ("postgresql@15-main.service", units[1].Name);
    EXPECT_EQ("PostgreSQL Cluster 15-main", units[1].Description);
    EXPECT_EQ("ghost.service", units[2].Name);
    EXPECT_EQ("bare.service", units[3].Name);
    EXPECT_EQ("", units[3].Description);
}

}  // namespace
