/*
 * Carries the report engine from start to finish: opening the configuration and lookup lists,
 * preparing a definition, producing one report and closing down. Initialize must succeed before
 * Generate will run, and m_state records this: 0 means ready, anything else is an error code or
 * the closed state. Generate passes the definition's filters to the lookup lists, loads the
 * events, has a writer produce the file and removes that file if the run is cancelled or its
 * stylesheet cannot be copied. Cancellation arrives through an atomic flag that Generate tests
 * between these steps.
 */
#include "reports/engine/TwRpTallyforge.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/TwCfg.h"
#include "config/TwServerSettings.h"
#include "config/TwStatsTables.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcFiles.h"
#include "reports/engine/TwRpConnection.h"
#include "reports/engine/TwRpLog.h"
#include "reports/engine/TwRpOutfile.h"
#include "reports/engine/TwRpText.h"
#include "toolkits/messaging/MessagingToolkitFactory.h"

CTwRpTallyforge::CTwRpTallyforge(int logFlag)
    : CKvcBase("CTwRpTallyforge"),
      m_logFlag(logFlag),
      m_definition(logFlag),
      m_cfg(std::make_unique<CTwCfg>("CTwCfg")),
      m_ado(std::make_unique<CKvcAdo>("CTwRpTallyforge", 15, 0, 2, 1)),
      m_checkTypes(logFlag),
      m_results(logFlag),
      m_checks(logFlag) {}

// Shutdown acts only on a ready engine. After a failed Initialize there is nothing left for it to
// close, as that call has already done so.
CTwRpTallyforge::~CTwRpTallyforge() {
    m_closed.clear();
    m_buffer.clear();
    m_records.clear();
    Shutdown();
}

// Relative periods and output names both take their time from here, so a clock set by SetClock
// moves them together.
time_t CTwRpTallyforge::Now() const {
    return m_clock != nullptr ? m_clock->Now() : tw::platform::SystemClock().Now();
}

// Each step runs only while rc is still 0, so the first error skips the rest and becomes the
// state. Only state 0 returns early, which is why a failed engine can be initialized again.
int32_t CTwRpTallyforge::Initialize() {
    if (m_state == 0) return 0;
    if (!m_cfg || !m_ado) {
        m_state = TwRpCode::kEngineObjects;
        return m_state;
    }
    TwRpLog(m_logFlag, "[%s %s]", TwRpText::kProduct, TwRpText::kVersion);
    int32_t rc = m_cfg->Open(1, 0);
    if (rc == 0 && m_ado->IsInitialized() == 0 && m_ado->Init(nullptr) != 0) rc = TwRpCode::kNoAdo;
    if (rc == 0) rc = m_cfg->GetReportSettings(m_reportSettings);
    if (rc == 0) rc = m_cfg->GetSmtpSettings(m_smtpSettings);
    if (rc == 0) {
        // Mail servers with a private CA are trusted through the engine's CA file.
        CKvcString root;
        CKvcString caFile;
        m_cfg->GetRootFolder(root);
        MessagingToolkits().SetTlsCaFile(TwGetTlsCaFile(root.c_str(), caFile).str());
    }
    if (rc == 0) rc = m_checkTypes.Load();
    if (rc == 0) {
        // Without a connection of its own the result list stays empty: reports still run,
        // with unnamed results.
        const int32_t results = m_results.Load();
        if (results == TwRpCode::kResultsFailed) rc = results;
    }
    if (rc == 0) rc = m_checks.Load();
    if (rc != 0) {
        // Undoes what the steps above opened, so that a new attempt starts from a closed
        // configuration.
        m_ado->Uninit();
        m_cfg->Close();
        m_state = rc;
        return rc;
    }
    ChooseOutputFolder();
    m_state = 0;
    return 0;
}

void CTwRpTallyforge::ChooseOutputFolder() {
    // The documents folder may be unknown: then the home folder, then the temporary folder,
    // never a folder of the file system root.
    std::vector<std::string> candidates;
    CKvcString documents;
    KvcGetDocumentsPath(documents);
    if (!documents.IsEmpty()) candidates.push_back(documents.str());
    // HOME is used only if it is an absolute path; an empty or relative value is passed over.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        candidates.emplace_back(home);
    // Each candidate is copied because the loop extends it. Calling back() needs a non-empty
    // string, which the tests above ensure.
    for (std::string folder : candidates) {
        if (folder.back() != '/') folder += '/';
        folder += TwRpText::kReportsFolder;
        if (KvcDirectoryExists(folder.c_str()) == 0) KvcCreateDirectory(folder.c_str(), 0);
        // Existence is tested again after the creation attempt, so a folder that could not be
        // created leads on to the next candidate.
        if (KvcDirectoryExists(folder.c_str()) != 0) {
            m_outputFolder = folder.c_str();
            return;
        }
    }
    CKvcString temp;
    KvcGetTempPath(temp);
    // The temporary folder is used directly, without a reports subfolder. GetOutputPath adds the
    // slash again.
    temp.TrimRight('/');
    m_outputFolder = temp;
}

