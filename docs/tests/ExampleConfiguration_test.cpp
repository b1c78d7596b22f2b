// The shipped example configuration imports into a fresh root and passes twcfg's check with no
// finding, and holds what its comments promise.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "config/TwNames.h"
#include "tests/support/TempFolder.h"
#include "tools/twcfg/TwCfgAdmin.h"
#include "tools/twcfg/TwCfgIni.h"

namespace {

std::string Joined(const CTwCfgAdmin& admin) {
    std::string all;
    for (const std::string& message : admin.Messages()) all += message + "\n";
    return all;
}

TEST(ExampleConfiguration, ThisComputerImportsIntoAFreshRootWithoutFindings) {
    const std::string text = tw::test::ReadAll(std::string(TW_EXAMPLES_DIR) + "/this-computer.ini");
    ASSERT_FALSE(text.empty());
    tw::test::TempFolder root("docs-example");
    ASSERT_FALSE(root.Path().empty());
    std::filesystem::create_directories(root / "Sys/Ctrl");

    CTwCfgAdmin admin(root.Path());
    ASSERT_EQ(admin.Init("Tarrowind"), 0) << Joined(admin);
    EXPECT_EQ(admin.Import(text), 0) << Joined(admin);
    EXPECT_EQ(Joined(admin), "");
    ASSERT_EQ(admin.Check(), 0) << Joined(admin);
    EXPECT_EQ(admin.ProblemCount(), 0u) << Joined(admin);
}

TEST(ExampleConfiguration, ThisComputerHoldsTheChecksItPromises) {
    const std::string text = tw::test::ReadAll(std::string(TW_EXAMPLES_DIR) + "/this-computer.ini");
    std::vector<TwIniSection> sections;
    std::string error;
    ASSERT_TRUE(TwParseIni(text, sections, error)) << error;

    std::map<int, int> types;
    int alerted = 0, maintained = 0, dependees = 0;
    for (const TwIniSection& section : sections) {
        if (section.name.rfind("Nodes ", 0) != 0) continue;
        std::map<std::string, std::string> keys(section.entries.begin(), section.entries.end());
        ++types[std::stoi(keys["Type"])];
        if (keys["ActionFlags"].rfind('1', 0) == 0 && !keys["EmailOnFailure"].empty()) ++alerted;
        if (keys["MaintenanceEnabled"] == "1" && !keys["MaintenanceSchedule"].empty()) ++maintained;
        if (!keys["DependentIds"].empty()) ++dependees;
    }
    for (const int type : {TW_CHECK_ICMP_PING, TW_CHECK_TCPIP, TW_CHECK_HTTP, TW_CHECK_DISK_SPACE,
                           TW_CHECK_PROCESS, TW_CHECK_DNS}) {
        SCOPED_TRACE(TwCheckTypeName(type));
        EXPECT_GE(types[type], 1);
    }
    EXPECT_GE(types[TW_CHECK_ICMP_PING], 2);
    EXPECT_GE(alerted, 1);
    EXPECT_GE(maintained, 1);
    EXPECT_GE(dependees, 1);
}

}  // namespace
