// CDialogProgress: the modeless dialog shown while a report runs: status, estimate and note,
// and Cancel, which reports to the page through cancelled(). GUI thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

class CDialogProgress : public QDialog {
    Q_OBJECT

public:
    CDialogProgress(const QString& estimate, const QString& note, QWidget* parent);
    QPushButton* CancelButton() const { return m_cancel; }
    QString StatusText() const { return m_status->text(); }

signals:
    void cancelRequested();

private:
    void OnCancel();

    QLabel* m_status;
    QPushButton* m_cancel;
};
