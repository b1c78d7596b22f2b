#include "kernel/checks/WThreadCheckMsDb.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "config/TwNames.h"
#include "config/TwServerSettings.h"
#include "config/TwStatsTables.h"
#include "kernel/checks/CheckOptions.h"

namespace {

// The two halves of "first||second"; the second is "" without a separator.
void SplitPair(const char* text, std::string& first, std::string& second) {
    const std::string all = text != nullptr ? text : "";
    const size_t at = all.find("||");
    first = all.substr(0, at);
    second = at == std::string::npos ? std::string() : all.substr(at + 2);
}

CKvcString Normalised(const char* text) {
    CKvcString out(text != nullptr ? text : "");
    out.Trim();
    out.MakeLower();
    return out;
}

}  // namespace

std::unique_ptr<CWThread> CreateCWThreadCheckMsDb(int index, const char* name) {
    return std::make_unique<CWThreadCheckMsDb>(index, name);
}

CWThreadCheckMsDb::CWThreadCheckMsDb(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::MsDb), index, name),
      m_probeLibraryPath(CProbeModule::PathBesideProgram(ODBCPROBE_FILE_NAME)) {
    ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTwTraceKey, kMsDbTraceValue);
}

CWThreadCheckMsDb::~CWThreadCheckMsDb() = default;

int CWThreadCheckMsDb::OnStart() {
    const int result = CWThreadCheck::OnStart();
    CKvcString traceFile;
    GetTraceFile(traceFile);
    m_pAdo.reset(new (std::nothrow) CKvcAdo(GetName().c_str(), kMsDbConnectionTimeoutSeconds,
                                            m_commandTimeoutSeconds, 2, 1));
    if (m_pAdo && m_pAdo->Init(traceFile.c_str()) != 0) m_pAdo.reset();
    LoadOdbcProbe();
    return result;
}

void CWThreadCheckMsDb::LoadOdbcProbe() {
    CKvcString error;
    if (m_odbcModule.Open(m_probeLibraryPath.c_str(), error) != 0) {
        Trace(1, "Load ODBC module [%s] failed: %s\n", m_probeLibraryPath.c_str(), error.c_str());
        return;
    }
    if (!m_odbcModule.Bind("ODBCInitialize", m_initialize) ||
        !m_odbcModule.Bind("ODBCShutdown", m_shutdown) ||
        !m_odbcModule.Bind("ODBCCheckDatabase", m_checkDatabase)) {
        Trace(1, "ODBC module [%s] lacks an entry point\n", m_probeLibraryPath.c_str());
        m_odbcModule.Close();
        return;
    }
    m_probeHandle = 0;
    m_initialize(GetIndex(), &m_probeHandle);
    Trace(1, "ODBCInitialize, handle: %d\n", m_probeHandle);
    if (m_probeHandle == 0) m_odbcModule.Close();
}

int CWThreadCheckMsDb::OnStop() {
    if (m_odbcModule.IsOpen()) {
        m_shutdown(m_probeHandle);
        m_odbcModule.Close();
        m_probeHandle = 0;
    }
    if (m_pAdo) {
        m_pAdo->Disconnect();
        m_pAdo->Uninit();
        m_pAdo.reset();
    }
    return CWThreadCheck::OnStop();
}

void CWThreadCheckMsDb::DoCheck(CTwNode& node) {
    StartCheckTimer();
    switch (node.Cfg.Function.Type) {
        case TW_CHECK_ODBC:
            RunCheckFunction(kMsDbSourceName, "", [this, &node] { CheckOdbc(node); });
            break;
        case TW_CHECK_DATABASE_QUERY:
            RunCheckFunction(kMsDbSourceName, "", [this, &node] { CheckQuery(node); });
            break;
        default:
            WriteResult(node, kCheckStateUncertain, "", kCheckTextCannotHandle);
            break;
    }
}

void CWThreadCheckMsDb::CheckOdbc(CTwNode& node) {
    if (!m_odbcModule.IsOpen()) {
        WriteResult(node, kCheckStateUncertain, "", kMsDbTextOdbcNotLoaded);
        return;
    }
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CKvcString password(function.Text3);
    password.Unscramble();
    char buffer[kMsDbProbeBufferSize] = {};
    const int32_t result =
        m_checkDatabase(m_probeHandle, function.Text7.c_str(), function.Text1.c_str(),
                        password.c_str(), buffer, kMsDbProbeBufferSize - 1);
    Trace(1, "ODBCCheckDatabase DSN=[%s] user=[%s] password=[%s]: %d %s\n", function.Text7.c_str(),
          function.Text1.c_str(), KvcAdoText::kMask, result, buffer);
    if (result == 0) {
        WriteResult(node, kCheckStateSuccess, "", kMsDbTextRunning);
    } else {
        WriteResult(node, kCheckStateError, "", kMsDbTextNotRunning);
    }
}

