/*
 * Assembles the three pages into one sheet and shows the logic's messages as modal boxes. The
 * share layer, the engine and the message function pass straight through to the share page.
 */
#include "tools/KvRManWz/WzdSheetRemoteManager.h"

#include <QMessageBox>
#include <utility>

#include "platform/wizardstyle/WizardStyle.h"
#include "tools/KvRManWz/logic/WzdTexts.h"

CWzdSheetRemoteManager::CWzdSheetRemoteManager(IWzdShareLayer& layer,
                                               std::optional<WzdEngine> engine,
                                               WzdShowMessage show) {
    setWindowTitle(WzdText::kSheetCaption);
    tw::platform::wizardstyle::ApplyWizardStyle(*this);
    m_welcome = new CWzdPageWelcome;
    m_share = new CWzdPageManageShare(layer, std::move(engine), std::move(show));
    // Keeps a reference to the share page, which therefore has to exist first.
    m_finish = new CWzdPageFinish(*m_share);
    // addPage hands the page to the wizard, and the order of the calls is the order Next follows.
    addPage(m_welcome);
    addPage(m_share);
    addPage(m_finish);
}

void WzdMessageBox(QWidget* parent, const WzdMessage& message) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (message.Icon) {
        case WzdIcon::None:
            break;
        case WzdIcon::Information:
            icon = QMessageBox::Information;
            break;
        case WzdIcon::Exclamation:
            icon = QMessageBox::Warning;
            break;
        case WzdIcon::Error:
            icon = QMessageBox::Critical;
            break;
    }
    QMessageBox box(icon, WzdText::kProductName, QString::fromStdString(message.Text),
                    QMessageBox::Ok, parent);
    // Blocks until the box is closed, so several queued messages appear one after another.
    box.exec();
}
