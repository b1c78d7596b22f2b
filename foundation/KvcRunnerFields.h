// The init text of the runner programs: fields joined by "||". Inside each field "\" is
// written "\\" and "|" is written "\|", so that a field may hold any text ("||", line breaks)
// without shifting the fields behind it; a text without "\" or "|" reads as it stands. The
// kernel joins, the runners split. Pure functions; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The fields escaped and joined by "||".
std::string KvcJoinRunnerFields(const std::vector<std::string>& fields);

// The fields of an init text: split at each "||" that is not escaped, each field unescaped
// ("\\" -> "\", "\|" -> "|"; a "\" before any other character, or at the end, stays). An empty
// text is one empty field.
std::vector<std::string> KvcSplitRunnerFields(std::string_view text);

// The shown form of a password: "****" whatever its length, "" for none.
inline const char* KvcMaskPassword(std::string_view password) {
    return password.empty() ? "" : "****";
}
