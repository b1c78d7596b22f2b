#include "foundation/KvcProfile.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/KvcThread.h"
#include "platform/clock/Clock.h"
#include "platform/ini/IniFile.h"

namespace {

namespace ini = tw::platform::ini;

constexpr int kWriteTries = 3;
constexpr uint32_t kWritePauseMs = 10;
constexpr uint32_t kSectionRetryPauseMs = 150;
constexpr uint32_t kLockWaitMs = 2000;
constexpr uint32_t kLockPollMs = 1;
constexpr size_t kMaxValueLength = 65535;

// ini::Apply, waiting at most kLockWaitMs for another writer's lock. On real time the file
// layer waits for the lock itself and goes on the moment it is free; on another clock each
// try looks at the lock once and the pauses are that clock's.
int ApplyWaitingForLock(const char* file, const std::vector<ini::Edit>& edits,
                        ini::ApplyOptions options) {
    tw::platform::Clock& clock = KvcThreadClock();
    if (&clock == &tw::platform::SystemClock()) {
        options.lockTimeout = std::chrono::milliseconds(kLockWaitMs);
        return ini::Apply(file, edits, options);
    }
    options.lockTimeout = std::chrono::milliseconds(0);
    const uint32_t end = clock.Tick() + kLockWaitMs;
    for (;;) {
        const int rc = ini::Apply(file, edits, options);
        if (rc != ETIMEDOUT || tw::platform::TickReached(clock.Tick(), end)) return rc;
        clock.SleepMs(kLockPollMs);
    }
}

// The Windows writers report success as 1 and failure as 0. A name that no file line can hold
// fails at once: trying again would not help.
int WriteWithRetries(const char* file, const std::vector<ini::Edit>& edits, int tries) {
    if (!file || !*file) return 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) KvcThreadClock().SleepMs(kWritePauseMs);
        const int rc = ApplyWaitingForLock(file, edits, ini::ApplyOptions());
        if (rc == 0) return 1;
        if (rc == EINVAL) return 0;
    }
    return 0;
}

// The entries of a list buffer, up to its empty entry.
std::vector<std::string> ListEntries(const char* list) {
    std::vector<std::string> entries;
    if (!list) return entries;
    while (*list) {
        entries.emplace_back(list);
        list += entries.back().size() + 1;
    }
    return entries;
}

// Copies the entries into a section buffer as the Windows reader fills one.
int FillSectionBuffer(const std::vector<std::string>& entries, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::memset(buffer, 0, static_cast<size_t>(size));
    if (size < 3) return 0;
    size_t pos = 0;
    const size_t limit = static_cast<size_t>(size);
    for (const std::string& e : entries) {
        // Each entry needs its NUL and room for the closing one.
        if (pos + e.size() + 2 > limit) {
            // The last entry is cut and two NULs close the buffer; when the previous entry
            // filled it exactly, that one loses its last character.
            if (pos + 2 < limit) std::memcpy(buffer + pos, e.data(), limit - 2 - pos);
            buffer[limit - 2] = '\0';
            buffer[limit - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + pos, e.data(), e.size());
        pos += e.size() + 1;
    }
    return static_cast<int>(pos);
}

int ReadSectionInto(const char* section, char* buffer, int size, const char* file) {
    std::vector<std::string> entries;
    ini::ReadSection(file, section, entries);
    return FillSectionBuffer(entries, buffer, size);
}

bool FileExists(const char* file) {
    struct stat st {};
    return stat(file, &st) == 0 && !S_ISDIR(st.st_mode);
}

// The value of the first entry that begins with key and "=", letter case ignored.
const char* FindListValue(const char* list, const char* key) {
    if (!list || !key) return nullptr;
    const size_t keyLength = std::strlen(key);
    for (const char* entry = list; *entry; entry += std::strlen(entry) + 1) {
        if (strncasecmp(entry, key, keyLength) == 0 && entry[keyLength] == '=') {
            return entry + keyLength + 1;
        }
    }
    return nullptr;
}

}  // namespace

int KvcWriteProfileString(const char* section, const char* key, const char* value,
                          const char* file) {
    if (!section) return 0;
    if (!key) return WriteWithRetries(file, {ini::Edit::Remove(section)}, kWriteTries);
    if (!value) return WriteWithRetries(file, {ini::Edit::Delete(section, key)}, kWriteTries);
    return WriteWithRetries(file, {ini::Edit::Set(section, key, value)}, kWriteTries);
}

