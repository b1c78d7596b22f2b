// Command lines of the run-program action: quoting of one argument, splitting of a whole line
// by the Windows argument rules, and joining an argument vector back into a line, side by side
// so that what the queue client writes and what the action thread starts cannot drift apart.
// The action thread splits the line and starts the program from the argument vector, never
// through a shell. Stateless; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/KvcString.h"

// The value enclosed in double quotes so that TwSplitCommandLine gives it back as one
// argument, unchanged: a double quote becomes \", and backslashes are doubled where they
// stand before a double quote (an inner one or the closing one). Every other byte stays.
CKvcString& TwQuoteCommandArgument(const char* value, CKvcString& out);

// The arguments of a command line. Blanks and tabs (and CR, LF) outside double quotes
// separate arguments; a double quote opens or closes a quoted run; inside a quoted run two
// double quotes give one literal quote. 2n backslashes before a double quote give n
// backslashes and the quote acts as a delimiter, 2n+1 give n backslashes and a literal
// quote; backslashes before any other character stay as they are. "" is an empty argument.
// The first argument follows the same rules as the others; single quotes are ordinary.
std::vector<std::string> TwSplitCommandLine(const char* line);

// A marker of a command line whose value goes into the argument as it stands: called at each
// position of the line with the rest of it, it returns the length of the marker that begins
// there (0: none) after appending the marker's value to arg. Its value is never split, and
// its quotes and backslashes are never read as the line's own.
using TwCommandLineMarker = std::function<size_t(std::string_view rest, std::string& arg)>;

// TwSplitCommandLine with markers: a marker, alone, inside a quoted run or inside a word, adds
// its value to the argument it stands in; a marker standing alone is one argument, also
// when its value is empty.
std::vector<std::string> TwSplitCommandLine(const char* line, const TwCommandLineMarker& marker);

// The arguments joined by one blank, each quoted (TwQuoteCommandArgument), so that
// TwSplitCommandLine gives them back unchanged.
CKvcString& TwJoinCommandLine(const std::vector<std::string>& args, CKvcString& out);
