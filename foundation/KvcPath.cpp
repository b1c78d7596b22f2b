/*
 * Stored Windows paths become local in two steps: KvcToLocalPath rewrites the text alone, then
 * ResolveShare seeks a local place for what is still a "//host/share" path. The second step looks
 * for "/" only, so a path that begins with backslashes must pass the first step or it comes back
 * unchanged. The first step drops any drive letter, so KvcIsDriveMapped has to see the text before
 * it. No state is kept between calls.
 */
#include "foundation/KvcPath.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/KvcNetUse.h"
#include "platform/fs/Mounts.h"
#include "platform/text/AsciiCase.h"

namespace {

constexpr const char kRootMarker[] = "<TARROWROOT>";
constexpr size_t kRootMarkerLength = sizeof kRootMarker - 1;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsSystemDrive(char letter) { return letter == 'c' || letter == 'C'; }

bool HasDrive(const std::string& text) {
    return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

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
            // With root "/opt/x", "<TARROWROOT>bin" gives "/opt/x/bin". An empty root, or a marker
            // at the end of the text, gets no slash.
            if (!replacement.empty() && !IsSeparator(replacement.back()) && after < text.size() &&
                !IsSeparator(text[after])) {
                replacement += '/';
            }
            text.replace(pos, kRootMarkerLength, replacement);
            // The search goes on behind the inserted root, so a root that itself holds the marker
            // cannot loop forever.
            pos = FindMarker(text, pos + replacement.size());
        }
    }
    bool network = text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]);
    if (HasDrive(text)) {
        text.erase(0, 2);
        // A drive-relative "C:temp" is taken from the root as "/temp", and a bare "C:" becomes
        // "/".
        if (text.empty() || !IsSeparator(text[0])) text.insert(text.begin(), '/');
        network = false;
    }
    std::string local;
    local.reserve(text.size() + 1);
    if (network) local.push_back('/');
    for (const char ch : text) {
        const char c = IsSeparator(ch) ? '/' : ch;
        // For a network path local already holds one slash, so the first slash of the text is let
        // through at size 1 and later ones are dropped: "\\\host" gives "//host".
        if (c == '/' && !local.empty() && local.back() == '/' && !(network && local.size() == 1)) {
            continue;
        }
        local += c;
    }
    out.Set(local.c_str());
    return out;
}

namespace {

namespace fs = tw::platform::fs;

// mountInfo null: this process's mount table.
CKvcString& ResolveShare(const char* path, const char* mountInfo, CKvcString& out) {
    const std::string text = path ? path : "";
    // The unchanged path is the answer for each early return below. It was copied first, so path
    // may point into out.
    out.Set(text.c_str());
    if (text.size() < 3 || text[0] != '/' || text[1] != '/') return out;
    const size_t hostEnd = text.find('/', 2);
    if (hostEnd == std::string::npos || hostEnd == 2) return out;
    const size_t shareEnd = text.find('/', hostEnd + 1);
    const std::string host = text.substr(2, hostEnd - 2);
    const std::string share = text.substr(
        hostEnd + 1, shareEnd == std::string::npos ? std::string::npos : shareEnd - hostEnd - 1);
    if (share.empty()) return out;
    std::string rest = shareEnd == std::string::npos ? "" : text.substr(shareEnd);
    if (share.size() == 2 && share[1] == '$' &&
        std::isalpha(static_cast<unsigned char>(share[0])) && KvcIsLocalComputer(host.c_str())) {
        // Only the system drive has a place here; another drive of this computer has none.
        if (!IsSystemDrive(share[0])) {
            out.Set("");
            return out;
        }
        out.Set(rest.empty() ? "/" : rest.c_str());
        return out;
    }
    std::vector<fs::MountEntry> mounts;
    if (mountInfo != nullptr) {
        mounts = fs::ParseMountInfo(mountInfo);
    } else if (fs::ReadMountTable(mounts) != 0) {
        return out;
    }
    const std::string source = "//" + host + "/" + share;
    for (const fs::MountEntry& mount : mounts) {
        if (mount.fsType != "cifs" && mount.fsType != "smb3") continue;
        // A mount source "//srv/data/" has to match the share "//srv/data"; the size limit keeps
        // the leading "//".
        std::string mountSource = mount.source;
        while (mountSource.size() > 2 && mountSource.back() == '/') mountSource.pop_back();
        if (!tw::platform::text::EqualsNoCase(mountSource, source)) continue;
        std::string local = mount.mountPoint;
        // A share mounted at "/" with rest "/a" gives "/a", not "//a", which would read as a
        // network path again.
        if (!rest.empty()) {
            if (!local.empty() && local.back() == '/') local.pop_back();
            local += rest;
        }
        out.Set(local.c_str());
        return out;
    }
    return out;
}

}  // namespace

int KvcIsDriveMapped(const char* stored) {
    const std::string text = stored ? stored : "";
    return !HasDrive(text) || IsSystemDrive(text[0]) ? 1 : 0;
}

CKvcString& KvcResolveSharePath(const char* path, CKvcString& out) {
    return ResolveShare(path, nullptr, out);
}

CKvcString& KvcResolveSharePathIn(const char* path, const char* mountInfo, CKvcString& out) {
    // Null turns into an empty table here, because ResolveShare takes null as the request to read
    // the real one.
    return ResolveShare(path, mountInfo ? mountInfo : "", out);
}
