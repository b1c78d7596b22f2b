/*
 * Shows the summary of the chosen definition and, on Finish, creates the report on the page's
 * worker thread. validatePage() refuses to close, opens the progress dialog and posts the path;
 * OnMsg2() runs the report there and stores the outcome under m_doneMutex. The queued workerDone()
 * then brings OnRunDone() to the GUI thread, which sets m_runEnded and closes the wizard. Cancel
 * takes the same way back: it only asks m_run to stop, and the wizard waits for the outcome.
 */
#include "reports/tallyforge/ui/PageGenerator3.h"

#include <QApplication>
#include <QVBoxLayout>
#include <ctime>

#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcListItems.h"
#include "platform/wizardstyle/WizardStyle.h"
#include "reports/tallyforge/logic/TfSummary.h"
#include "reports/tallyforge/logic/TfText.h"
#include "reports/tallyforge/ui/DialogProgress.h"
#include "reports/tallyforge/ui/SheetGenerator.h"
#include "toolkits/messaging/MessagingToolkitFactory.h"

CPageGenerator3::CPageGenerator3(CSheetGenerator& sheet)
    : CKvcThread("CKvcThread", 3000), m_sheet(sheet) {
    tw::platform::wizardstyle::SetInnerPage(*this, TfText::kCreateTitle, TfText::kCreateSubTitle);
    setFinalPage(true);
    auto* layout = new QVBoxLayout(this);
    m_summary = new QPlainTextEdit(this);
    m_summary->setReadOnly(true);
    layout->addWidget(m_summary);
    m_doNotSend = new QCheckBox("Don't &send the report to the e-mail recipients this time.", this);
    layout->addWidget(m_doNotSend);
    // clicked() is raised by the user alone, so the setChecked() calls in this class do not come
    // back into the handler.
    connect(m_doNotSend, &QCheckBox::clicked, this,
            [this](bool checked) { OnDoNotSendClicked(checked); });
    // Queued to this thread: the call's state belongs to the connection made here, not to the
    // worker, and the outcome passes under a lock.
    connect(
        this, &CPageGenerator3::workerDone, this,
        [this] {
            TfRunOutcome outcome;
            {
                // The lock covers only the copy. OnRunDone() may show a message box and must not
                // hold the mutex meanwhile.
                std::lock_guard<std::mutex> guard(m_doneMutex);
                outcome = m_doneOutcome;
            }
            OnRunDone(outcome);
        },
        Qt::QueuedConnection);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_engine.Initialize();
    QApplication::restoreOverrideCursor();
    // The worker starts last, when the engine, the controls and the connection exist. If Start()
    // fails, m_running stays false and Finish does nothing.
    m_running = Start(3500) == 0;
}

CPageGenerator3::~CPageGenerator3() {
    // Closing during a run: the run is cancelled, and the worker may not outlive the engine,
    // the run and the definition it uses. A step that the cancel cannot interrupt (the mail
    // server's answer) ends within its own time-out; until then the close waits.
    m_run.Cancel();
    if (Stop(2500) != 0) Kill();
    // The loop goes on as long as WaitForExit() returns 0, so the dialog and the engine are
    // released only afterwards.
    while (WaitForExit(1000) == 0) {
    }
    // The dialog is also a Qt child of this page; deleting it here removes it from the page's
    // children, so it is not deleted twice.
    m_progress.reset();
    m_engine.Shutdown();
}

void CPageGenerator3::initializePage() {
    const std::string path = m_sheet.DefinitionsFolder() + "/" + m_sheet.FileName();
    // Without a file name nothing is loaded, and the code takes the same path as a failed load:
    // its text fills the summary and Finish stays disabled.
    const int32_t rc = m_sheet.FileName().empty() ? 25204 : m_definition.Load(path.c_str());
    if (rc != 0) {
        CKvcString text;
        KvcDescribeErrorWithCode(rc, text);
        m_summary->setPlainText(QString::fromStdString(text.str()));
        m_loaded = false;
    } else {
        const TfSummary summary =
            TfBuildSummary(m_engine, m_definition, m_sheet.FileName(), std::time(nullptr));
        m_summary->setPlainText(QString::fromStdString(summary.Text).replace("\r\n", "\n"));
        m_noRecipients = summary.NoRecipients;
        // The preset is applied at each entry, so a tick made for one definition does not carry
        // over to the next.
        m_doNotSend->setChecked(TfDoNotSendPreset(m_engine, m_definition));
        m_loaded = true;
    }
    emit completeChanged();
}