int KvcWriteProfileSection(const char* section, const char* text, const char* file) {
    if (!section) return 0;
    if (!text) return WriteWithRetries(file, {ini::Edit::Remove(section)}, kWriteTries);
    return WriteWithRetries(file, {ini::Edit::Replace(section, ListEntries(text))}, kWriteTries);
}

int KvcWriteProfileInt(const char* section, const char* key, int value, const char* file) {
    if (!section || !key) return 0;
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return WriteWithRetries(file, {ini::Edit::Set(section, key, text)}, 1);
}

int KvcWriteProfileBatch(const std::vector<KvcProfileWrite>& writes, const char* file) {
    std::vector<ini::Edit> edits;
    edits.reserve(writes.size());
    for (const KvcProfileWrite& w : writes) {
        if (!w.erase) {
            edits.push_back(ini::Edit::Set(w.section, w.key, w.value));
        } else if (w.key.empty()) {
            edits.push_back(ini::Edit::Remove(w.section));
        } else {
            edits.push_back(ini::Edit::Delete(w.section, w.key));
        }
    }
    return WriteWithRetries(file, edits, kWriteTries);
}

int KvcWriteProfileKeys(const char* section,
                        const std::vector<std::pair<std::string, std::string>>& keys,
                        const char* file) {
    if (!section) return 0;
    std::vector<ini::Edit> edits;
    edits.reserve(keys.size());
    for (const auto& [key, value] : keys) edits.push_back(ini::Edit::Set(section, key, value));
    return WriteWithRetries(file, edits, kWriteTries);
}

int KvcGetProfileString(const char* section, const char* key, const char* defaultValue,
                        CKvcString& out, const char* file) {
    std::string value;
    if (!section || !key || !file || ini::ReadValue(file, section, key, value) != 0) {
        // As on Windows, the default loses its trailing blanks.
        value = defaultValue ? defaultValue : "";
        while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    // Windows reads into 512 bytes and again into 65,536 when 510 or more came back: every
    // value arrives whole up to 65,535 characters.
    if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
    out.Set(value.c_str());
    return out.GetLength();
}

int KvcGetProfileSection(const char* section, char* buffer, int size, const char* file) {
    if (buffer && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    if (!section || !file || !*file) return 0;
    int count = ReadSectionInto(section, buffer, size, file);
    if (count > 0) return count;
    // Only a file that exists gets the marker: a request file that another thread has just
    // claimed must stay gone.
    if (!FileExists(file)) return 0;
    ini::ApplyOptions existingOnly;
    existingOnly.createIfMissing = false;
    ApplyWaitingForLock(file, {ini::Edit::Set(section, "EXISTS", "1")}, existingOnly);
    KvcThreadClock().SleepMs(kSectionRetryPauseMs);
    return ReadSectionInto(section, buffer, size, file);
}

CKvcString& KvcGetListValue(const char* list, const char* key, const char* defaultValue,
                            CKvcString& out) {
    const char* value = FindListValue(list, key);
    out.Set(value ? value : (defaultValue ? defaultValue : ""));
    return out;
}

int KvcGetListInt(const char* list, const char* key, int defaultValue) {
    const char* value = FindListValue(list, key);
    return value ? std::atoi(value) : defaultValue;
}

void KvcAddListValue(const char* key, const char* value, char* buffer, int bufferSize) {
    if (!buffer || bufferSize <= 0) return;
    const size_t size = static_cast<size_t>(bufferSize);
    if (buffer[0] == '\0') std::memset(buffer, 0, size);
    // Behind the last entry; never past the buffer, whatever it holds.
    size_t pos = 0;
    while (pos < size && buffer[pos] != '\0') {
        const void* nul = std::memchr(buffer + pos, '\0', size - pos);
        if (!nul) return;
        pos = static_cast<size_t>(static_cast<const char*>(nul) - buffer) + 1;
    }
    const size_t keyLength = key ? std::strlen(key) : 0;
    const size_t valueLength = value ? std::strlen(value) : 0;
    const size_t entryLength = keyLength + 1 + valueLength;
    if (pos + entryLength + 2 > size) return;
    if (keyLength) std::memcpy(buffer + pos, key, keyLength);
    buffer[pos + keyLength] = '=';
    if (valueLength) std::memcpy(buffer + pos + keyLength + 1, value, valueLength);
    buffer[pos + entryLength] = '\0';
    buffer[pos + entryLength + 1] = '\0';
}

void KvcAddListCString(const char* key, const CKvcString& value, char* buffer, int bufferSize) {
    KvcAddListValue(key, value.c_str(), buffer, bufferSize);
}

void KvcAddListInt(const char* key, int value, char* buffer, int bufferSize) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    KvcAddListValue(key, text, buffer, bufferSize);
}
