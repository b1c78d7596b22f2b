// Registry values for the system's settings, over the file-backed store of the registry layer.
// The convention of every setting: ensure the key, read with a default, apply the value's rule
// and write the result back, so that each value stands in the registry after the first start.
// The wow64 flag (ask for the 64-bit view first) has no meaning here and is ignored. No state;
// any thread may call.
#pragma once

#include <cstdint>

#include "foundation/KvcString.h"
#include "platform/win/WinApi.h"

// 1 when the key exists afterwards (created with its parents when missing), else 0.
int KvcRegEnsureKey(HKEY root, const char* subkey, int wow64);
// Clears the buffer and reads the value as text into it (a DWORD as its decimal number); the
// default when the value cannot be read or does not fit with its NUL into size bytes. Returns
// the buffer.
char* KvcRegQueryString(HKEY root, const char* subkey, const char* name, const char* defaultValue,
                        char* buffer, uint32_t size, int wow64);
// The value as text, or the default; never cut, so that writing it back loses nothing.
CKvcString& KvcRegReadString(HKEY root, const char* subkey, const char* name,
                             const char* defaultValue, CKvcString& out, int wow64);
// Into an existing key only; 0 or -1.
int KvcRegWriteString(HKEY root, const char* subkey, const char* name, const char* text, int wow64);
// The DWORD (or a string value holding just a number), else the default.
int32_t KvcRegReadDword(HKEY root, const char* subkey, const char* name, int32_t defaultValue,
                        int wow64);
int KvcRegWriteDword(HKEY root, const char* subkey, const char* name, int32_t value, int wow64);
int KvcRegDeleteValue(HKEY root, const char* subkey, const char* name, int wow64);
