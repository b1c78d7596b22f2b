// The disk space, registry, file, directory and scheduled task checks read their settings from
// a node: which text holds what, the kinds of test their options choose, how each option
// character reads, and the log-on to another computer they share with the probe checks.
#include "kernel/checks/Win32CheckSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/checks/RemoteLogOnSettings.h"
#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// These helpers build their settings anew from the node at each call, so a test can change a text
// and read again without holding on to old values.
DiskSpaceCheckSettings Disk(const CTwNode& node) { return DiskSpaceCheckSettings::FromNode(node); }
RegistryCheckSettings Registry(const CTwNode& node) {
    return RegistryCheckSettings::FromNode(node);
}
FileCheckSettings File(const CTwNode& node) { return FileCheckSettings::FromNode(node); }
DirectoryCheckSettings Directory(const CTwNode& node) {
    return DirectoryCheckSettings::FromNode(node);
}
ScheduledTaskCheckSettings Task(const CTwNode& node) {
    return ScheduledTaskCheckSettings::FromNode(node);
}

// Apart from the two texts set below, an expected value such as "text7" names the slot it was read
// from, so a field that reads the wrong slot fails with the name of the slot it did read.
TEST(Win32CheckSettingsTest, ReadTheirTexts) {
    CTwNode node = NodeWithNamedTexts();
    // One text serves two checks: the registry check splits it at "||" into the operators 3 and 5,
    // while the task check keeps the whole "3||5" as its date pattern.
    node.Cfg.Function.Text10.Set("3||5");
    // The outer blanks and mixed case tell the two readers apart. The registry patterns keep both,
    // giving " done" and "Failed ", while the task pattern is trimmed at its ends, upper-cased and
    // left unsplit.
    node.Cfg.Function.Text11.Set(" done||Failed ");
    using std::to_string;
    ExpectFields({
        {"disk computer", Disk(node).Computer.str(), "text5"},
        {"disk", Disk(node).Disk.str(), "text8"},
        {"disk limit", Disk(node).LimitText.str(), "text7"},
        {"registry computer", Registry(node).Computer.str(), "text5"},
        {"registry hive", Registry(node).Hive.str(), "text7"},
        {"registry key", Registry(node).Key.str(), "text8"},
        {"registry value name", Registry(node).ValueName.str(), "text9"},
        {"registry first pattern", Registry(node).PatternA.str(), " done"},
        {"registry second pattern", Registry(node).PatternB.str(), "Failed "},
        {"registry first operator", to_string(Registry(node).OperatorA), "3"},
        {"registry second operator", to_string(Registry(node).OperatorB), "5"},
        {"file path", File(node).Path.str(), "text7"},
        {"file pattern", File(node).Pattern.str(), "text8"},
        {"directory path", Directory(node).Path.str(), "text7"},
        {"task log file", Task(node).LogFile.str(), "text7"},
        {"task job", Task(node).Job.str(), "text8"},
        {"task keyword", Task(node).Keyword.str(), "text9"},
        {"task date pattern", Task(node).DatePattern.str(), "3||5"},
        {"task pattern, trimmed and upper-cased", Task(node).Pattern.str(), "DONE||FAILED"},
    });
}

TEST(Win32CheckSettingsTest, ReadTheirNumbers) {
    using F = CTwNodeCfgFunction;
    // A row gives the slot as a member pointer, the text put there, the reader and the number
    // expected. Slots change meaning with the check: Text9 is a file's size limit but a
    // directory's count limit. The last row shows that an empty operator text reads as 0.
    ExpectNumbers({
        {"file size limit", &F::Text9, "512", [](const CTwNode& n) { return File(n).SizeLimit; },
         512},
        {"directory size limit", &F::Text8, "40",
         [](const CTwNode& n) { return Directory(n).SizeLimit; }, 40},
        {"directory count limit", &F::Text9, "7",
         [](const CTwNode& n) { return Directory(n).CountLimit; }, 7},
        {"registry operator, none", &F::Text10, "",
         [](const CTwNode& n) { return Registry(n).OperatorA; }, 0},
    });
}

