// File-name wildcards as Windows matches them: '*' and '?', letter case ignored (ASCII), "*.*"
// matching every name, a trailing ".*" also matching a name without an extension and a
// trailing "." matching only names without a dot. Pure functions, thread-safe.
#pragma once

#include <string_view>

namespace tw::platform::fs {

bool HasWildcards(std::string_view text);

// Whether a single file name (no folder) matches the pattern.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// ASCII case-insensitive equality and ordering of names.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool LessNoCase(std::string_view a, std::string_view b);

}  // namespace tw::platform::fs
