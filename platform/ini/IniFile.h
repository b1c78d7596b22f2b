// INI files shared by threads, processes and administrators. Reads never lock: writers replace
// the whole file through a temporary name and rename, so a reader sees the old or the new file,
// never half of one. Every change is one read-modify-write under an exclusive lock, and a batch
// of edits is one such change. Parsed files are cached by path and validated against the
// file's inode, size and times before each use. Stateless towards callers; any thread may call.
#pragma once

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini/IniDocument.h"

namespace tw::platform::ini {

// Read results: 0 found, ENOENT when the file is missing (or cannot be opened: its errno),
// kNotFound when the file exists but the section or key does not.
inline constexpr int kNotFound = ENODATA;

int ReadValue(const std::string& path, std::string_view section, std::string_view key,
              std::string& value);
int ReadSection(const std::string& path, std::string_view section,
                std::vector<std::string>& entries);
int ReadSectionNames(const std::string& path, std::vector<std::string>& names);

struct Edit {
    enum class Kind { SetValue, DeleteKey, ReplaceSection, DeleteSection };
    Kind kind = Kind::SetValue;
    std::string section;
    std::string key;
    std::string value;
    std::vector<std::string> entries;  // ReplaceSection: "key=value" lines

    static Edit Set(std::string section, std::string key, std::string value);
    static Edit Delete(std::string section, std::string key);
    static Edit Replace(std::string section, std::vector<std::string> entries);
    static Edit Remove(std::string section);
};

struct ApplyOptions {
    // Off: a missing file stays missing and ENOENT is returned.
    bool createIfMissing = true;
    // How long to wait for another writer; then ETIMEDOUT.
    std::chrono::milliseconds lockTimeout{10000};
};

// All edits in order, as one change of the file: 0 or an errno value (EINVAL for a name that a
// line cannot hold, and then nothing is written). Deletions alone never create a file, and a
// change that alters nothing leaves the file untouched.
int Apply(const std::string& path, const std::vector<Edit>& edits,
          const ApplyOptions& options = ApplyOptions());

int WriteValue(const std::string& path, std::string_view section, std::string_view key,
               std::string_view value);
int DeleteKey(const std::string& path, std::string_view section, std::string_view key);
int WriteSection(const std::string& path, std::string_view section,
                 const std::vector<std::string>& entries);
int DeleteSection(const std::string& path, std::string_view section);

// Empties the parsed-file cache (tests, and callers that just freed much memory).
void ClearCache();
// The wall clock by which the cache judges that a file has settled (nullptr: the real one).
// For tests; not to be changed while other threads read.
void SetCacheClock(time_t (*now)());

}  // namespace tw::platform::ini
