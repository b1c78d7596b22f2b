/*
 * Builds the wizard's pages and ties the share page's widgets to a logic object that holds the
 * state behind them. A user action goes to the logic first, then Push copies the resulting view to
 * the controls and shows the queued messages, so the widgets decide nothing themselves. The finish
 * page reads the server and the share name back from the share page's widgets whenever it is
 * initialized, so a Push must have filled them by then.
 */
#include "tools/KvRManWz/WzdPages.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <utility>

#include "platform/wizardstyle/WizardStyle.h"
#include "tools/KvRManWz/logic/WzdTexts.h"

namespace {

namespace style = tw::platform::wizardstyle;

QLabel* WrappedLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

}  // namespace

CWzdPageWelcome::CWzdPageWelcome() {
    style::SetOuterPage(*this, WzdText::kWelcomeTitle);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(WrappedLabel(
        "The Manager application shows the engine's checks and results and sends it commands. "
        "On another workstation it reaches the engine through a network share of the engine's "
        "folder.\n\nThis wizard creates that share, or removes it again."));
}

CWzdPageManageShare::CWzdPageManageShare(IWzdShareLayer& layer, std::optional<WzdEngine> engine,
                                         WzdShowMessage show)
    : m_logic(layer, std::move(engine)), m_show(std::move(show)) {
    style::SetInnerPage(*this, WzdText::kShareTitle, WzdText::kShareSubTitle);
    m_information = WrappedLabel("");
    m_server = new QLabel;
    m_shareName = new QLineEdit;
    m_shareName->setObjectName("shareName");
    m_localPath = new QLabel;
    m_create = new QPushButton(WzdText::kCreateButton);
    m_create->setObjectName("createShare");
    m_delete = new QPushButton(WzdText::kDeleteButton);
    m_delete->setObjectName("deleteShare");
    m_server->setObjectName("server");
    m_localPath->setObjectName("localPath");
    m_information->setObjectName("information");

    auto* form = new QFormLayout;
    form->addRow("Server:", m_server);
    form->addRow("Local Path:", m_localPath);
    form->addRow("Share As:", m_shareName);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_create);
    buttons->addWidget(m_delete);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_information);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addStretch();

    // textEdited is emitted for the user's typing and not for setText, so a name written by Push
    // does not come back as an edit.
    QObject::connect(m_shareName, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_pushing) return;
        m_logic.OnShareNameChange(text.toStdString());
        Push();
    });
    // OnCreateShare ends in a Refresh on success and on failure alike, so this Push shows the
    // state found after the attempt.
    QObject::connect(m_create, &QPushButton::clicked, this, [this] {
        m_logic.OnCreateShare();
        Push();
    });
    QObject::connect(m_delete, &QPushButton::clicked, this, [this] {
        m_logic.OnDeleteShare();
        Push();
    });
}

// QWizard calls this when Next leads here. Coming back from the finish page does not, and the view
// of the last Refresh stays.
void CWzdPageManageShare::initializePage() {
    m_logic.Refresh();
    Push();
}

// False until the first Refresh, because a default view has NextEnabled false.
bool CWzdPageManageShare::isComplete() const { return m_logic.View().NextEnabled; }

void CWzdPageManageShare::Push() {
    const WzdShareView& view = m_logic.View();
    m_pushing = true;
    m_information->setText(QString::fromStdString(view.Information));
    m_server->setText(QString::fromStdString(view.Server));
    m_localPath->setText(QString::fromStdString(view.LocalPath));
    // setText moves the cursor to the end, so it is skipped for equal text: typing in the middle
    // of a name would otherwise lose its place. The texts differ when the logic turned an edit
    // down or a Refresh chose another name.
    if (m_shareName->text().toStdString() != view.ShareName)
        m_shareName->setText(QString::fromStdString(view.ShareName));
    m_shareName->setEnabled(view.NameEnabled);
    m_create->setEnabled(view.CreateEnabled);
    m_delete->setEnabled(view.DeleteEnabled);
    m_pushing = false;
    // Makes QWizard call isComplete again. Without it Next would keep its old state after a share
    // is created or deleted.
    emit completeChanged();
    // Comes last because a message box may block here: the controls behind it already show the new
    // state.
    for (const WzdMessage& message : m_logic.TakeMessages())
        if (m_show) m_show(this, message);
}

CWzdPageFinish::CWzdPageFinish(const CWzdPageManageShare& share) : m_share(share) {
    style::SetOuterPage(*this, WzdText::kFinishTitle);
    m_path = WrappedLabel("");
    m_path->setObjectName("sharePath");
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_netUse = new QLabel;
    m_netUse->setObjectName("netUse");
    m_netUse->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(WrappedLabel(
        "On a workstation, run the installation program from this share and choose the "
        "management console, or connect a drive letter to the share first:"));
    layout->addWidget(m_path);
    layout->addWidget(m_netUse);
    layout->addStretch();
    // Gives this page a Finish button whatever pages may follow it.
    setFinalPage(true);
}

// With "\\host" and "tarrowind" on the share page, the lines become "\\host\tarrowind" and "net
// use Y: \\host\tarrowind".
void CWzdPageFinish::initializePage() {
    std::string first;
    std::string second;
    WzdFinishTexts(m_share.ServerText().toStdString(), m_share.ShareNameText().toStdString(), first,
                   second);
    m_path->setText(QString::fromStdString(first));
    m_netUse->setText(QString::fromStdString(second));
}
