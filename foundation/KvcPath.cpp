#include "foundation/KvcPath.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

constexpr const char kRootMarker[] = "<TARROWROOT>";
constexpr size_t kRootMarkerLength = sizeof kRootMarker - 1;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t FindMarker(const std::string& text, size_t from) {
    for (size_t i = from; i + kRootMarkerLength <= text.size(); ++i) {
        if (strncasecmp(text.c_str() + i, kRootMarker, kRootMarkerLength) == 0) return i;
    }
    return std::string::npos;
}

}  // namespace

CKvcString& KvcToLocalPath(const char* stored, const char* root, CKvcString& out) {
    std::string text = stored ? stored : "";
    if (root) {
        const std::string rootText = root;
        size_t pos = FindMarker(text, 0);
        while (pos != std::string::npos) {
            std::string replacement = rootText;
            const size_t after = pos + kRootMarkerLength;
            if (!replacement.empty() && !IsSeparator(replacement.back()) && after < text.size() &&
                !IsSeparator(text[after])) {
                replacement += '/';
            }
            text.replace(pos, kRootMarkerLength, replacement);
            pos = FindMarker(text, pos + replacement.size());
        }
    }
    bool network = text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]);
    if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') {
        text.erase(0, 2);
        if (text.empty() || !IsSeparator(text[0])) text.insert(text.begin(), '/');
        network = false;
    }
    std::string local;
    local.reserve(text.size() + 1);
    if (network) local.push_back('/');
    for (const char ch : text) {
        const char c = IsSeparator(ch) ? '/' : ch;
        if (c == '/' && !local.empty() && local.back() == '/' && !(network && local.size() == 1)) {
            continue;
        }
        local += c;
    }
    out.Set(local.c_str());
    return out;
}
