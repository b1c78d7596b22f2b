// The ping check reads its settings from a node: the host and the numbers of its texts.
#include "kernel/checks/IpIcmpCheckSettings.h"

#include <gtest/gtest.h>

#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// Builds the settings from the node at each call, so every reader below sees the text that was
// just set.
IpIcmpCheckSettings Ping(const CTwNode& node) { return IpIcmpCheckSettings::FromNode(node); }

// The sign of the retry count is dropped, so "-2" means 2 retries, and an empty text means none.
// The host is read from a node whose texts hold their own names, which shows that it comes from
// Text5.
TEST(IpIcmpCheckSettingsTest, ReadsItsHostAndNumbers) {
    EXPECT_EQ("text5", Ping(NodeWithNamedTexts()).Host.str());
    using F = CTwNodeCfgFunction;
    const auto retries = [](const CTwNode& n) { return Ping(n).Retries; };
    ExpectNumbers({
        {"time limit", &F::Text7, "250", [](const CTwNode& n) { return Ping(n).LimitMs; }, 250},
        {"retries", &F::Text8, "3", retries, 3},
        {"retries, without the sign", &F::Text8, "-2", retries, 2},
        {"retries, none", &F::Text8, "", retries, 0},
        {"data bytes", &F::Text9, "64", [](const CTwNode& n) { return Ping(n).DataBytes; }, 64},
        {"time to live", &F::Text10, "12", [](const CTwNode& n) { return Ping(n).TimeToLive; }, 12},
    });
}

}  // namespace
