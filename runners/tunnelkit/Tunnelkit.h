// CTunnelkit: the client of the Tunnelkit runner, which runs one script on a host over SSH for
// the SSH script check. The SSH object writes the standard output, standard error and result
// files of a script that ran; the runner writes the result file of a failure. One object per
// process, used by its single thread.
#pragma once

#include <memory>
#include <string>

#include "foundation/KvcBase.h"
#include "runners/common/RunnerLogOn.h"
#include "toolkits/Toolkit.h"
#include "toolkits/ToolkitFactory.h"

inline constexpr long kTunnelkitDefaultTimeoutMs = 5000;
// The fields of its init text, and the answer to a command line it does not take.
inline constexpr size_t kTunnelkitFieldCount = 12;
inline constexpr const char kTunnelkitUsage[] =
    "Usage: Tunnelkit [INITTEXT]\n"
    "INITTEXT, on standard input or as the one argument: 12 fields joined by \"||\" (trace file,\n"
    "host, port, user, password, private key file, accept host key, script, time-out in ms,\n"
    "result file, standard output file, standard error file)\n";

// The runner's own toolkit objects (the SSH object alone), which it takes when neither its thread
// nor the program installed a factory.
ToolkitFactory& TunnelkitToolkits();

class CTunnelkit : public CKvcBase {
public:
    explicit CTunnelkit(ToolkitFactory& factory = CurrentToolkitFactory(TunnelkitToolkits()));
    ~CTunnelkit() override;

    // The twelve fields: trace file, host, port, user, password, private key file, accept
    // host key, script, time-out, result file, standard output file, standard error file. A
    // text that begins and ends with a double quote is read without them.
    void Initialize(const std::string& initText);
    void Run();

    const CRunnerLogOn& GetLogOn() const { return m_logOn; }
    const std::string& GetScript() const { return m_script; }
    long GetTimeoutMs() const;
    const std::string& GetResultFile() const { return m_resultFile; }
    const std::string& GetStdOutFile() const { return m_stdOutFile; }
    const std::string& GetStdErrFile() const { return m_stdErrFile; }

private:
    std::unique_ptr<BrennixSsh> m_pSsh;
    CRunnerLogOn m_logOn;
    std::string m_script;
    std::string m_timeout;
    std::string m_resultFile;
    std::string m_stdOutFile;
    std::string m_stdErrFile;
};
