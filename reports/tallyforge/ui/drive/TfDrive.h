// The report wizard clicked through as a user does, for the offscreen click-through tests and
// the driver of an installed engine: page 2's rows by mouse, Next and Finish by their buttons,
// the run awaited, screenshots of what is shown. GUI thread only; widgets are borrowed.
#pragma once

#include <QTreeWidget>
#include <QWidget>
#include <string>

class CSheetGenerator;

// Clicks the row of list; twice: that click followed by a second press, as a user's double
// click is.
void TfClickRow(QTreeWidget* list, int row, bool twice);
// The row whose first column (the file name) is name, or -1.
int TfFindRow(QTreeWidget* list, const std::string& name);
void TfClickNext(CSheetGenerator& sheet);
// Clicks Finish and waits until page 3's run has ended: false when it did not within ms.
bool TfFinishAndWait(CSheetGenerator& sheet, int ms);
// The widget as drawn, saved as an image file (the type by path's extension).
bool TfScreenshot(QWidget& widget, const std::string& path);
