#include "platform/wizardstyle/WizardStyle.h"

#include <QIcon>

namespace tw::platform::wizardstyle {

QPixmap Watermark() { return QPixmap(":/wizardstyle/watermark.png"); }

QPixmap WindowIcon() { return QPixmap(":/wizardstyle/icon.png"); }

void ApplyWizardStyle(QWizard& wizard) {
    wizard.setWizardStyle(QWizard::ModernStyle);
    wizard.setWindowIcon(QIcon(WindowIcon()));
    wizard.setPixmap(QWizard::WatermarkPixmap, Watermark());
}

void SetOuterPage(QWizardPage& page, const QString& title) {
    page.setTitle(title);
    page.setSubTitle(QString());
}

void SetInnerPage(QWizardPage& page, const QString& title, const QString& subTitle) {
    page.setTitle(title);
    page.setSubTitle(subTitle);
    // A page's own null pixmap would fall back to the sheet's: an empty one hides it.
    QPixmap none(1, 1);
    none.fill(Qt::transparent);
    page.setPixmap(QWizard::WatermarkPixmap, none);
}

}  // namespace tw::platform::wizardstyle
