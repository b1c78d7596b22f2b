/*
 * Opens the configuration, loads its report settings and hands back its root folder, leaving the
 * caller's string as it was when either step fails.
 */
#include "reports/tallyforge/ui/TfEngineRoot.h"

#include "config/TwCfg.h"
#include "config/TwSettings.h"

int32_t TfEngineRoot(std::string& root) {
    CTwCfg cfg("CTwCfg");
    CTwReportSettings settings;
    int32_t rc = cfg.Open(1, 0);
    if (rc == 0) rc = cfg.GetReportSettings(settings);
    if (rc == 0) {
        CKvcString folder;
        cfg.GetRootFolder(folder);
        folder.AddSlash();
        root = folder.str();
    }
    cfg.Close();
    return rc;
}
