// The share wizard's three pages: the welcome page, the share page (its controls over
// CWzdManageShareLogic) and the finish page (the share's path and a "net use" line). Qt
// widgets: the GUI thread only. The share page borrows its logic's layer; messages go to the
// sheet's message function.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWizardPage>
#include <functional>
#include <optional>

#include "tools/KvRManWz/logic/WzdManageShareLogic.h"

using WzdShowMessage = std::function<void(QWidget* parent, const WzdMessage& message)>;

class CWzdPageWelcome : public QWizardPage {
public:
    CWzdPageWelcome();
};

class CWzdPageManageShare : public QWizardPage {
public:
    CWzdPageManageShare(IWzdShareLayer& layer, std::optional<WzdEngine> engine,
                        WzdShowMessage show);

    // Called on entering the page: Refresh.
    void initializePage() override;
    // Next only while the share exists.
    bool isComplete() const override;

    CWzdManageShareLogic& Logic() { return m_logic; }
    QString ServerText() const { return m_server->text(); }
    QString ShareNameText() const { return m_shareName->text(); }

private:
    // Pushes the logic's view to the controls, then shows its messages.
    void Push();

    CWzdManageShareLogic m_logic;
    WzdShowMessage m_show;
    QLabel* m_information;
    QLabel* m_server;
    QLineEdit* m_shareName;
    QLabel* m_localPath;
    QPushButton* m_create;
    QPushButton* m_delete;
    bool m_pushing = false;
};

class CWzdPageFinish : public QWizardPage {
public:
    explicit CWzdPageFinish(const CWzdPageManageShare& share);
    void initializePage() override;

private:
    const CWzdPageManageShare& m_share;
    QLabel* m_path;
    QLabel* m_netUse;
};
