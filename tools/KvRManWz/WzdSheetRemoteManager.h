// CWzdSheetRemoteManager: the share wizard's sheet with its welcome, share and finish pages.
// GUI thread only; the layer is borrowed and outlives the sheet.
#pragma once

#include <QWizard>
#include <optional>

#include "tools/KvRManWz/WzdPages.h"

class CWzdSheetRemoteManager : public QWizard {
public:
    // show: how messages are shown (a message box in the program, a recorder in tests).
    CWzdSheetRemoteManager(IWzdShareLayer& layer, std::optional<WzdEngine> engine,
                           WzdShowMessage show);

    CWzdPageManageShare& SharePage() { return *m_share; }

private:
    CWzdPageWelcome* m_welcome;
    CWzdPageManageShare* m_share;
    CWzdPageFinish* m_finish;
};

// The message box of the program: the message's icon, an OK button.
void WzdMessageBox(QWidget* parent, const WzdMessage& message);
