/*
 * Searches a file piece by piece in a fixed buffer, carrying the tail of each unfinished line into
 * the next piece, so memory use does not grow with line length.
 */
#include "kernel/checks/FileContainsText.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "config/TwNames.h"

namespace {

struct FileCloser {
    // unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches
    // fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

void LowerAscii(std::string& text) {
    for (char& c : text) {
        // Works without the locale, so bytes outside A to Z, such as those of UTF-8 letters, must
        // match exactly.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

}  // namespace

int FileContainsText(const char* path, const char* pattern, int& isBinary) {
    isBinary = 0;
    if (path == nullptr || *path == '\0' || pattern == nullptr || *pattern == '\0') return 0;
    std::string wanted(pattern);
    LowerAscii(wanted);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "r"));
    if (!file) return 0;

    char buffer[kFileSearchPieceLength + 1];
    // The end of the previous piece of the same line, so that a match across the cut between
    // two pieces is found; empty after a line break.
    std::string carried;
    while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
        const std::string piece(buffer);
        // Tested before the piece is searched, but a match in an earlier piece has already
        // returned 1 by then.
        if (TwIsBinaryLine(piece)) {
            isBinary = 1;
            return 0;
        }
        std::string text = carried + piece;
        LowerAscii(text);
        if (text.find(wanted) != std::string::npos) return 1;
        const bool lineEnded = !piece.empty() && piece.back() == '\n';
        carried.clear();
        if (!lineEnded && wanted.size() > 1) {
            // One character less than the pattern is enough: for "error" the last 4 are kept, so
            // "err" at the end of one piece and "or" at the start of the next still match.
            const size_t keep = std::min(wanted.size() - 1, text.size());
            carried = text.substr(text.size() - keep);
        }
    }
    return 0;
}
