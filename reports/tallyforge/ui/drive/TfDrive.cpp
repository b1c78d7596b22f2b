/*
 * Drives the wizard with synthetic mouse events sent to its own widgets, and turns what follows
 * into plain return values.
 */
#include "reports/tallyforge/ui/drive/TfDrive.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "reports/tallyforge/ui/PageGenerator3.h"
#include "reports/tallyforge/ui/SheetGenerator.h"

void TfClickRow(QTreeWidget* list, int row, bool twice) {
    QCoreApplication::processEvents();  // the rows are laid out
    // The rectangle is in viewport coordinates, so the clicks go to the viewport rather than to
    // the list itself.
    const QPoint at = list->visualItemRect(list->topLevelItem(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    if (twice) QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

int TfFindRow(QTreeWidget* list, const std::string& name) {
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        if (list->topLevelItem(row)->text(0).toStdString() == name) return row;
    return -1;
}

void TfClickNext(CSheetGenerator& sheet) {
    QTest::mouseClick(sheet.button(QWizard::NextButton), Qt::LeftButton);
}

bool TfFinishAndWait(CSheetGenerator& sheet, int ms) {
    // Attached before the click, so that a run ending while the click is still being handled is
    // counted too.
    QSignalSpy finished(sheet.Page3(), &CPageGenerator3::runFinished);
    QTest::mouseClick(sheet.button(QWizard::FinishButton), Qt::LeftButton);
    // wait() sees only signals emitted after it begins, so one already recorded has to be looked
    // for first.
    return finished.count() > 0 || finished.wait(ms);
}

bool TfScreenshot(QWidget& widget, const std::string& path) {
    QCoreApplication::processEvents();
    return widget.grab().save(QString::fromStdString(path));
}