void CPageGenerator3::OnDoNotSendClicked(bool checked) {
    const TfDoNotSendClick click = TfOnDoNotSendClicked(m_engine, checked);
    if (!click.Message.empty()) m_sheet.Messages().Information(this, click.Message.c_str());
    // The box has already changed when the click arrives; setting it to click.Checked can turn it
    // back.
    m_doNotSend->setChecked(click.Checked);
}

bool CPageGenerator3::validatePage() {
    // This test must come first: m_progress stays set after a run, so the next line would
    // otherwise refuse the closing too.
    if (m_runEnded) return true;
    // A second Finish during a run is refused here, as is one without a worker.
    if (m_progress || !m_running) return false;
    wizard()->button(QWizard::FinishButton)->setEnabled(false);
    TwRpDatabaseInfo info;
    m_engine.GetDatabaseInfo(info);
    CKvcString estimate;
    TwRpEstimateDuration(info.ReportDataCount, info.Kind != 0 ? 1 : 0, estimate);
    const QString estimateText =
        QString(
            "Estimated time to create report: \t\t%1\nNumber of records in database:\t\t%2"
            "\nNumber of checks in database:\t\t%3")
            .arg(estimate.c_str())
            .arg(info.ReportDataCount)
            .arg(info.CheckCount);
    const QString note =
        info.Kind != 0 ? "The Statistical Database is based on MS SQL (Express) or MySQL. This "
                         "gives the best performance creating a new Report."
                       : "The Statistical Database is an SQLite database file. For large "
                         "databases PostgreSQL gives better performance.";
    m_progress = std::make_unique<CDialogProgress>(estimateText, note, this);
    connect(m_progress.get(), &CDialogProgress::cancelRequested, this, [this] { CancelReport(); });
    m_progress->show();
    // The worker must not touch the check box, so its state is copied into an atomic for it.
    m_doNotSendRun = m_doNotSend->isChecked();
    const std::string path = m_sheet.DefinitionsFolder() + "/" + m_sheet.FileName();
    // Posted last, since the worker may start at once and reads what was set above. The path
    // travels as its own object, which OnMsg2() takes over.
    PostMsg2(std::make_unique<CKvsString>(path.c_str()));
    // The sheet stays open until the run ends.
    return false;
}

int CPageGenerator3::OnMsg2(KvcThreadParam object) {
    // Ownership is taken first, so the path is freed on each way out. A null path runs nothing and
    // raises no workerDone().
    const std::unique_ptr<CKvsString> path = KvcTakeParam<CKvsString>(object);
    if (!path) return 0;
    // The wrappers of this thread get the real mail objects.
    ScopedToolkitFactory scope(&MessagingToolkits());
    const TfRunOutcome outcome =
        m_run.Run(path->Get().str(), m_doNotSendRun.load(), m_noRecipients);
    {
        std::lock_guard<std::mutex> guard(m_doneMutex);
        m_doneOutcome = outcome;
    }
    // Emitted after the outcome is stored and the lock released, so the queued call finds the new
    // outcome.
    emit workerDone();
    return 0;
}

void CPageGenerator3::CancelReport() { m_run.Cancel(); }

void CPageGenerator3::OnRunDone(const TfRunOutcome& outcome) {
    m_outcome = outcome;
    if (m_progress) m_progress->hide();
    if (!outcome.ErrorText.empty())
        m_sheet.Messages().Error(this, QString::fromStdString(outcome.ErrorText));
    // The ended run lets the sheet's own validation pass, so that it closes.
    m_runEnded = true;
    // Only a cancelled run rejects the wizard; a failed one is accepted like a successful one,
    // after its error box.
    if (outcome.Cancelled) {
        wizard()->reject();
    } else {
        wizard()->accept();
    }
    emit runFinished();
}
