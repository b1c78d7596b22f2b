/*
 * Lays out the texts and the button shown during a run and turns a click on Cancel into a single
 * cancelRequested(); stopping the run and hiding the dialog are left to the listener.
 */
#include "reports/tallyforge/ui/DialogProgress.h"

#include <QVBoxLayout>

#include "reports/tallyforge/logic/TfText.h"

CDialogProgress::CDialogProgress(const QString& estimate, const QString& note, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(TfText::kTitle);
    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel("Creating report, please wait...", this);
    layout->addWidget(m_status);
    layout->addWidget(new QLabel(estimate, this));
    layout->addWidget(new QLabel("NOTE:", this));
    auto* noteText = new QLabel(note, this);
    noteText->setWordWrap(true);
    layout->addWidget(noteText);
    m_cancel = new QPushButton("&Cancel", this);
    layout->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

void CDialogProgress::OnCancel() {
    m_status->setText("Cancelling...");
    m_cancel->setEnabled(false);
    // Painting at once shows "Cancelling..." even if a listener of the signal keeps this thread
    // busy.
    repaint();
    emit cancelRequested();
}
