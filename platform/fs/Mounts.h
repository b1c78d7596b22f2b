// The mount table of this process (/proc/self/mountinfo): where each file system is mounted,
// its type and its source. Stateless; any thread may call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::platform::fs {

struct MountEntry {
    std::string mountPoint;  // octal escapes ("\040") decoded
    std::string fsType;      // "cifs", "smb3", "tmpfs", ...
    std::string source;      // "//srv/share" for a network share
};

// The entries of mountinfo text in its order; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// The entries of /proc/self/mountinfo; 0, or an errno value.
int ReadMountTable(std::vector<MountEntry>& out);

}  // namespace tw::platform::fs
