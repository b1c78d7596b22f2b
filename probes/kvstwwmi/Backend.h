// The service managers a probe talks to once connected: systemd on this computer over sd-bus,
// systemctl on another computer over SSH, or the recording back end that tests select. A back
// end belongs to one probe and is used by one thread at a time. The SSH back end also offers
// its session as the system source of the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UnitNames.h"

namespace tw::platform::ssh {
class SshSession;
}

namespace kvstwwmi {

class SystemSource;

// Writes one trace line of a probe; never given a password.
using TraceFn = std::function<void(const std::string& line)>;

// What a service manager tells of one unit; LoadState "not-found" for a unit it does not know.
struct UnitStatus {
    std::string LoadState;
    std::string ActiveState;
    std::string SubState;
    std::string Description;
};

class Backend {
public:
    virtual ~Backend() = default;
    // unit: a checked, mangled unit name. KVSTWWMI_OK or a KVSTWWMI_E_ code.
    virtual int32_t RestartUnit(const std::string& unit) = 0;
    virtual int32_t Reboot() = 0;
    virtual int32_t ListUnits(std::vector<UnitEntry>& units) = 0;
    virtual int32_t UnitState(const std::string& unit, UnitStatus& status) = 0;
    // The system source of another computer; null where the probe reads this one's own.
    virtual SystemSource* RemoteSystem() { return nullptr; }
};

// Runs one fixed command line in a channel of its own on session: KVSTWWMI_OK for exit status
// 0 with its output; KVSTWWMI_E_CONNECT when it could not start, else KVSTWWMI_E_FAILED.
int32_t RunRemote(tw::platform::ssh::SshSession& session, const std::string& host,
                  const TraceFn& trace, const std::string& command, std::string& output);

// systemd of this computer on the system bus (DBUS_SYSTEM_BUS_ADDRESS, as sd-bus reads it).
int32_t ConnectSystemdBus(const TraceFn& trace, std::unique_ptr<Backend>& backend);

// Where and as whom an SSH back end logs on.
struct SshTarget {
    std::string Host;
    int Port = 22;
    std::string User;      // "" for the local user's name
    std::string Password;  // "" for key authentication
    bool HasPassword = false;
    std::string KnownHostsFile;  // host keys accepted; an unknown key is refused
    std::string IdentityFile;    // private key for key authentication; "" for the usual ones
    int TimeoutMs = 120000;      // per network step, and for one command to end
};
int32_t ConnectSsh(const SshTarget& target, const TraceFn& trace,
                   std::unique_ptr<Backend>& backend);

// The back end for tests, configured by a file of lines:
//   log=<file>               every call appended as one line (passwords only as "set")
//   fail=<Call> [<argument>] that call (for that computer or unit only, when given) fails
//   service=<unit><TAB><description>
//   unit=<unit><TAB><load state><TAB><active state><TAB><sub state><TAB><description>
int32_t ConnectRecording(const std::string& configFile, const std::string& computer,
                         const char* user, const char* password, const TraceFn& trace,
                         std::unique_ptr<Backend>& backend);

}  // namespace kvstwwmi
