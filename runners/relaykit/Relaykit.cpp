/*
 * Runs one command through the toolkit's command object and stores its code and outputs in three
 * files. Initialize only copies the fields; Run clears away the old files, sets up the object,
 * runs the command and writes the new files. The trace is left to the command object, which gets
 * the log file's name.
 */
#include "runners/relaykit/Relaykit.h"

#include <algorithm>
#include <cstdint>

#include "runners/common/RunnerInit.h"
#include "toolkits/scripts/CommandObject.h"

namespace {

class RelaykitToolkitFactory final : public ToolkitFactory {
public:
    std::unique_ptr<VellomarCommand> CreateVellomarCommand() override {
        return CreateVellomarCommandObject();
    }
};

}  // namespace

ToolkitFactory& RelaykitToolkits() {
    static RelaykitToolkitFactory factory;
    return factory;
}

CRelaykit::CRelaykit(ToolkitFactory& factory)
    : CKvcBase("CRelaykit"), m_pCommand(factory.CreateVellomarCommand()) {}

// The body runs before the members are destroyed, so the string still owns the characters it
// overwrites.
CRelaykit::~CRelaykit() { std::fill(m_password.begin(), m_password.end(), '\0'); }

void CRelaykit::Initialize(const std::string& initText) {
    const CRunnerFields fields(initText);
    m_host = fields.Get(0);
    m_user = fields.Get(1);
    m_password = fields.Get(2);
    m_command = fields.Get(3);
    m_timeout = fields.Get(4);
    m_resultFile = fields.Get(5);
    m_stdOutFile = fields.Get(6);
    m_stdErrFile = fields.Get(7);
    m_logFile = fields.Get(8);
}

long CRelaykit::GetTimeoutMs() const {
    const long timeout = RunnerFieldNumber(m_timeout);
    // "1234" gives 1234; "0", "", "x" and a negative number give the default.
    return timeout > 0 ? timeout : kRelaykitDefaultTimeoutMs;
}

void CRelaykit::Run() {
    // The deletes stand before the check for a command object, so a runner without one leaves none
    // of the three files rather than old ones.
    DeleteRunnerFile(m_resultFile);
    DeleteRunnerFile(m_stdOutFile);
    DeleteRunnerFile(m_stdErrFile);
    if (!m_pCommand) return;

    VellomarCommand& command = *m_pCommand;
    command.Clear();
    command.SetLogFile(m_logFile.c_str());
    command.SetHost(m_host.c_str());
    command.SetUserName(m_user.c_str());
    command.SetPassword(m_password.c_str());
    command.SetCommand(m_command.c_str());
    // A time-out of 3000000000 is set as 2147483647 instead of wrapping in the cast.
    command.SetTimeout(static_cast<int32_t>(std::min<long>(GetTimeoutMs(), INT32_MAX)));
    command.Run();
    // This is the command object's own error code, not the command's exit status: a command ending
    // with "exit 3" still gives 0.
    const int32_t code = command.GetLastError();
    CKvcString stdOut, stdErr;
    command.GetStdOut(stdOut);
    command.GetStdErr(stdErr);

    // The result code alone, no line end.
    WriteRunnerTextFile(m_resultFile, std::to_string(code));
    // Empty output still makes a file, an empty one.
    WriteRunnerTextFile(m_stdOutFile, stdOut.str());
    WriteRunnerTextFile(m_stdErrFile, stdErr.str());
}