void CTwRpTallyforge::Shutdown() {
    if (m_state != 0) return;
    TwRpLog(m_logFlag, nullptr);
    m_cfg->Close();
    DisconnectDatabase();
    m_ado->Uninit();
    // Generate now refuses to run, and Initialize goes through all its steps again.
    m_state = -1;
}

int32_t CTwRpTallyforge::ConnectDatabase() {
    if (!m_ado || !m_cfg) {
        TwRpLog(m_logFlag, "Failed to create instance of ADO object.");
        return TwRpCode::kNoAdo;
    }
    CKvcString root;
    m_cfg->GetRootFolder(root);
    return TwRpConnect(m_ado.get(), TwRpConnectionText(m_reportSettings, root.c_str()), m_logFlag);
}

// Does nothing without an open connection, so callers need not keep track of one.
void CTwRpTallyforge::DisconnectDatabase() {
    if (!m_ado || m_ado->IsConnected() == 0) return;
    m_ado->Disconnect();
    TwRpLog(m_logFlag, "Database closed.");
}

int32_t CTwRpTallyforge::GetDatabaseInfo(TwRpDatabaseInfo& info) {
    CKvcString root;
    if (m_cfg) m_cfg->GetRootFolder(root);
    const CKvcString text = TwRpConnectionText(m_reportSettings, root.c_str());
    // Everything known from the settings is filled in before connecting, so the caller still gets
    // it when the connection fails.
    info.ConnectionText = m_reportSettings.DbConnection;
    info.StoredPassword = m_reportSettings.DbPassword;
    info.Password = m_reportSettings.DbPassword;
    // Only this copy is unscrambled; StoredPassword keeps the configured form.
    info.Password.Unscramble();
    CKvcString file;
    info.Kind = TwRpDatabaseKind(text.c_str(), file);
    if (info.Kind == 0) {
        info.DatabaseFile = file;
        uint32_t kb = 0;
        if (KvcGetFileSizeKB(file.c_str(), kb) == 0) info.FileSizeKB = static_cast<int32_t>(kb);
    }
    const int32_t rc = ConnectDatabase();
    if (rc != 0) return rc;
    // A query whose MoveFirst does not answer 1 leaves its count as it was, and the other counts
    // are still tried.
    auto count = [&](const std::string& sql, int32_t& out) {
        if (m_ado->MoveFirst(sql.c_str()) != 1) return;
        long value = 0;
        if (m_ado->GetFieldLong("CNT", value) != 0) out = static_cast<int32_t>(value);
        m_ado->CloseRecordset();
    };
    count(std::string("SELECT COUNT(*) AS CNT FROM ") + TwStatsText::kReportData,
          info.ReportDataCount);
    count(std::string("SELECT COUNT(*) AS CNT FROM ") + TwStatsText::kGraphData,
          info.GraphDataCount);
    count(std::string("SELECT COUNT(*) AS CNT FROM ") + TwStatsText::kChecks +
              " WHERE CheckTypeID > 1",
          info.CheckCount);
    DisconnectDatabase();
    return 0;
}

// The period is computed before Validate so that the checks see the final fields. After an error
// the definition keeps what was loaded up to then.
int32_t CTwRpTallyforge::LoadReportDefinition(const char* path) {
    int32_t rc = m_definition.Load(path);
    if (rc != 0) return rc;
    m_definition.ComputePeriod(Now());
    return m_definition.Validate(Now());
}

CKvcString CTwRpTallyforge::GetStylesheetFolder() const {
    CKvcString root;
    if (m_cfg) m_cfg->GetRootFolder(root);
    root.Append(TwRpText::kDefinitionsFolder);
    root.Append("/");
    root.Append(TwRpText::kStylesheetsFolder);
    return root;
}

// The name is expanded for the moment of the call, so two calls on either side of midnight can
// give different paths. Code that needs the file actually written uses m_lastOutputPath.
void CTwRpTallyforge::GetOutputPath(CKvcString& out) const {
    CKvcString name(m_definition.OutputFile);
    CTwRpOutfile::Expand(name, Now());
    out = m_outputFolder;
    out.AddSlash();
    out.Append(name);
}

