// The Oracle connectivity check reads its settings from a node: the database, the account and
// whether it logs on.
#include "kernel/checks/OracleDbCheckSettings.h"

#include <gtest/gtest.h>

#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

TEST(OracleDbCheckSettingsTest, ReadsItsFields) {
    CTwNode node = NodeWithNamedTexts();
    const OracleDbCheckSettings probe = OracleDbCheckSettings::FromNode(node);
    ExpectFields({
        {"database", probe.Database.str(), "text7"},
        {"user", probe.User.str(), "text1"},
        {"password", probe.StoredPassword.str(), "text3"},
    });
    EXPECT_FALSE(probe.LogOn);
    node.Cfg.Function.Number3 = 1;
    EXPECT_TRUE(OracleDbCheckSettings::FromNode(node).LogOn);
}

}  // namespace
