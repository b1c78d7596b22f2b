// The settings of the Windows-style checks of one thread kind: disk space, registry value,
// file, directory and scheduled task. Each read once from a check node's configuration by its
// FromNode. Plain values; FromNode is a pure function, safe from any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

enum class DiskSpaceUnit { MB, GB, Percent };

struct DiskSpaceCheckSettings {
    CKvcString Computer;   // as configured; a drive or share is looked for on it
    CKvcString Disk;       // as configured: a drive, a share or a full path
    CKvcString LimitText;  // a whole number of Unit
    DiskSpaceUnit Unit = DiskSpaceUnit::MB;
    bool Free = false;  // the free space has a minimum, else the used space a maximum

    static DiskSpaceCheckSettings FromNode(const CTwNode& node);
};

struct RegistryCheckSettings {
    CKvcString Computer;
    CKvcString Hive;
    CKvcString Key;
    CKvcString ValueName;
    bool UnimplementedMode = false;  // a comparison this check does not offer
    // Two conditions, each a pattern and an operator code; the second joins with both or either.
    CKvcString PatternA;
    CKvcString PatternB;
    int32_t OperatorA = 0;
    int32_t OperatorB = 0;
    bool Both = false;
    bool Either = false;  // counts only without Both

    static RegistryCheckSettings FromNode(const CTwNode& node);
};

enum class FileCheckTest { Exists, Pattern, Size, Unknown };

struct FileCheckSettings {
    CKvcString Path;
    FileCheckTest Test = FileCheckTest::Unknown;
    bool Reverse = false;  // success and error swap
    CKvcString Pattern;
    uint32_t SizeLimit = 0;
    bool SizeInKB = false;  // else in MB

    static FileCheckSettings FromNode(const CTwNode& node);
};

enum class DirectoryCheckTest { Exists, Size, Count, Change, Unknown };

struct DirectoryCheckSettings {
    CKvcString Path;
    DirectoryCheckTest Test = DirectoryCheckTest::Unknown;
    bool Recursive = false;  // below all sub-folders, else the top folder alone
    bool SizeInGB = false;   // else in MB
    uint32_t SizeLimit = 0;
    bool SizeIsMinimum = false;  // else a maximum
    bool CountFolders = false;   // sub-folders count as entries too
    uint32_t CountLimit = 0;
    bool CountIsMinimum = false;  // else a maximum

    static DirectoryCheckSettings FromNode(const CTwNode& node);
};

struct ScheduledTaskCheckSettings {
    CKvcString LogFile;
    CKvcString Job;
    CKvcString Keyword;
    CKvcString DatePattern;
    CKvcString Pattern;        // trimmed and upper-cased
    bool WantPresent = false;  // success when the pattern stands in the entry, else when not

    static ScheduledTaskCheckSettings FromNode(const CTwNode& node);
};
