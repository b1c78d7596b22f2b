// The ODBC data source and database query checks read their settings from a node: which text
// holds what, and how the option of a numeric comparison reads.
#include "kernel/checks/MsDbCheckSettings.h"

#include <gtest/gtest.h>

#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// One node whose texts hold their own names goes through both the ODBC and the query parser, and
// each field must come back with the name of the text it belongs to. The two share the texts for
// source or connection and for the password. The option test then covers the flags and the
// comparison mode.
TEST(MsDbCheckSettingsTest, ReadTheirTexts) {
    const CTwNode node = NodeWithNamedTexts();
    const MsDbOdbcCheckSettings odbc = MsDbOdbcCheckSettings::FromNode(node);
    const MsDbQueryCheckSettings query = MsDbQueryCheckSettings::FromNode(node);
    ExpectFields({
        {"ODBC source", odbc.Source.str(), "text7"},
        {"ODBC user", odbc.User.str(), "text1"},
        {"ODBC password", odbc.StoredPassword.str(), "text3"},
        {"query connection", query.Connection.str(), "text7"},
        {"query password", query.StoredPassword.str(), "text3"},
        {"query SQL", query.Sql.str(), "text8"},
        {"query field", query.Field.str(), "text9"},
        {"query expected values", query.Expected.str(), "text10"},
        {"query operators", query.Operators.str(), "text11"},
    });
}

TEST(MsDbCheckSettingsTest, Options) {
    // These flags are set by the character 1, unlike the mail options, which any character but 0
    // sets. The last row reads position 0 of Text12 instead of the usual option text.
    ExpectOptionReadings({
        {"query both conditions", 1, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return MsDbQueryCheckSettings::FromNode(n).Both; }},
        {"query either condition", 2, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return MsDbQueryCheckSettings::FromNode(n).Either; }},
        {"query compares a number", 0, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return MsDbQueryCheckSettings::FromNode(n).CompareMode == 1; },
         &CTwNodeCfgFunction::Text12},
    });
    // The row above only tells mode 1 from the rest, so the exact mode of a node left at its
    // defaults, 2, is checked here.
    EXPECT_EQ(2, MsDbQueryCheckSettings::FromNode(CTwNode()).CompareMode);
}

}  // namespace
