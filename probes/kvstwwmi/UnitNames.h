// The texts the library checks and builds: unit names, the computer a call names, the remote
// command lines and the unit list that a remote systemctl prints. Plain functions on values,
// callable from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/ssh/SshText.h"

namespace kvstwwmi {

// Quoting for the remote shell and the split of a Connect's computer text.
using tw::platform::ssh::ShellQuote;
using tw::platform::ssh::SplitComputer;

struct UnitEntry {
    std::string Name;         // "nginx.service"
    std::string Description;  // "" when the manager has none
};

// true when text holds only the characters of a unit name (letters, digits, ":", "-", "_",
// ".", "\", "@"), is not empty and at most 255 bytes long, and does not begin with "-".
bool IsValidUnitName(const std::string& text);
// The unit a service name means: the name as it is when it has a unit suffix, else
// name + ".service".
std::string MangleUnitName(const std::string& name);
// true when host (without a port) names this computer: "", ".", "localhost", a loopback
// address or this host's own name (letter case ignored, with or without its domain).
bool IsLocalComputer(const std::string& host, const std::string& ownHostName);

// The remote command lines; unit is a checked, mangled name.
std::string RestartCommand(const std::string& unit);
std::string ShowUnitCommand(const std::string& unit);
std::string RebootCommand();
std::string ListUnitsCommand();
// The lines of "systemctl list-units --plain --no-legend": unit, load, active and sub state,
// then the description. Lines that do not name a ".service" unit are skipped.
std::vector<UnitEntry> ParseListUnits(const std::string& output);

}  // namespace kvstwwmi
