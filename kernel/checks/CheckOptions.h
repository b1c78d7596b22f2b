// The option characters of a check ('0'/'1' per position of Text6), read the same way by
// every check family. Pure text functions, safe from any thread.
#pragma once

#include "foundation/KvcString.h"

// True when the options hold value at position (0 first); a shorter text holds nothing there.
inline bool CheckOptionIs(const CKvcString& options, int position, char value = '1') {
    return position >= 0 && position < options.GetLength() && options.c_str()[position] == value;
}

// The option character at position, '\0' past the end of the text.
inline char CheckOptionAt(const CKvcString& options, int position) {
    return position >= 0 && position < options.GetLength() ? options.c_str()[position] : '\0';
}
