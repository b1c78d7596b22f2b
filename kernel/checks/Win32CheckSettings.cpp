/*
 * Turns the text fields of a check node's configuration into typed settings, one FromNode for each
 * kind of check. The same field means different things to different checks: Text7 is a limit for
 * disk space, a hive for the registry and a path for files. Text6 holds option characters at fixed
 * positions counted from 0, read either as flags or, through KindOf, as one kind out of a table.
 * Nothing is rejected or reported here; a kind character outside the table becomes the fallback
 * its caller passes.
 */
#include "kernel/checks/Win32CheckSettings.h"

#include <cstddef>
#include <utility>

#include "config/TwSettingsText.h"
#include "kernel/checks/CheckOptions.h"

namespace {

// Option character positions of each check.
constexpr int kDiskOptionFree = 1;
constexpr int kDiskOptionUnit = 2;
constexpr int kRegistryOptionUnimplemented = 0;
constexpr int kRegistryOptionBoth = 1;
constexpr int kRegistryOptionEither = 2;
constexpr int kFileOptionInKB = 0;
constexpr int kFileOptionTest = 1;
constexpr int kFileOptionReverse = 2;
constexpr int kDirectoryOptionTest = 0;
constexpr int kDirectoryOptionSizeMinimum = 1;
constexpr int kDirectoryOptionCountMinimum = 2;
constexpr int kDirectoryOptionRecursive = 3;
constexpr int kDirectoryOptionCountFolders = 4;
constexpr int kDirectoryOptionInGB = 5;
// A '1' or a missing character here leaves WantPresent false, so an empty Text6 asks for the
// pattern to be absent.
constexpr int kTaskOptionWantAbsent = 0;

// The kind an option character names, other for any character the table does not hold.
template <class Kind, size_t N>
Kind KindOf(char option, const std::pair<char, Kind> (&kinds)[N], Kind other) {
    // The tables are a few entries long, so a linear search does. The end of the option text reads
    // as a character no table lists and thus also ends in the fallback.
    for (const auto& [character, kind] : kinds) {
        if (character == option) return kind;
    }
    return other;
}

uint32_t Limit(const CKvcString& text) {
    // Conversion to unsigned wraps, so a parsed -1 would become 4294967295.
    return static_cast<uint32_t>(TwKeyValueToInt(text.c_str()));
}

}  // namespace

DiskSpaceCheckSettings DiskSpaceCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    DiskSpaceCheckSettings settings;
    settings.Computer = function.Text5;
    settings.Disk = function.Text8;
    // Stays text here, unlike the file and directory limits, which become numbers at once.
    settings.LimitText = function.Text7;
    CKvcString options = function.Text6;
    // Lets 'f' count as 'F' below. It works on a copy because the node is const; the unit digits
    // are unaffected.
    options.MakeUpper();
    static constexpr std::pair<char, DiskSpaceUnit> kUnits[] = {{'1', DiskSpaceUnit::GB},
                                                                {'2', DiskSpaceUnit::Percent}};
    // With options "0F2" the unit is Percent and Free is set; with "0F" no unit character is left
    // and the unit is MB.
    settings.Unit = KindOf(CheckOptionAt(options, kDiskOptionUnit), kUnits, DiskSpaceUnit::MB);
    settings.Free = CheckOptionIs(options, kDiskOptionFree, 'F');
    return settings;
}

RegistryCheckSettings RegistryCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    RegistryCheckSettings settings;
    settings.Computer = function.Text5;
    settings.Hive = function.Text7;
    settings.Key = function.Text8;
    settings.ValueName = function.Text9;
    settings.UnimplementedMode =
        CheckOptionSetWhenOne(function.Text6, kRegistryOptionUnimplemented);
    // Patterns and operators are paired by their place between the "||" separators: Text11 "a||b"
    // with Text10 "1||3" gives a with code 1 and b with code 3.
    function.Text11.GetToken("||", "", settings.PatternA, 0);
    function.Text11.GetToken("||", "", settings.PatternB, 1);
    // Scratch for both operator tokens; each is converted within its own statement, before the
    // next call reuses it.
    CKvcString op;
    settings.OperatorA = TwKeyValueToInt(function.Text10.GetToken("||", "", op, 0).c_str());
    settings.OperatorB = TwKeyValueToInt(function.Text10.GetToken("||", "", op, 1).c_str());
    settings.Both = CheckOptionSetWhenOne(function.Text6, kRegistryOptionBoth);
    settings.Either = CheckOptionSetWhenOne(function.Text6, kRegistryOptionEither);
    return settings;
}

FileCheckSettings FileCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    FileCheckSettings settings;
    settings.Path = function.Text7;
    static constexpr std::pair<char, FileCheckTest> kTests[] = {
        {'0', FileCheckTest::Exists}, {'1', FileCheckTest::Pattern}, {'2', FileCheckTest::Size}};
    // Options "021" read as a size test in KB with the result reversed. The pattern and the size
    // limit are filled in whatever the test, so a reader must look at Test first.
    settings.Test =
        KindOf(CheckOptionAt(function.Text6, kFileOptionTest), kTests, FileCheckTest::Unknown);
    settings.Reverse = CheckOptionSetWhenOne(function.Text6, kFileOptionReverse);
    settings.Pattern = function.Text8;
    settings.SizeLimit = Limit(function.Text9);
    settings.SizeInKB = CheckOptionIs(function.Text6, kFileOptionInKB, '0');
    return settings;
}

DirectoryCheckSettings DirectoryCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const CKvcString& options = function.Text6;
    DirectoryCheckSettings settings;
    settings.Path = function.Text7;
    static constexpr std::pair<char, DirectoryCheckTest> kTests[] = {
        {'0', DirectoryCheckTest::Exists},
        {'1', DirectoryCheckTest::Size},
        {'2', DirectoryCheckTest::Count},
        {'3', DirectoryCheckTest::Change}};
    // Options "110011" mean a size test with a minimum in GB, sub-folders included but not counted
    // as entries, and a count limit that would be a maximum.
    settings.Test =
        KindOf(CheckOptionAt(options, kDirectoryOptionTest), kTests, DirectoryCheckTest::Unknown);
    // Only a '0' asks for these two.
    settings.Recursive = CheckOptionIs(options, kDirectoryOptionRecursive, '0');
    settings.CountFolders = CheckOptionIs(options, kDirectoryOptionCountFolders, '0');
    settings.SizeInGB = CheckOptionSetWhenOne(options, kDirectoryOptionInGB);
    settings.SizeLimit = Limit(function.Text8);
    settings.SizeIsMinimum = CheckOptionSetWhenOne(options, kDirectoryOptionSizeMinimum);
    settings.CountLimit = Limit(function.Text9);
    settings.CountIsMinimum = CheckOptionSetWhenOne(options, kDirectoryOptionCountMinimum);
    return settings;
}

ScheduledTaskCheckSettings ScheduledTaskCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    ScheduledTaskCheckSettings settings;
    settings.LogFile = function.Text7;
    settings.Job = function.Text8;
    settings.Keyword = function.Text9;
    settings.DatePattern = function.Text10;
    settings.Pattern = function.Text11;
    settings.Pattern.Trim();
    // Only the pattern is upper-cased, so whoever compares it must upper-case the entry's text
    // too.
    settings.Pattern.MakeUpper();
    // Only a '0' asks for the pattern to stand in the entry.
    settings.WantPresent = CheckOptionIs(function.Text6, kTaskOptionWantAbsent, '0');
    return settings;
}
