// Command lines of the run-program action: quoting of one argument and splitting of a whole
// line by the Windows argument rules, side by side so that what the queue client writes and
// what the action thread starts cannot drift apart. The action thread splits the line and
// starts the program from the argument vector, never through a shell. Stateless; any thread.
#pragma once

#include <string>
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
// The first argument follows the same rules as the others.
std::vector<std::string> TwSplitCommandLine(const char* line);

// The program part of a run-program text enclosed in double quotes: the text is split
// before its first "<%" or its first double quote, whichever comes first; the part
// before is trimmed and quoted (TwQuoteCommandArgument) and the rest follows after one
// blank. A text with neither is trimmed and quoted as a whole. A text that begins (after
// blanks) with a double quote names the program as the quoted part up to its closing quote;
// the rest follows after one blank. The program part may hold blanks
// ("c:\Program Files\x.exe"): quoting keeps it one argument.
CKvcString& TwQuoteProgram(const char* text, CKvcString& out);
