// INI ("profile") files with the Windows profile rules, and the double-NUL list buffers of
// their sections. Writers retry briefly and replace the file atomically under a lock, so the
// files can be shared with other threads, processes and administrators; readers never see half
// a file. No state; any thread may call. Results are those of the Windows functions: 1 or 0
// for writes, character counts for reads.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/KvcString.h"

// Writes key=value into the section, creating file and section as needed; up to 3 tries
// 10 ms apart. A null value deletes the key, a null key the whole section. A line break in
// the value is stored as "||". 1 on success, else 0.
int KvcWriteProfileString(const char* section, const char* key, const char* value,
                          const char* file);
// Replaces the whole section with the "key=value" entries of a list buffer (entries without
// "=" are skipped); up to 3 tries. A null text deletes the section. 1 or 0.
int KvcWriteProfileSection(const char* section, const char* text, const char* file);
// "%d", one try; 1 or 0.
int KvcWriteProfileInt(const char* section, const char* key, int value, const char* file);

// Many writes as one change of the file (one lock, one replacement), for savers of thousands
// of keys; up to 3 tries. erase deletes the key (an empty key with erase: the section).
struct KvcProfileWrite {
    std::string section;
    std::string key;
    std::string value;
    bool erase = false;
};
int KvcWriteProfileBatch(const std::vector<KvcProfileWrite>& writes, const char* file);
// Many keys of one section as one change; 1 or 0.
int KvcWriteProfileKeys(const char* section,
                        const std::vector<std::pair<std::string, std::string>>& keys,
                        const char* file);

// The value (trimmed, one pair of surrounding quotes removed), or the default without its
// trailing blanks when the file, section or key is missing. Values longer than 65,535
// characters are cut. Returns the length of out.
int KvcGetProfileString(const char* section, const char* key, const char* defaultValue,
                        CKvcString& out, const char* file);
// The section as a list buffer: "key=value" entries, each NUL-terminated, and one more NUL.
// When the buffer is too small the last entry is cut and the result is size - 2. When the
// section comes back empty from a file that exists, the key "EXISTS" with the value "1" is
// written into it and the section is read once more after 150 ms; a missing file is never
// created. Returns the characters read, without the final NUL.
int KvcGetProfileSection(const char* section, char* buffer, int size, const char* file);

// List buffers (caller-owned, double-NUL terminated).
// The value of the first entry that begins with key and "=" (letter case ignored), else the
// default. Returns out.
CKvcString& KvcGetListValue(const char* list, const char* key, const char* defaultValue,
                            CKvcString& out);
int KvcGetListInt(const char* list, const char* key, int defaultValue);
// Appends "key=value" behind the last entry when it fits with both NULs, else changes nothing.
// A buffer whose first byte is NUL is cleared completely first.
void KvcAddListValue(const char* key, const char* value, char* buffer, int bufferSize);
void KvcAddListCString(const char* key, const CKvcString& value, char* buffer, int bufferSize);
void KvcAddListInt(const char* key, int value, char* buffer, int bufferSize);
