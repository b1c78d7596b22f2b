/*
 * Manages Samba's registry shares by running net and testparm as child processes and turning exit
 * codes and output into a number plus a reason text. Questions go to testparm and changes to net,
 * both through Start, which fills a Run that the public methods read. AddShare makes its checks
 * before the first net call, so a request refused by them leaves Samba untouched. DeleteShareOf
 * asks for the share's folder and compares it before it hands over to DeleteShare.
 */
#include "platform/smbshare/SambaShares.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/spawn/Spawn.h"

namespace tw::platform::smbshare {

namespace {

constexpr size_t kMaxNameLength = 80;
constexpr std::string_view kForbidden = "%<>*?|/\\+=;:\",[]";
constexpr std::array<std::string_view, 5> kSpecialSections = {"global", "homes", "printers", "ipc$",
                                                              "print$"};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string TrimLineEnds(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A folder path without its trailing "/" (the file system root stays "/").
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The same folder for two paths, whether or not either has a trailing "/" or a link in it.
bool SameFolder(const std::string& a, const std::string& b) {
    // equivalent follows links but needs existing folders; with ec it gives false instead of
    // throwing, and the text comparison then decides, so "/srv/tw/" and "/srv/tw" match even when
    // the folder is gone.
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    return WithoutTrailingSlash(a) == WithoutTrailingSlash(b);
}

}  // namespace

std::string CheckShareName(const std::string& name) {
    if (name.empty()) return "The share name is empty";
    if (name.size() > kMaxNameLength) return "The share name is longer than 80 characters";
    // Bytes are tested, not characters: a tab (0x09) is refused, while the bytes of a non-ASCII
    // UTF-8 letter, 0x80 and above, pass and count singly towards the length limit.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return "The share name contains a control character";
        if (kForbidden.find(static_cast<char>(c)) != std::string_view::npos)
            return std::string("The share name contains the character '") + static_cast<char>(c) +
                   "'";
    }
    if (name.front() == ' ' || name.back() == ' ')
        return "The share name begins or ends with a blank";
    // The table is in lower case, so "PRINTERS" must be lowered to be found in it.
    const std::string lower = Lower(name);
    for (std::string_view special : kSpecialSections)
        if (lower == special) return "'" + name + "' is a special section of Samba";
    return "";
}

// Outcome of one program run. Started with ExitCode still -1 means the program was launched but
// timed out or did not exit normally, so Succeeded is false for it too.
struct SambaShares::Run {
    bool Started = false;
    int ExitCode = -1;
    std::string Output;
    // Why it failed, from its error output (or its output) when it said nothing else.
    std::string Reason;
    bool Succeeded() const { return Started && ExitCode == 0; }
};

SambaShares::SambaShares(SambaSettings settings) : m_settings(std::move(settings)) {}

// Finds the program, builds its argument vector, runs it and reduces the result to a Run. Both
// early returns leave Started false, which tells callers that the program could not be run at all.
SambaShares::Run SambaShares::Start(const std::string& program,
                                    std::initializer_list<std::string> args,
                                    bool configFirst) const {
    Run run;
    const std::string found = spawn::FindProgram(program);
    if (found.empty()) {
        run.Reason = kSambaMissing;
        return run;
    }
    spawn::RunRequest request;
    request.Argv.push_back(found);
    // net takes the configuration as an option before its command, testparm as its last
    // argument.
    if (configFirst) {
        request.Argv.push_back("-s");
        request.Argv.push_back(m_settings.ConfigFile);
    }
    request.Argv.insert(request.Argv.end(), args.begin(), args.end());
    if (!configFirst) request.Argv.push_back(m_settings.ConfigFile);
    request.Timeout = m_settings.Timeout;
    const spawn::RunResult result = spawn::RunCaptured(request);
    if (result.Failure != spawn::RunFailure::None) {
        run.Reason = kSambaMissing;
        return run;
    }
    run.Started = true;
    run.Output = result.Output;
    if (result.TimedOut) {
        run.Reason = program + " did not answer in time";
    } else if (!result.Exited) {
        run.Reason = program + " ended abnormally";
    } else {
        run.ExitCode = result.ExitCode;
        // The first line of the error output that is not testparm's banner.
        std::string said;
        for (const std::string& text : {result.Error, result.Output}) {
            size_t start = 0;
            while (said.empty() && start < text.size()) {
                size_t end = text.find('\n', start);
                // Without a final newline the rest of the text is the line; start then becomes
                // size + 1, which ends the loop.
                if (end == std::string::npos) end = text.size();
                const std::string line = TrimLineEnds(text.substr(start, end - start));
                if (!line.empty() && line.rfind("Load smb config files", 0) != 0 &&
                    line.rfind("Loaded services file", 0) != 0 && line.rfind("Weak crypto", 0) != 0)
                    said = line;
                start = end + 1;
            }
            if (!said.empty()) break;
        }
        // Reason is set after a successful run too, where it may hold ordinary output, so callers
        // read it only once Succeeded or Started is false.
        run.Reason = !said.empty()
                         ? said
                         : program + " ended with exit code " + std::to_string(result.ExitCode);
    }
    return run;
}

SambaShares::Run SambaShares::Net(std::initializer_list<std::string> args) const {
    return Start(m_settings.NetProgram, args, true);
}

SambaShares::Run SambaShares::Testparm(std::initializer_list<std::string> args) const {
    return Start(m_settings.TestparmProgram, args, false);
}

int SambaShares::RegistrySharesOn(std::string& reason) const {
    reason.clear();
    // "-s" keeps testparm from waiting for the Enter key before it prints.
    const Run run = Testparm({"-s", "--parameter-name=registry shares"});
    if (!run.Succeeded()) {
        reason = run.Reason;
        return -1;
    }
    // An answer of "Yes" with a line end becomes "yes"; any other text counts as off.
    if (Lower(TrimLineEnds(run.Output)) == "yes") return 1;
    reason = kRegistrySharesOff;
    return 0;
}

int SambaShares::AddShare(const std::string& path, const std::string& name,
                          const std::string& remark, std::string& reason) const {
    reason = CheckShareName(name);
    if (!reason.empty()) return -1;
    std::error_code ec;
    const std::string folder = WithoutTrailingSlash(path);
    // ec keeps is_directory from throwing, so a folder that cannot be examined is refused like a
    // missing one. A relative path gets the same answer.
    if (folder.empty() || folder[0] != '/' || !std::filesystem::is_directory(folder, ec)) {
        reason = "The folder '" + path + "' does not exist";
        return -1;
    }
    // Samba expands "%" variables in a share's path.
    if (folder.find('%') != std::string::npos) {
        reason = "The folder '" + path + "' contains '%'";
        return -1;
    }
    // "valid users" is a list in which blanks and commas separate entries and a leading "@", "+"
    // or "&" selects how a group is looked up, so a group name holding one of these could be read
    // as something else.
    if (m_settings.Group.empty() ||
        m_settings.Group.find_first_of(" ,@+&\"") != std::string::npos) {
        reason = "The group '" + m_settings.Group + "' cannot be named in a share";
        return -1;
    }
    // net conf takes a share while Samba ignores registry shares: it would never be served.
    if (RegistrySharesOn(reason) != 1) return -1;

    const Run add = Net({"conf", "addshare", name, folder, "writeable=y", "guest_ok=n", remark});
    if (!add.Succeeded()) {
        reason = add.Reason;
        return -1;
    }
    // The leading "@" marks a group: for the group "tarrowind" the value is "@tarrowind".
    const Run restrict = Net({"conf", "setparm", name, "valid users", "@" + m_settings.Group});
    if (!restrict.Succeeded()) {
        reason = restrict.Reason;
        // The clean-up gets its own string, so the caller still learns why the restriction failed.
        std::string ignored;
        DeleteShare(name, ignored);
        return -1;
    }
    return 0;
}

int SambaShares::GetShareInfo(const std::string& name, std::string& reason) const {
    reason.clear();
    if (name.empty()) return 0;
    const Run run = Testparm({"-s", "--section-name=" + name});
    if (!run.Started) {
        reason = run.Reason;
        return -1;
    }
    return run.ExitCode == 0 ? 1 : 0;
}

int SambaShares::GetSharePath(const std::string& name, std::string& path,
                              std::string& reason) const {
    path.clear();
    reason.clear();
    if (name.empty()) {
        reason = "The share name is empty";
        return -1;
    }
    const Run run = Testparm({"-s", "--section-name=" + name, "--parameter-name=path"});
    if (!run.Succeeded()) {
        reason = run.Started ? "Samba has no share '" + name + "'" : run.Reason;
        return -1;
    }
    // The line end has to go, or the path would not match a folder in DeleteShareOf.
    path = TrimLineEnds(run.Output);
    return 0;
}

int SambaShares::DeleteShare(const std::string& name, std::string& reason) const {
    reason = CheckShareName(name);
    if (!reason.empty()) return -1;
    const Run run = Net({"conf", "delshare", name});
    if (!run.Succeeded()) {
        reason = run.Reason;
        return -1;
    }
    return 0;
}

int SambaShares::DeleteShareOf(const std::string& name, const std::string& root,
                               std::string& reason) const {
    std::string path;
    if (GetSharePath(name, path, reason) != 0) return -1;
    // An empty root is refused first, because SameFolder's text comparison would accept it for an
    // empty path.
    if (root.empty() || !SameFolder(path, root)) {
        reason = "The share '" + name + "' serves '" + path + "', not the engine's folder '" +
                 root + "'";
        return -1;
    }
    return DeleteShare(name, reason);
}

}  // namespace tw::platform::smbshare
