// The share wizard clicked through as a user does, for its offscreen tests and the driver of
// an installed engine: its buttons and labels found by their object names. GUI thread only;
// widgets are borrowed.
#pragma once

#include <QString>
#include <QWidget>

// Clicks the push button named name inside widget: false when there is none or it is disabled.
bool WzdClickButton(QWidget& widget, const char* name);
// The text of the label named name inside widget, "" when there is none.
QString WzdLabelText(QWidget& widget, const char* name);
