/*
 * Reads and edits INI files by path on top of Document. The read functions go through Load, which
 * hands out a shared immutable Document, from g_cache if the file's version still matches and
 * freshly parsed otherwise. Writes all end in Apply, which parses the current content inside the
 * fs::RewriteFile callback, runs the edits in order and serializes the result. Apply does not
 * touch the cache; the version check in the next Load decides whether a cached Document still
 * holds.
 */
#include "platform/ini/IniFile.h"

#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/fs/AtomicFile.h"

namespace tw::platform::ini {

namespace {

namespace fs = tw::platform::fs;

constexpr size_t kCacheSlots = 8;
// Measured on the file, not on the parsed form. With 8 slots the cache stands for at most 128 MiB
// of file text, and the Documents take more, as each line is a string of its own.
constexpr off_t kCacheMaxBytes = 16 * 1024 * 1024;
// A file changed within this many seconds of being read is not cached: its timestamps come
// from a coarse clock, so a second change of the same size could carry the same times.
constexpr time_t kSettledSeconds = 2;

struct CacheSlot {
    std::string path;
    fs::FileVersion version;
    // Shared so that a reader can go on using its Document after the slot is evicted or ClearCache
    // has run.
    std::shared_ptr<const Document> doc;
};

std::mutex g_cacheMutex;         // guards g_cache
std::vector<CacheSlot> g_cache;  // most recently used first
time_t (*g_cacheClock)() = nullptr;

// The comparison is strict: a file changed at second 100 is still unsettled at 102 and settled at
// 103. ctime is tested as well because mtime can be set back by a program, while ctime moves on
// with such a change.
bool Settled(const fs::FileVersion& v) {
    const time_t now = g_cacheClock ? g_cacheClock() : time(nullptr);
    return v.mtime.tv_sec + kSettledSeconds < now && v.ctime.tv_sec + kSettledSeconds < now;
}

// The parsed file, from the cache when the file is unchanged.
int Load(const std::string& path, std::shared_ptr<const Document>& doc) {
    fs::FileVersion version;
    int rc = fs::StatVersion(path, version);
    if (rc != 0) return rc;
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        for (size_t i = 0; i < g_cache.size(); ++i) {
            if (g_cache[i].path == path && g_cache[i].version == version) {
                doc = g_cache[i].doc;
                if (i != 0) std::swap(g_cache[i], g_cache[0]);
                return 0;
            }
        }
    }
    // Reading and parsing run without the lock, so a slow file does not hold up readers of cached
    // ones. Two threads may therefore parse the same file at once.
    std::string text;
    rc = fs::ReadVersioned(path, text, version);
    if (rc != 0) return rc;
    auto parsed = std::make_shared<const Document>(Document::Parse(text));
    doc = parsed;
    // The caller has its Document by now; a file that is too large or too fresh is just parsed
    // again on the next read.
    if (version.size > kCacheMaxBytes || !Settled(version)) return 0;
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    // Drops the slot of an older version, or the one another thread added meanwhile, so that a
    // path has one slot at most.
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->path == path) {
            g_cache.erase(it);
            break;
        }
    }
    if (g_cache.size() >= kCacheSlots) g_cache.pop_back();
    g_cache.insert(g_cache.begin(), CacheSlot{path, version, std::move(parsed)});
    return 0;
}

// One such edit in a batch is enough for Apply to go on when the file is missing.
bool Creates(const Edit& e) {
    return e.kind == Edit::Kind::SetValue || e.kind == Edit::Kind::ReplaceSection;
}

}  // namespace

Edit Edit::Set(std::string section, std::string key, std::string value) {
    Edit e;
    e.kind = Kind::SetValue;
    e.section = std::move(section);
    e.key = std::move(key);
    e.value = std::move(value);
    return e;
}

Edit Edit::Delete(std::string section, std::string key) {
    Edit e;
    e.kind = Kind::DeleteKey;
    e.section = std::move(section);
    e.key = std::move(key);
    return e;
}

