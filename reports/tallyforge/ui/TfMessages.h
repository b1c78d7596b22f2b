// ITfMessages: the message boxes of the wizard, behind one interface so that tests answer them;
// the default shows QMessageBox on the GUI thread. GUI thread only.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

class ITfMessages {
public:
    virtual ~ITfMessages() = default;
    virtual void Error(QWidget* parent, const QString& text) = 0;
    virtual void Information(QWidget* parent, const QString& text) = 0;
};

class TfMessageBoxes final : public ITfMessages {
public:
    void Error(QWidget* parent, const QString& text) override {
        QMessageBox::critical(parent, "Korvane Tallyforge", text);
    }
    void Information(QWidget* parent, const QString& text) override {
        QMessageBox::information(parent, "Korvane Tallyforge", text);
    }
};
