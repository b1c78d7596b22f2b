/*
 * Decides which texts may become part of a service command, builds the systemctl command lines and
 * reads back the unit list. A service name is first completed with a suffix and checked against
 * the allowed characters; the command builders then quote it as one shell argument, after "--" so
 * that it cannot be read as an option. The list parser applies the same check to the names it
 * receives. The functions keep no state and report bad input by false or by leaving a line out.
 */
#include "UnitNames.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <sstream>

#include "platform/text/AsciiCase.h"

namespace kvstwwmi {

namespace {

constexpr size_t kMaxUnitName = 255;

// The unsigned parameter matters: isalnum is undefined for negative values, which a plain char
// above 127 may have.
bool IsUnitChar(unsigned char c) {
    return std::isalnum(c) != 0 || c == ':' || c == '-' || c == '_' || c == '.' || c == '\\' ||
           c == '@';
}

using tw::platform::text::EqualsNoCase;

}  // namespace

bool IsValidUnitName(const std::string& text) {
    // A leading "-" is refused because a command would take such a name for an option.
    if (text.empty() || text.size() > kMaxUnitName || text[0] == '-') return false;
    for (unsigned char c : text) {
        if (!IsUnitChar(c)) return false;
    }
    return true;
}

std::string MangleUnitName(const std::string& name) {
    static const char* const kSuffixes[] = {".service", ".socket", ".target",   ".timer",
                                            ".mount",   ".path",   ".slice",    ".scope",
                                            ".device",  ".swap",   ".automount"};
    for (const char* suffix : kSuffixes) {
        const std::string s(suffix);
        // The strict comparison demands something before the suffix: "a.socket" is kept, while
        // ".service" alone becomes ".service.service". Case counts, so "a.SERVICE" gets a suffix
        // too.
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            return name;
        }
    }
    return name + ".service";
}

bool IsLocalComputer(const std::string& host, const std::string& ownHostName) {
    if (host.empty() || host == "." || EqualsNoCase(host, "localhost") ||
        EqualsNoCase(host, "localhost.localdomain")) {
        return true;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    if (ownHostName.empty()) return false;
    if (EqualsNoCase(host, ownHostName)) return true;
    // "web01" and "web01.example.org" name the same computer.
    const std::string ownShort = ownHostName.substr(0, ownHostName.find('.'));
    const std::string hostShort = host.substr(0, host.find('.'));
    const bool ownHasDomain = ownShort.size() != ownHostName.size();
    const bool hostHasDomain = hostShort.size() != host.size();
    // Short names are compared only when exactly one side has a domain. "web01.a.org" and
    // "web01.b.org" are different computers although both start with "web01".
    if (ownHasDomain != hostHasDomain) return EqualsNoCase(ownShort, hostShort);
    return false;
}

std::string RestartCommand(const std::string& unit) {
    return "systemctl restart -- " + ShellQuote(unit);
}

std::string ShowUnitCommand(const std::string& unit) {
    return "systemctl show -p LoadState -p ActiveState -p SubState -p Description -- " +
           ShellQuote(unit);
}

std::string RebootCommand() { return "systemctl reboot"; }

std::string ListUnitsCommand() {
    return "systemctl list-units --type=service --all --plain --no-legend --no-pager --full";
}

std::vector<UnitEntry> ParseListUnits(const std::string& output) {
    std::vector<UnitEntry> units;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string name, load, active, sub;
        // A line with fewer than four fields, such as an empty one, is no unit line.
        if (!(fields >> name >> load >> active >> sub)) continue;
        const std::string suffix = ".service";
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
            !IsValidUnitName(name)) {
            continue;
        }
        std::string description;
        std::getline(fields, description);
        // Extraction stops right after the sub state, so the rest starts with the separating
        // blanks; an all-blank rest gives an empty description.
        const size_t first = description.find_first_not_of(" \t");
        description = first == std::string::npos ? "" : description.substr(first);
        units.push_back({name, description});
    }
    return units;
}

}  // namespace kvstwwmi
