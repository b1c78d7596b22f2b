// CPageGenerator1: the welcome page: the verdict on the statistical database from its own
// report engine, and a link that starts the Tallyboard. GUI thread only.
#pragma once

#include <QLabel>
#include <QWizardPage>
#include <memory>

#include "reports/engine/TwRpTallyforge.h"
#include "reports/tallyforge/logic/TfWelcomeStatus.h"

class CSheetGenerator;
class CKvcCallbackLink;

class CPageGenerator1 : public QWizardPage {
    Q_OBJECT

public:
    explicit CPageGenerator1(CSheetGenerator& sheet);
    bool isComplete() const override { return m_status.ButtonsEnabled; }
    const TfWelcomeStatus& Status() const { return m_status; }
    QLabel* StatusText() const { return m_text; }

public slots:
    void OnRunTallyboard();

private:
    CSheetGenerator& m_sheet;
    CTwRpTallyforge m_engine{0};
    TfWelcomeStatus m_status;
    QLabel* m_icon;
    QLabel* m_text;
    CKvcCallbackLink* m_link;
};
