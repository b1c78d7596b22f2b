/*
 * Runs the wizard as a Qt program: it looks for a display, reads the engine's name and root folder
 * from the configuration, and shows the sheet until it is closed. If the configuration does not
 * open, a message box tells why and the sheet gets no engine. That box needs the QApplication, so
 * the configuration is read after it is made.
 */
#include "tools/KvRManWz/KvRManWzApp.h"

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

#include "config/TwCfg.h"
#include "foundation/KvcErrorCatalogue.h"
#include "tools/KvRManWz/WzdSheetRemoteManager.h"
#include "tools/KvRManWz/logic/WzdTexts.h"

bool KvRManWzHasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        // A variable that is set but empty counts as not set.
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

std::optional<WzdEngine> KvRManWzOpenEngine(const WzdShowMessage& show) {
    CTwCfg cfg("CTwCfg");
    const int32_t rc = cfg.Open(1, 0);
    if (rc != 0) {
        CKvcString text;
        KvcDescribeError(rc, text);
        CKvcString message;
        message.Format(WzdText::kConfigError, rc, text.c_str());
        show(nullptr, {message.str(), WzdIcon::Error});
        return std::nullopt;
    }
    WzdEngine engine;
    char host[256] = {};
    // The last byte is kept back and stays zero, so even a host name cut short is terminated.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    engine.Computer = WzdEngineComputer(cfg.GetEngineName().str(), host);
    CKvcString root;
    cfg.GetRootFolder(root);
    engine.Root = root.str();
    cfg.Close();
    return engine;
}

int CKvRManWzApp::InitInstance(int argc, char** argv) {
    if (!KvRManWzHasDisplay()) {
        std::fprintf(stderr, "%s\n", WzdText::kNoDisplay);
        return kKvRManWzExitNoDisplay;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(WzdText::kProductName);
    CWzdSambaShareLayer layer{tw::platform::smbshare::SambaSettings()};
    CWzdSheetRemoteManager sheet(layer, KvRManWzOpenEngine(WzdMessageBox), WzdMessageBox);
    sheet.exec();
    return 0;
}
