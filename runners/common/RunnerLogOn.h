// The first seven fields that the SSH and SFTP runners share: trace file, host, port, user,
// password, private key file and the accept-host-key flag, their trace lines, and their
// setting on the toolkit object. Used by the runner's single thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runners/common/RunnerInit.h"
#include "toolkits/Toolkit.h"

inline constexpr long kRunnerDefaultSshPort = 22;
// The password's field, shown as "****" in a trace.
inline constexpr size_t kRunnerPasswordField = 4;

struct CRunnerLogOn {
    std::string LogFile;
    std::string Host;
    std::string Port;
    std::string User;
    std::string Password;
    std::string KeyFile;
    bool AcceptHostKey = false;

    ~CRunnerLogOn();
    void Read(const CRunnerFields& fields);
    // The port field's value, 22 when it is not above 0.
    long GetPort() const;
    // "Host" to "Accept Host Key", the password masked.
    std::vector<std::pair<const char*, std::string>> TraceLines() const;
    // Clear, the log file and the log-on settings, in that order.
    void Apply(BrennixSshLogOn& object) const;
};
