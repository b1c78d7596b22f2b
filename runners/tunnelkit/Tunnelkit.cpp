/*
 * Splits the init text into log-on data, script, time-out and file names, then hands them to an
 * SSH object and runs it once. Initialize must come before Run, which reads the fields it stored.
 * Run clears old files, sets up the SSH object, runs it, and writes the result file itself only
 * when the code is not 0 or there is no SSH object. An exception ends in the trace and the log and
 * leaves that file unwritten.
 */
#include "runners/tunnelkit/Tunnelkit.h"

#include <algorithm>
#include <climits>

#include "runners/common/RunnerInit.h"
#include "runners/common/RunnerTrace.h"
#include "toolkits/network/SshObjects.h"

namespace {

constexpr const char* kPrefix = "Tunnelkit - ";

class TunnelkitToolkitFactory final : public ToolkitFactory {
public:
    std::unique_ptr<BrennixSsh> CreateBrennixSsh() override { return CreateBrennixSshObject(); }
};

}  // namespace

ToolkitFactory& TunnelkitToolkits() {
    // Built on first use and kept until the process ends, so the returned reference stays valid.
    static TunnelkitToolkitFactory factory;
    return factory;
}

CTunnelkit::CTunnelkit(ToolkitFactory& factory)
    : CKvcBase("CTunnelkit"), m_pSsh(factory.CreateBrennixSsh()) {}

CTunnelkit::~CTunnelkit() = default;

void CTunnelkit::Initialize(const std::string& initText) {
    // Only a text wrapped in double quotes as a whole loses them: a quote inside a script
    // belongs to the script.
    std::string text = initText;
    // The length check keeps a single quote character from counting as both ends, where size minus
    // 2 would wrap around.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    const CRunnerFields fields(text);
    // Takes the log-on fields that come before the script at index 7.
    m_logOn.Read(fields);
    m_script = fields.Get(7);
    m_timeout = fields.Get(8);
    m_resultFile = fields.Get(9);
    m_stdOutFile = fields.Get(10);
    m_stdErrFile = fields.Get(11);

    // Has to come before TraceRunnerStart, whose lines go to this file.
    SetTraceFile(m_logOn.LogFile.c_str());
    std::vector<std::pair<const char*, std::string>> lines = m_logOn.TraceLines();
    lines.insert(lines.end(), {{"Remote Script", m_script},
                               {"Timeout", m_timeout},
                               {"Result File", m_resultFile},
                               {"StdOut File", m_stdOutFile},
                               {"StdErr File", m_stdErrFile}});
    TraceRunnerStart(*this, kPrefix, fields.All(), kRunnerPasswordField, lines);
}

long CTunnelkit::GetTimeoutMs() const {
    const long timeout = RunnerFieldNumber(m_timeout);
    // "1500" gives 1500; zero or a negative number gives the default of 5000.
    return timeout > 0 ? timeout : kTunnelkitDefaultTimeoutMs;
}

void CTunnelkit::Run() {
    if (!m_pSsh) {
        WriteRunnerResultFile(m_resultFile, -1, "");
        return;
    }
    // Files of an earlier run would otherwise pass for this run's if it fails early.
    DeleteRunnerFile(m_resultFile);
    DeleteRunnerFile(m_stdOutFile);
    DeleteRunnerFile(m_stdErrFile);

    BrennixSsh& ssh = *m_pSsh;
    m_logOn.Apply(ssh);
    ssh.SetCommand(m_script.c_str());
    // Capped before the cast: where long has 64 bits, 3000000000 would not fit and becomes
    // 2147483647.
    ssh.SetTimeout(static_cast<int32_t>(std::min<long>(GetTimeoutMs(), INT_MAX)));
    ssh.SetResultFile(m_resultFile.c_str());
    ssh.SetStdOutFile(m_stdOutFile.c_str());
    ssh.SetStdErrFile(m_stdErrFile.c_str());
    try {
        Trace(1, "%sCalling SSH:Run()...\n", kPrefix);
        ssh.Run();
        const int32_t code = ssh.GetLastError();
        Trace(1, "%sSSH:Run finished, result: %d\n", kPrefix, code);
        CKvcString message;
        ssh.GetProtocolError(message);
        Trace(1, "%sTunnelkit:Run Protocol Error: %s\n", kPrefix, message.c_str());
        if (code != 0) WriteRunnerResultFile(m_resultFile, code, message.str());
    } catch (...) {
        // No result file: the kernel reports that it could not determine the result.
        KvcLogError("Tunnelkit", __LINE__, "m_pSsh->Run crashed");
        Trace(1, "m_pSsh->Run crashed\n");
    }
}
