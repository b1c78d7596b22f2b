// The entries of an FTP folder listing, from MLSD facts or a LIST in the Unix or the DOS form,
// and the search for a name among them with the wildcards '*' and '?'. Pure text functions,
// safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace tw::platform {

struct FtpEntry {
    std::string Name;
    bool IsDirectory = false;
};

// The entries of an MLSD answer; "." and ".." (types cdir and pdir) are left out.
std::vector<FtpEntry> FtpParseMlsd(const std::string& listing);
// The entries of a LIST answer, line by line in the Unix ("drwxr-xr-x 2 u g 4096 Jan 1 2024
// name") or the DOS form ("01-31-24  10:15AM  <DIR>  name"); lines of neither are skipped, a
// link's " -> target" is cut off.
std::vector<FtpEntry> FtpParseList(const std::string& listing);

// True when name matches pattern ('*' any run, '?' one character); caseless compares ASCII
// letters without case.
bool FtpNameMatches(const std::string& pattern, const std::string& name, bool caseless);
// The first entry that matches with the exact case, else the first that matches without it;
// null when none does.
const FtpEntry* FtpFindEntry(const std::vector<FtpEntry>& entries, const std::string& pattern);

}  // namespace tw::platform
