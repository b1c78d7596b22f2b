// The option characters of a check ('0'/'1' per position of Text6), read the same way by
// every check family. An option reads one of two ways: set when its character is '1', or set
// unless its character is '0'; past the end of the text it is unset either way. Pure text
// functions, safe from any thread.
#pragma once

#include "foundation/KvcString.h"

// The option character at position, '\0' past the end of the text.
inline char CheckOptionAt(const CKvcString& options, int position) {
    return position >= 0 && position < options.GetLength() ? options.c_str()[position] : '\0';
}

// True when the options hold value at position (0 first); a shorter text holds nothing there.
inline bool CheckOptionIs(const CKvcString& options, int position, char value = '1') {
    return position >= 0 && position < options.GetLength() && options.c_str()[position] == value;
}

// Set only by a '1': any other character, or none, leaves the option unset.
inline bool CheckOptionSetWhenOne(const CKvcString& options, int position) {
    return CheckOptionIs(options, position, '1');
}

// Set by any character but '0'; a shorter text leaves the option unset.
inline bool CheckOptionSetUnlessZero(const CKvcString& options, int position) {
    return position >= 0 && position < options.GetLength() && options.c_str()[position] != '0';
}
