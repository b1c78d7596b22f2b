/*
 * Turns the report settings into a connection text and opens the statistical database with it. The
 * settings and root are read first, the text is built from them, and a new database object then
 * goes with that text to the connect step, which answers with a code and a log entry. Nothing is
 * kept between calls.
 */
#include "reports/engine/TwRpConnection.h"

#include "config/TwCfg.h"
#include "config/TwSettings.h"
#include "config/TwStatsTables.h"
#include "reports/engine/TwRpLog.h"
#include "reports/engine/TwRpText.h"

std::unique_ptr<CKvcAdo> TwRpNewAdo(const char* name) {
    auto ado = std::make_unique<CKvcAdo>(name, 15, 0, 2, 1);
    if (ado->Init(nullptr) != 0) return nullptr;
    return ado;
}

CKvcString TwRpConnectionText(const CTwReportSettings& settings, const char* root) {
    return TwMakeDbConnectionText(settings.DbConnection.c_str(), settings.DbPassword.c_str(), root);
}

int32_t TwRpConnect(CKvcAdo* ado, const CKvcString& connectionText, int logFlag) {
    if (ado == nullptr) {
        TwRpLog(logFlag, "Failed to create instance of ADO object.");
        return TwRpCode::kNoAdo;
    }
    if (connectionText.IsEmpty()) {
        TwRpLog(logFlag, "Empty connectionstring specified.");
        return TwRpCode::kEmptyConnection;
    }
    TwRpLog(logFlag, "Connecting to database: [%s]...",
            TwMaskConnectionText(connectionText.c_str()).c_str());
    if (ado->Connect(connectionText.c_str(), 1) != 0) {
        TwRpLog(logFlag, "Failed to connect database (%s).", ado->GetLastError().c_str());
        return TwRpCode::kConnectFailed;
    }
    TwRpLog(logFlag, "Successfully connected to database.");
    return 0;
}

int32_t TwRpReadReportSettings(CTwReportSettings& settings, CKvcString& root) {
    CTwCfg cfg("CTwCfg");
    int32_t rc = cfg.Open(1, 0);
    if (rc == 0) rc = cfg.GetReportSettings(settings);
    // The root is asked for and the configuration closed even after a failed open or read; rc
    // keeps the first error, so check it before using the settings.
    cfg.GetRootFolder(root);
    cfg.Close();
    return rc;
}