int32_t CTwRpTallyforge::Generate() {
    int32_t rc = 0;
    if (m_state != 0) {
        rc = TwRpCode::kNotInitialized;
    } else if (m_reportSettings.Enabled == 0) {
        rc = TwRpCode::kNotEnabled;
    } else {
        m_checkTypes.SetFilter(m_definition.CheckTypeFilter.c_str());
        m_results.SetFilter(m_definition.ResultFilter.c_str());
        // The expansion works on a copy, so the definition keeps its own rules and a second run
        // expands them afresh.
        m_expandedRules = m_definition.Rules;
        // Rules that select no node make no report: nothing is written under the report's
        // name, and the expansion's error is the answer.
        rc = m_checks.SetRuleFilter(m_expandedRules);
        // A list that comes down to a single entry must name an existing check: for "17",
        // Contains(17) has to hold. Longer lists are not tested here.
        if (rc == 0 && m_expandedRules.CountTokens("||") == 1 &&
            m_checks.Contains(
                static_cast<int32_t>(std::strtol(m_expandedRules.c_str(), nullptr, 10))) == 0)
            rc = TwRpCode::kCheckMissing;
    }
    if (rc == 0) rc = LoadEvents();
    // Tested before a writer starts, so a run cancelled while loading creates no file.
    if (rc == 0 && IsCancelled()) rc = TwRpCode::kCancelled;
    if (rc == 0) {
        // Cleared first so that the removal below can only hit a file of this run. If the writer
        // stops before it has a path, the previous report stays on disk.
        m_lastOutputPath = "";
        rc = m_definition.ReportType == TW_RP_DETAIL ? WriteDetailReport()
                                                     : WriteAvailabilityReport();
        // A report stopped while it was written is not left behind, whole or in part.
        if (IsCancelled()) {
            if (!m_lastOutputPath.IsEmpty()) std::remove(m_lastOutputPath.c_str());
            rc = TwRpCode::kCancelled;
        }
    }
    if (rc == 0 && m_definition.ReportFormat == TW_RP_XML && !m_definition.Stylesheet.IsEmpty()) {
        // An XML report that names a stylesheet missing beside it would show nothing: like any
        // other failed report it is not left behind.
        rc = CopyStylesheets();
        if (rc != 0) std::remove(m_lastOutputPath.c_str());
    }
    // A cancelled run is logged as such and not described as an error, though its code is still
    // returned.
    if (rc == TwRpCode::kCancelled) {
        TwRpLog(m_logFlag, "Report generation cancelled.");
    } else if (rc == 0) {
        TwRpLog(m_logFlag, "Report generation completed.");
    } else {
        CKvcString text;
        KvcDescribeError(rc, text);
        TwRpLog(m_logFlag, "Report generation failed, error #%d (%s).", rc, text.c_str());
    }
    return rc;
}

void CTwRpTallyforge::Cancel() {
    // The flag is set before the query is interrupted, so by the time the query returns because of
    // it, the run already sees the cancellation.
    m_cancelled.store(true);
    if (m_ado) m_ado->Cancel();
}

// 18000 records give 60 and "A few minutes". On a server the same number gives 60 / 15 = 4, and
// the longer text starts only at 270000 records.
int32_t TwRpEstimateDuration(int32_t records, int sql, CKvcString& out) {
    int32_t value = records / 300;
    if (sql != 0) value /= 15;
    out = value >= 60 ? "A few minutes" : "Less than a minute";
    return value;
}

int32_t TwRpDatabaseKind(const char* connectionText, CKvcString& file) {
    file = "";
    // The server names are tested before the file form, so a text that matches both counts as a
    // server and file stays empty.
    if (TwRpIsSqlServer(connectionText) != 0) return 1;
    if (TwRpIsMySql(connectionText) != 0) return 2;
    if (TwIsDbFileConnection(connectionText, &file)) return 0;
    return 1;  // any other server reached through ODBC
}

// The name may stand anywhere in the text, as in "DRIVER={SQL Server};SERVER=db1". A null text
// gives 0.
int TwRpIsSqlServer(const char* text) {
    return text != nullptr && CKvcString(text).Contains("SQL Server", 0) != 0 ? 1 : 0;
}

int TwRpIsMySql(const char* text) {
    return text != nullptr && CKvcString(text).Contains("MySQL", 0) != 0 ? 1 : 0;
}
