// CFerrykit: the client of the Ferrykit runner, which logs on to an SFTP server for the SFTP
// check, downloads one file when asked, logs off and writes the result file last. One object
// per process, used by its single thread.
#pragma once

#include <memory>
#include <string>

#include "foundation/KvcBase.h"
#include "runners/common/RunnerLogOn.h"
#include "toolkits/Toolkit.h"
#include "toolkits/ToolkitFactory.h"

// The fields of its init text, and the answer to a command line it does not take.
inline constexpr size_t kFerrykitFieldCount = 10;
inline constexpr const char kFerrykitUsage[] =
    "Usage: Ferrykit [INITTEXT]\n"
    "INITTEXT, on standard input or as the one argument: 10 fields joined by \"||\" (trace file,\n"
    "host, port, user, password, private key file, accept host key, remote file, local file,\n"
    "result file)\n";

// The runner's own toolkit objects (the SFTP object alone), which it takes when neither its thread
// nor the program installed a factory.
ToolkitFactory& FerrykitToolkits();

class CFerrykit : public CKvcBase {
public:
    explicit CFerrykit(ToolkitFactory& factory = CurrentToolkitFactory(FerrykitToolkits()));
    ~CFerrykit() override;

    // The ten fields: trace file, host, port, user, password, private key file, accept host
    // key, remote file (empty: log on and off only), local file, result file.
    void Initialize(const std::string& initText);
    void Run();

    const CRunnerLogOn& GetLogOn() const { return m_logOn; }
    const std::string& GetRemoteFile() const { return m_remoteFile; }
    const std::string& GetLocalFile() const { return m_localFile; }
    const std::string& GetResultFile() const { return m_resultFile; }

private:
    std::unique_ptr<BrennixSftp> m_pSFtp;
    CRunnerLogOn m_logOn;
    std::string m_remoteFile;
    std::string m_localFile;
    std::string m_resultFile;
};