Edit Edit::Replace(std::string section, std::vector<std::string> entries) {
    Edit e;
    e.kind = Kind::ReplaceSection;
    e.section = std::move(section);
    e.entries = std::move(entries);
    return e;
}

Edit Edit::Remove(std::string section) {
    Edit e;
    e.kind = Kind::DeleteSection;
    e.section = std::move(section);
    return e;
}

int ReadValue(const std::string& path, std::string_view section, std::string_view key,
              std::string& value) {
    // Cleared before Load, so that a file error leaves no old content in the output either.
    value.clear();
    std::shared_ptr<const Document> doc;
    const int rc = Load(path, doc);
    if (rc != 0) return rc;
    return doc->GetValue(section, key, value) ? 0 : kNotFound;
}

int ReadSection(const std::string& path, std::string_view section,
                std::vector<std::string>& entries) {
    entries.clear();
    std::shared_ptr<const Document> doc;
    const int rc = Load(path, doc);
    if (rc != 0) return rc;
    return doc->GetSection(section, entries) ? 0 : kNotFound;
}

int ReadSectionNames(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::shared_ptr<const Document> doc;
    const int rc = Load(path, doc);
    if (rc != 0) return rc;
    names = doc->GetSectionNames();
    return 0;
}

int Apply(const std::string& path, const std::vector<Edit>& edits, const ApplyOptions& options) {
    bool creates = false;
    for (const Edit& e : edits) creates = creates || Creates(e);
    fs::RewriteOptions rewrite;
    rewrite.createIfMissing = options.createIfMissing;
    rewrite.lockTimeout = options.lockTimeout;
    return fs::RewriteFile(
        path,
        [&](std::string& content, bool existed) -> int {
            // Leaves before parsing, as a batch of deletions has nothing to do in a missing file.
            if (!existed && !creates) return fs::kRewriteUnchanged;
            // Works on the content handed in and not on a cached Document, which could be older
            // than what is being rewritten.
            Document doc = Document::Parse(content);
            for (const Edit& e : edits) {
                int rc = 0;
                switch (e.kind) {
                    case Edit::Kind::SetValue:
                        rc = doc.SetValue(e.section, e.key, e.value);
                        break;
                    case Edit::Kind::DeleteKey:
                        rc = doc.DeleteKey(e.section, e.key);
                        break;
                    case Edit::Kind::ReplaceSection:
                        rc = doc.ReplaceSection(e.section, e.entries);
                        break;
                    case Edit::Kind::DeleteSection:
                        rc = doc.DeleteSection(e.section);
                        break;
                }
                // The first failing edit ends the batch. content has not been assigned yet, so the
                // edits before it are lost with doc and none is applied alone.
                if (rc != 0) return rc;
            }
            // Changed() tells that some edit altered a line, not that the end result differs:
            // setting a new key and deleting it again still rewrites the file.
            if (existed && !doc.Changed()) return fs::kRewriteUnchanged;
            content = doc.Serialize();
            return 0;
        },
        rewrite);
}

int WriteValue(const std::string& path, std::string_view section, std::string_view key,
               std::string_view value) {
    return Apply(path, {Edit::Set(std::string(section), std::string(key), std::string(value))});
}

int DeleteKey(const std::string& path, std::string_view section, std::string_view key) {
    return Apply(path, {Edit::Delete(std::string(section), std::string(key))});
}

int WriteSection(const std::string& path, std::string_view section,
                 const std::vector<std::string>& entries) {
    return Apply(path, {Edit::Replace(std::string(section), entries)});
}

int DeleteSection(const std::string& path, std::string_view section) {
    return Apply(path, {Edit::Remove(std::string(section))});
}

void ClearCache() {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache.clear();
}

void SetCacheClock(time_t (*now)()) { g_cacheClock = now; }

}  // namespace tw::platform::ini