// The rows vary three characters at once. The directory kind follows the first ('0' Exists, '1'
// Size, '2' Count, '3' Change); the file kind fits the second ('0' Exists, '1' Pattern, '2' Size)
// and the unit fits the third ('1' GB, '2' Percent). So "211" gives Count, Pattern and GB. A
// missing or unlisted character gives Unknown for the kinds and MB for the unit.
TEST(Win32CheckSettingsTest, KindsOfTestByTheirOptionCharacter) {
    const struct {
        const char* options;
        DiskSpaceUnit unit;
        FileCheckTest file;
        DirectoryCheckTest directory;
    } cases[] = {
        {"", DiskSpaceUnit::MB, FileCheckTest::Unknown, DirectoryCheckTest::Unknown},
        {"0", DiskSpaceUnit::MB, FileCheckTest::Unknown, DirectoryCheckTest::Exists},
        {"10", DiskSpaceUnit::MB, FileCheckTest::Exists, DirectoryCheckTest::Size},
        {"211", DiskSpaceUnit::GB, FileCheckTest::Pattern, DirectoryCheckTest::Count},
        {"322", DiskSpaceUnit::Percent, FileCheckTest::Size, DirectoryCheckTest::Change},
        {"x3x", DiskSpaceUnit::MB, FileCheckTest::Unknown, DirectoryCheckTest::Unknown},
    };
    for (const auto& c : cases) {
        // A failed EXPECT does not end the loop, so the trace is what tells which row's options
        // text failed.
        SCOPED_TRACE(c.options);
        CTwNode node;
        node.Cfg.Function.Text6.Set(c.options);
        EXPECT_EQ(c.unit, Disk(node).Unit);
        EXPECT_EQ(c.file, File(node).Test);
        EXPECT_EQ(c.directory, Directory(node).Test);
    }
}

TEST(Win32CheckSettingsTest, DiskFreeSpaceByAnF) {
    // The second character decides. 'F' in either case gives true; 'U', or a text too short to
    // have a second character, gives false.
    ExpectOfOptions<bool>({{"", false}, {"0", false}, {"0F", true}, {"0f", true}, {"0U", false}},
                          [](const CTwNode& n) { return Disk(n).Free; });
}

TEST(Win32CheckSettingsTest, Options) {
    // The number in a row is the character's position, counted from 0. The directory flags start
    // at 1 because position 0 already chooses the kind of test.
    ExpectOptionReadings({
        {"registry mode not implemented", 0, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Registry(n).UnimplementedMode; }},
        {"registry both conditions", 1, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Registry(n).Both; }},
        {"registry either condition", 2, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Registry(n).Either; }},
        {"file size in KB", 0, OptionReading::IsZero,
         [](const CTwNode& n) { return File(n).SizeInKB; }},
        {"file reverse", 2, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return File(n).Reverse; }},
        {"directory size minimum", 1, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Directory(n).SizeIsMinimum; }},
        {"directory count minimum", 2, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Directory(n).CountIsMinimum; }},
        {"directory recursive", 3, OptionReading::IsZero,
         [](const CTwNode& n) { return Directory(n).Recursive; }},
        {"directory counts folders", 4, OptionReading::IsZero,
         [](const CTwNode& n) { return Directory(n).CountFolders; }},
        {"directory size in GB", 5, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Directory(n).SizeInGB; }},
        {"task pattern wanted present", 0, OptionReading::IsZero,
         [](const CTwNode& n) { return Task(n).WantPresent; }},
    });
}

TEST(RemoteLogOnSettingsTest, ReadsTheComputerAndTheCredentials) {
    CTwNode node = NodeWithNamedTexts();
    const RemoteLogOnSettings plain = RemoteLogOnSettings::FromNode(node);
    // Number2 is the only change between the two reads, so it alone accounts for the different
    // flag. The key is "text0" in the first read too: it is filled in even when the credentials
    // are not to be used.
    node.Cfg.Function.Number2 = 1;
    const RemoteLogOnSettings stored = RemoteLogOnSettings::FromNode(node);
    ExpectFields({
        {"computer", plain.Computer.str(), "text5"},
        {"credentials key", plain.CredentialsKey.str(), "text0"},
        {"no credentials by default", plain.UseCredentials ? "yes" : "no", "no"},
        {"credentials by their flag", stored.UseCredentials ? "yes" : "no", "yes"},
    });
}

}  // namespace
