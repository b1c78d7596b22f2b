#include "platform/curl/FtpListing.h"

#include <cctype>
#include <sstream>

namespace tw::platform {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Skips count whitespace-separated fields from pos; npos when the line has fewer.
size_t SkipFields(const std::string& line, size_t pos, int count) {
    for (int i = 0; i < count; ++i) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) return pos;
        pos = line.find_first_of(" \t", pos);
        if (pos == std::string::npos) return pos;
    }
    return line.find_first_not_of(" \t", pos);
}

bool IsDosDate(const std::string& field) {
    return field.size() >= 8 && std::isdigit(static_cast<unsigned char>(field[0])) &&
           std::isdigit(static_cast<unsigned char>(field[1])) && field[2] == '-';
}

}  // namespace

std::vector<FtpEntry> FtpParseMlsd(const std::string& listing) {
    std::vector<FtpEntry> entries;
    for (const std::string& line : Lines(listing)) {
        // "fact=value;fact=value; name": the name follows the first space.
        const size_t space = line.find(' ');
        if (space == std::string::npos || space + 1 >= line.size()) continue;
        const std::string facts = Lower(line.substr(0, space));
        FtpEntry entry;
        entry.Name = line.substr(space + 1);
        const size_t type = facts.find("type=");
        if (type != std::string::npos && (type == 0 || facts[type - 1] == ';')) {
            const size_t end = facts.find(';', type);
            const std::string value = facts.substr(type + 5, end - type - 5);
            if (value == "cdir" || value == "pdir") continue;
            entry.IsDirectory = value == "dir";
        }
        entries.push_back(entry);
    }
    return entries;
}

std::vector<FtpEntry> FtpParseList(const std::string& listing) {
    std::vector<FtpEntry> entries;
    for (const std::string& line : Lines(listing)) {
        FtpEntry entry;
        if (IsDosDate(line)) {
            // date, time, "<DIR>" or the size, then the name.
            const size_t sizePos = SkipFields(line, 0, 2);
            if (sizePos == std::string::npos) continue;
            entry.IsDirectory = line.compare(sizePos, 5, "<DIR>") == 0;
            const size_t namePos = SkipFields(line, sizePos, 1);
            if (namePos == std::string::npos) continue;
            entry.Name = line.substr(namePos);
        } else if (std::string("-dlbcps").find(line[0]) != std::string::npos && line.size() >= 10) {
            // mode, links, owner, group, size, month, day, year or time, then the name.
            const size_t namePos = SkipFields(line, 0, 8);
            if (namePos == std::string::npos) continue;
            entry.Name = line.substr(namePos);
            entry.IsDirectory = line[0] == 'd';
            if (line[0] == 'l') {
                const size_t arrow = entry.Name.find(" -> ");
                if (arrow != std::string::npos) entry.Name.resize(arrow);
            }
        } else {
            continue;
        }
        if (entry.Name.empty() || entry.Name == "." || entry.Name == "..") continue;
        entries.push_back(entry);
    }
    return entries;
}

bool FtpNameMatches(const std::string& pattern, const std::string& name, bool caseless) {
    const std::string p = caseless ? Lower(pattern) : pattern;
    const std::string n = caseless ? Lower(name) : name;
    // Greedy match with backtracking to the last '*'.
    size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

const FtpEntry* FtpFindEntry(const std::vector<FtpEntry>& entries, const std::string& pattern) {
    for (const bool caseless : {false, true}) {
        for (const FtpEntry& entry : entries) {
            if (FtpNameMatches(pattern, entry.Name, caseless)) return &entry;
        }
    }
    return nullptr;
}

}  // namespace tw::platform
