// The INI text of twcfg's export and import: "[Section]" headers and "Key=Value" lines, a
// value written as it stands unless it needs quoting ("..." with \\ \" \n \r \t \xHH escapes),
// so that every text, blanks and line breaks included, comes back unchanged. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TwIniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;  // in file order
    std::vector<int> entryLines;                               // the line of each entry
    int line = 0;                                              // of the header
};

// Parses a whole text. False with a message naming the line for an entry outside a section,
// a line that is neither header, entry nor comment (';' or '#'), a bad quoted value, a
// section or key given twice (letter case ignored).
bool TwParseIni(std::string_view text, std::vector<TwIniSection>& sections, std::string& error);

// "key=value\n", the value quoted when it needs it.
void TwAppendIniEntry(std::string& out, std::string_view key, std::string_view value);
