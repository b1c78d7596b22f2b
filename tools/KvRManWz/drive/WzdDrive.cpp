/*
 * Finds widgets by object name at any depth below the given one, then clicks or reads them.
 */
#include "tools/KvRManWz/drive/WzdDrive.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

bool WzdClickButton(QWidget& widget, const char* name) {
    auto* button = widget.findChild<QPushButton*>(name);
    // A disabled button would swallow the click without a signal.
    if (button == nullptr || !button->isEnabled()) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

QString WzdLabelText(QWidget& widget, const char* name) {
    const auto* label = widget.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QString();
}
