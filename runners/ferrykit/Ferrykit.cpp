/*
 * Logs on to an SFTP server, downloads a file if one is named, and reports the outcome in a result
 * file. Initialize copies the fields and opens the trace; Run then uses them, so it has to be
 * called second. One code carries the outcome through Run: it starts at -1, takes the toolkit's
 * last error after each step, and is written before the disconnect.
 */
#include "runners/ferrykit/Ferrykit.h"

#include "runners/common/RunnerInit.h"
#include "runners/common/RunnerTrace.h"
#include "toolkits/network/SshObjects.h"

namespace {

constexpr const char* kPrefix = "Ferrykit - ";

class FerrykitToolkitFactory final : public ToolkitFactory {
public:
    std::unique_ptr<BrennixSftp> CreateBrennixSftp() override { return CreateBrennixSftpObject(); }
};

}  // namespace

ToolkitFactory& FerrykitToolkits() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static FerrykitToolkitFactory factory;
    return factory;
}

CFerrykit::CFerrykit(ToolkitFactory& factory)
    : CKvcBase("CFerrykit"), m_pSFtp(factory.CreateBrennixSftp()) {}

CFerrykit::~CFerrykit() = default;

void CFerrykit::Initialize(const std::string& initText) {
    const CRunnerFields fields(initText);
    m_logOn.Read(fields);
    m_remoteFile = fields.Get(7);
    m_localFile = fields.Get(8);
    m_resultFile = fields.Get(9);

    // The trace file is set before the first trace call, so the start lines go to it.
    SetTraceFile(m_logOn.LogFile.c_str());
    std::vector<std::pair<const char*, std::string>> lines = m_logOn.TraceLines();
    lines.insert(lines.end(), {{"Remote Full File", m_remoteFile},
                               {"Local Full File", m_localFile},
                               {"Res File", m_resultFile}});
    TraceRunnerStart(*this, kPrefix, fields.All(), kRunnerPasswordField, lines);
}

void CFerrykit::Run() {
    // This value is what the result file gets when there is no SFTP object or Connect throws.
    long code = -1;
    std::string message;
    if (m_pSFtp) {
        // Files of an earlier run go before the log-on, so that they cannot pass for this run's
        // download or result.
        DeleteRunnerFile(m_localFile);
        DeleteRunnerFile(m_resultFile);
        BrennixSftp& sftp = *m_pSFtp;
        m_logOn.Apply(sftp);
        try {
            Trace(1, "%sCalling SFTP:Connect()...\n", kPrefix);
            sftp.Connect();
            code = sftp.GetLastError();
            CKvcString description;
            sftp.GetErrorDescription(static_cast<int32_t>(code), description);
            Trace(1, "%sSFTP:Connect finished, result: %ld (%s)\n", kPrefix, code,
                  description.c_str());
        } catch (...) {
            KvcLogError("Ferrykit", __LINE__, "m_pSFtp->Connect crashed");
            Trace(1, "m_pSFtp->Connect crashed\n");
        }
        // Only this copy is trimmed, to decide whether a download is wanted: a name of blanks
        // means log on and off only. GetFile gets the field untrimmed.
        CKvcString remote(m_remoteFile.c_str());
        remote.Trim();
        if (code == 0 && !remote.IsEmpty()) {
            try {
                Trace(1, "%sCalling SFTP:GetFile( [%s], [%s] )...\n", kPrefix, m_remoteFile.c_str(),
                      m_localFile.c_str());
                sftp.GetFile(m_remoteFile.c_str(), m_localFile.c_str());
                code = sftp.GetLastError();
                CKvcString description;
                sftp.GetErrorDescription(static_cast<int32_t>(code), description);
                Trace(1, "%sSFTP:GetFile finished, result: %ld (%s)\n", kPrefix, code,
                      description.c_str());
                CKvcString protocolError;
                sftp.GetProtocolError(protocolError);
                // Filled only once a download was tried, so a failed log-on leaves the code alone
                // in the result file.
                message = protocolError.str();
                Trace(1, "%sSFTP:GetFile Protocol Error: %s\n", kPrefix, message.c_str());
            } catch (...) {
                KvcLogError("Ferrykit", __LINE__, "m_pSFtp->GetFile crashed");
                Trace(1, "m_pSFtp->GetFile crashed\n");
                // The code may still be the 0 of the log-on here, which would report a crashed
                // download as a success.
                code = -1;
            }
        }
    }
    // Last: a result file present after the runner ended belongs to this run.
    WriteRunnerResultFile(m_resultFile, code, message);
    if (m_pSFtp) m_pSFtp->Disconnect();
}
