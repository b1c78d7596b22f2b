/*
 * Copies the log-on fields out of an init text, then serves them in two forms: as lines for the
 * trace and as settings on the toolkit object. Read has to come before the other methods, which
 * work from the stored strings.
 */
#include "runners/common/RunnerLogOn.h"

#include <algorithm>
#include <climits>

#include "foundation/KvcRunnerFields.h"

CRunnerLogOn::~CRunnerLogOn() { std::fill(Password.begin(), Password.end(), '\0'); }

void CRunnerLogOn::Read(const CRunnerFields& fields) {
    LogFile = fields.Get(0);
    Host = fields.Get(1);
    Port = fields.Get(2);
    User = fields.Get(3);
    Password = fields.Get(kRunnerPasswordField);
    KeyFile = fields.Get(5);
    // Only "1" accepts a new host key: a missing or empty field must not.
    AcceptHostKey = fields.Get(6) == "1";
}

// "2222" gives 2222, while "", "x" and "-5" all give 22. The trace lines show the field as
// received, not this result.
long CRunnerLogOn::GetPort() const {
    const long port = RunnerFieldNumber(Port);
    return port > 0 ? port : kRunnerDefaultSshPort;
}

std::vector<std::pair<const char*, std::string>> CRunnerLogOn::TraceLines() const {
    return {{"Host", Host},
            {"Port", Port},
            {"User", User},
            {"Password", KvcMaskPassword(Password)},
            {"Private Key File", KeyFile},
            {"Accept Host Key", AcceptHostKey ? "TRUE" : "FALSE"}};
}

void CRunnerLogOn::Apply(BrennixSshLogOn& object) const {
    // Clear goes before the setters so that it cannot undo them.
    object.Clear();
    object.SetLogFile(LogFile.c_str());
    object.SetHost(Host.c_str());
    // The cap keeps a number above the int32_t range from wrapping in the cast.
    object.SetPort(static_cast<int32_t>(std::min<long>(GetPort(), INT_MAX)));
    object.SetUserName(User.c_str());
    object.SetPassword(Password.c_str());
    object.SetPrivateKeyFile(KeyFile.c_str());
    object.SetAcceptHostKey(AcceptHostKey);
}
