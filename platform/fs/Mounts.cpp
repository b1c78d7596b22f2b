/*
 * Turns mountinfo text into mount entries. ReadMountTable loads the text through ReadWholeFile and
 * hands it to ParseMountInfo, which cuts it into lines, splits a line at blanks and decodes the
 * fields it keeps. Splitting comes before decoding, since a decoded blank inside a mount point
 * would otherwise break the field in two.
 */
#include "platform/fs/Mounts.h"

#include <cerrno>

#include "platform/fs/Directory.h"

namespace tw::platform::fs {

namespace {

// mountinfo escapes blank, tab, newline and backslash as a backslash and three octal digits.
std::string Unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // An escape needs three more characters after the backslash; a shorter tail is copied as
        // it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1];
            const char b = field[i + 2];
            const char c = field[i + 3];
            // A first digit of at most 3 keeps the value in one byte: "\377" is 255. "\040" gives
            // 4 << 3 = 32, a blank.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size()) break;
        const size_t end = line.find(' ', pos);
        const size_t stop = end == std::string_view::npos ? line.size() : end;
        fields.push_back(line.substr(pos, stop - pos));
        pos = stop;
    }
    return fields;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        const std::vector<std::string_view> fields = SplitBlanks(text.substr(pos, stop - pos));
        pos = stop + 1;
        // id parent major:minor root mount-point options [optional...] - type source super
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // Optional fields vary in number, so type and source are found from the dash: with two of
        // them it is field 8, type 9 and source 10. Without a dash the search runs off the end and
        // the line is skipped.
        if (fields.size() < 5 || dash + 2 >= fields.size()) continue;
        MountEntry entry;
        entry.mountPoint = Unescape(fields[4]);
        entry.fsType = Unescape(fields[dash + 1]);
        entry.source = Unescape(fields[dash + 2]);
        out.push_back(std::move(entry));
    }
    return out;
}

// On a failed read out stays empty and holds nothing from an earlier call.
int ReadMountTable(std::vector<MountEntry>& out) {
    out.clear();
    std::string text;
    const int rc = ReadWholeFile("/proc/self/mountinfo", text);
    if (rc != 0) return rc;
    out = ParseMountInfo(text);
    return 0;
}

}  // namespace tw::platform::fs
