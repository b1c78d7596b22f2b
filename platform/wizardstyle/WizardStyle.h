// The look of the desktop wizards: the modern style, the product's icon as the window's icon,
// the watermark beside the start and final pages, and a header (title and subtitle) above
// the pages between them. Qt widgets: the GUI thread only.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWizard>
#include <QWizardPage>

namespace tw::platform::wizardstyle {

// The images: the tall watermark and the window icon (null only when the resources are not
// linked in).
QPixmap Watermark();
QPixmap WindowIcon();

// The style, the icon and the watermark of the sheet.
void ApplyWizardStyle(QWizard& wizard);

// A page beside the watermark (the start and final pages): its title over the page, no header.
void SetOuterPage(QWizardPage& page, const QString& title);

// A page under the header: title and subtitle in the header, no watermark.
void SetInnerPage(QWizardPage& page, const QString& title, const QString& subTitle);

}  // namespace tw::platform::wizardstyle
