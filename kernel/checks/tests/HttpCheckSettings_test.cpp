// The web site check reads its settings from a node: which text holds what, the log-on flags,
// the time limit and how each option character reads.
#include "kernel/checks/HttpCheckSettings.h"

#include <gtest/gtest.h>

#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// The web log-on uses texts 1 and 3 and the proxy log-on texts 2 and 4. As each text holds its own
// name, an account swapped with a password, or a web field with a proxy field, shows at once.
TEST(HttpCheckSettingsTest, ReadItsTexts) {
    const HttpSiteCheckSettings site = HttpSiteCheckSettings::FromNode(NodeWithNamedTexts());
    ExpectFields({
        {"address", site.Address.str(), "text5"},
        {"path", site.Path.str(), "text8"},
        {"proxy server", site.ProxyServer.str(), "text10"},
        {"proxy account", site.ProxyAccount.str(), "text2"},
        {"proxy password", site.ProxyStoredPassword.str(), "text4"},
        {"web account", site.WebAccount.str(), "text1"},
        {"web password", site.WebStoredPassword.str(), "text3"},
        {"pattern", site.Pattern.str(), "text9"},
    });
}

TEST(HttpCheckSettingsTest, ReadItsNumbers) {
    using F = CTwNodeCfgFunction;
    // Shared by both rows below; a row names the text to fill, its content, this reader and the
    // number wanted. An empty text has to give 0 and not a default.
    const auto maxSeconds = [](const CTwNode& n) {
        return HttpSiteCheckSettings::FromNode(n).MaxSeconds;
    };
    ExpectNumbers({
        {"time limit", &F::Text11, "12", maxSeconds, 12},
        {"time limit, none", &F::Text11, "", maxSeconds, 0},
    });
    const struct {
        const char* name;
        int32_t number3;
        int32_t number4;
        bool web;
        bool proxy;
    } flags[] = {
        {"no log-on", 0, 0, false, false},
        {"web log-on", 1, 0, true, false},
        {"proxy log-on", 0, 1, false, true},
        {"any non-zero flag", -1, 2, true, true},
    };
    // The rows with a single flag set prove that each flag comes from its own number and does not
    // switch on the other. The last row, with -1 and 2, shows that any value but 0 counts as set,
    // unlike the option characters, which are read by their own rules.
    for (const auto& c : flags) {
        SCOPED_TRACE(c.name);
        CTwNode node = NodeWithNamedTexts();
        // Both numbers are written in every row, so the outcome does not depend on what
        // NodeWithNamedTexts puts there.
        node.Cfg.Function.Number3 = c.number3;
        node.Cfg.Function.Number4 = c.number4;
        const HttpSiteCheckSettings site = HttpSiteCheckSettings::FromNode(node);
        EXPECT_EQ(c.web, site.WebLogOn);
        EXPECT_EQ(c.proxy, site.ProxyLogOn);
    }
}

// Position 5 asks whether the text must be absent, so a 1 sets it.
TEST(HttpCheckSettingsTest, Options) {
    // The readers below hold a reference to this lambda, so it has to outlive the call that runs
    // them.
    const auto site = [](const CTwNode& n) { return HttpSiteCheckSettings::FromNode(n); };
    ExpectOptionReadings({
        {"match text", 0, OptionReading::SetWhenOne,
         [&](const CTwNode& n) { return site(n).MatchText; }},
        {"proxy", 2, OptionReading::SetWhenOne, [&](const CTwNode& n) { return site(n).UseProxy; }},
        {"https", 4, OptionReading::SetWhenOne, [&](const CTwNode& n) { return site(n).Https; }},
        {"text must be absent", 5, OptionReading::SetWhenOne,
         [&](const CTwNode& n) { return site(n).WantAbsent; }},
        {"time limit enforced", 6, OptionReading::SetWhenOne,
         [&](const CTwNode& n) { return site(n).EnforceMaxTime; }},
    });
}

}  // namespace