int32_t CWThreadCheckMsDb::CompareValues(const char* value, const char* expected, int32_t mode) {
    const CKvcString a = Normalised(value);
    const CKvcString b = Normalised(expected);
    if (mode == 1) {
        const long left = std::atol(a.c_str());
        const long right = std::atol(b.c_str());
        if ((left == 0 && a != "0") || (right == 0 && b != "0")) return kMsDbNotComparable;
        return left > right ? 1 : (left < right ? -1 : 0);
    }
    const int c = std::strcmp(a.c_str(), b.c_str());
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

MsDbMatch CWThreadCheckMsDb::MatchResponse(const char* response, const char* expected,
                                           const char* operators, const CKvcString& options,
                                           int32_t mode) {
    std::string expected1, expected2, operator1, operator2;
    SplitPair(expected, expected1, expected2);
    SplitPair(operators, operator1, operator2);
    const bool both = CheckOptionIs(options, 1);
    const bool either = CheckOptionIs(options, 2);

    const int32_t c1 = CompareValues(response, expected1.c_str(), mode);
    if (c1 == kMsDbNotComparable) return MsDbMatch::Mismatch;
    bool matched = TwIsCompareSatisfied(std::atoi(operator1.c_str()), c1) != 0;
    if (both || either) {
        const int32_t c2 = CompareValues(response, expected2.c_str(), mode);
        if (c2 == kMsDbNotComparable) return MsDbMatch::Mismatch;
        const bool second = TwIsCompareSatisfied(std::atoi(operator2.c_str()), c2) != 0;
        matched = both ? (matched && second) : (matched || second);
    }
    return matched ? MsDbMatch::Matched : MsDbMatch::NotMatched;
}

void CWThreadCheckMsDb::CheckQuery(CTwNode& node) {
    if (!m_pAdo) {
        WriteResult(node, kCheckStateUncertain, "", kMsDbTextNoAdo);
        return;
    }
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CKvcString root;
    if (GetCfg() != nullptr) GetCfg()->GetRootFolder(root);
    const CKvcString connection =
        TwMakeDbConnectionText(function.Text7.c_str(), function.Text3.c_str(), root.c_str());
    Trace(1, "Query check on [%s]: [%s]\n", TwMaskConnectionText(connection.c_str()).c_str(),
          function.Text8.c_str());

    const int32_t mode = CheckOptionIs(function.Text12, 0) ? 1 : 2;
    CKvcString response;
    if (m_pAdo->Connect(connection.c_str(), 2) != 0 ||
        m_pAdo->MoveFirst(function.Text8.c_str()) < 0) {
        WriteResult(node, kCheckStateError, "", m_pAdo->GetLastError().c_str());
    } else {
        bool read = false;
        if (mode == 1) {
            long number = 0;
            read = m_pAdo->GetFieldLong(function.Text9.c_str(), number) == 1;
            if (read) response.Format("%ld", number);
        } else {
            read = m_pAdo->GetFieldString(function.Text9.c_str(), response) == 1;
        }
        if (!read) {
            WriteResultF(node, kCheckStateError, "", "Record set does not contain %s field [%s]",
                         mode == 1 ? "Number" : "Text", function.Text9.c_str());
        } else {
            switch (MatchResponse(response.c_str(), function.Text10.c_str(),
                                  function.Text11.c_str(), function.Text6, mode)) {
                case MsDbMatch::Mismatch:
                    WriteResult(node, kCheckStateError, response.c_str(), kMsDbTextMismatch);
                    break;
                case MsDbMatch::Matched:
                    WriteResultF(node, kCheckStateSuccess, response.c_str(),
                                 "Response matched successfully, response=[%s]", response.c_str());
                    break;
                case MsDbMatch::NotMatched:
                    WriteResultF(node, kCheckStateError, response.c_str(),
                                 "Response not matched, response=[%s]", response.c_str());
                    break;
            }
        }
    }
    m_pAdo->Disconnect();
}
