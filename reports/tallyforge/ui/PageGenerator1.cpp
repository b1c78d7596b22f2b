/*
 * Builds the welcome page and settles its verdict once, in the constructor: the page's engine is
 * initialised, the database information read, and both are evaluated into m_status. That status
 * supplies the icon and the text and, through isComplete(), decides whether the wizard may go on.
 * The link runs separately and only starts the other program.
 */
#include "reports/tallyforge/ui/PageGenerator1.h"

#include <QApplication>
#include <QStyle>
#include <QVBoxLayout>

#include "config/TwServerSettings.h"
#include "platform/wizardstyle/WizardStyle.h"
#include "reports/tallyforge/logic/TfText.h"
#include "reports/tallyforge/ui/KvcCallbackLink.h"
#include "reports/tallyforge/ui/SheetGenerator.h"
#include "reports/tallyforge/ui/TfTools.h"

CPageGenerator1::CPageGenerator1(CSheetGenerator& sheet) : m_sheet(sheet) {
    tw::platform::wizardstyle::SetOuterPage(*this, TfText::kWelcomeTitle);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        "The Tallyforge guides you through the process of creating a new Report. Use a Report "
        "Definition (.rep) file; it can be created using the",
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_link = new CKvcCallbackLink(this);
    // SLOT() is matched by name at run time, so renaming OnRunTallyboard() without this string
    // would still compile but leave the link dead.
    m_link->SetLink("Korvane Tallyboard.", this, SLOT(OnRunTallyboard()));
    layout->addWidget(m_link);
    m_icon = new QLabel(this);
    layout->addWidget(m_icon);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    layout->addWidget(m_text);
    layout->addStretch();

    QApplication::setOverrideCursor(Qt::WaitCursor);
    const CTwStatsSettings limits;
    const int32_t rc = m_engine.Initialize();
    TwRpDatabaseInfo info;
    // After a failed start or with reports disabled the database is not asked, and info keeps its
    // initial values.
    if (rc == 0 && m_engine.ReportSettings().Enabled != 0) m_engine.GetDatabaseInfo(info);
    // The settings are read only after a successful Initialize(); otherwise 1 is passed, so that
    // the failure in rc is not mixed up with disabled reports.
    m_status = TfEvaluateWelcome(rc, rc == 0 ? m_engine.ReportSettings().Enabled : 1, info, limits);
    // The catalogue's text for a configuration that cannot be opened speaks of registering a
    // component; for a user the permissions refuse, the group that gives access is the remedy.
    if (std::string group; rc != 0 && TfConfigurationRefused(sheet.RootFolder(), group))
        m_status.Text = TfConfigurationRefusedText(rc, group);
    QApplication::restoreOverrideCursor();

    // The order must match the values of m_status.Icon, which is used as the index: 0 information,
    // 1 warning, 2 critical.
    const QStyle::StandardPixmap icons[] = {QStyle::SP_MessageBoxInformation,
                                            QStyle::SP_MessageBoxWarning,
                                            QStyle::SP_MessageBoxCritical};
    m_icon->setPixmap(style()->standardIcon(icons[static_cast<int>(m_status.Icon)]).pixmap(32));
    m_text->setText(QString::fromStdString(m_status.Text));
}

void CPageGenerator1::OnRunTallyboard() {
    if (TfStartTallyboard(m_sheet.RootFolder()) != kTfToolStarted)
        m_sheet.Messages().Information(this, "The Korvane Tallyboard is not installed.");
}
