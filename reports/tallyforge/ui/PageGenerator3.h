// CPageGenerator3: the summary of the chosen definition with the do-not-send box, and on Finish
// the run on the page's worker thread (a CKvcThread) behind a progress dialog with Cancel. The
// worker reaches the GUI only through queued calls; the wizard closes when the run ends. The
// page's destruction cancels a run under way and waits for the worker to end.
#pragma once

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QWizardPage>
#include <atomic>
#include <memory>
#include <mutex>

#include "foundation/KvcThread.h"
#include "reports/engine/TwRpTallyforge.h"
#include "reports/tallyforge/logic/TfReportRun.h"

class CSheetGenerator;
class CDialogProgress;

class CPageGenerator3 : public QWizardPage, public CKvcThread {
    Q_OBJECT

public:
    explicit CPageGenerator3(CSheetGenerator& sheet);
    ~CPageGenerator3() override;

    void initializePage() override;
    bool isComplete() const override { return m_loaded; }
    bool validatePage() override;

    QPlainTextEdit* Summary() const { return m_summary; }
    QCheckBox* DoNotSend() const { return m_doNotSend; }
    CDialogProgress* Progress() const { return m_progress.get(); }
    // The last run's outcome, once it ended.
    const TfRunOutcome& Outcome() const { return m_outcome; }

signals:
    void runFinished();
    // Emitted on the worker thread when a run ended; the outcome waits in m_doneOutcome.
    void workerDone();

protected:
    int OnMsg2(KvcThreadParam object) override;

private:
    void OnDoNotSendClicked(bool checked);
    void CancelReport();
    void OnRunDone(const TfRunOutcome& outcome);

    CSheetGenerator& m_sheet;
    CTwRpTallyforge m_engine{1};
    CTwRpReportTemplate m_definition{0};
    CTfReportRun m_run{m_engine};
    QPlainTextEdit* m_summary;
    QCheckBox* m_doNotSend;
    std::unique_ptr<CDialogProgress> m_progress;
    bool m_loaded = false;
    bool m_noRecipients = false;
    bool m_running = false;
    bool m_runEnded = false;
    std::atomic<bool> m_doNotSendRun{false};
    TfRunOutcome m_outcome;
    std::mutex m_doneMutex;  // hands m_doneOutcome from the worker to the GUI thread
    TfRunOutcome m_doneOutcome;
};
