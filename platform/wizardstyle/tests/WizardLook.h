// Checks of the shared wizard look for the wizards' own tests: the sheet's style and images,
// and the page it shows (title, subtitle, and whether the watermark is drawn beside it).
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QWizard>
#include <QWizardPage>
#include <string>

#include "platform/wizardstyle/WizardStyle.h"

namespace tw::platform::wizardstyle::test {

inline void ExpectSheetLook(const QWizard& wizard) {
    EXPECT_EQ(QWizard::ModernStyle, wizard.wizardStyle());
    const QImage icon = WindowIcon().toImage();
    const QImage mark = Watermark().toImage();
    EXPECT_EQ(QSize(64, 64), icon.size()) << "the images are compiled in";
    EXPECT_EQ(QSize(164, 314), mark.size());
    EXPECT_EQ(icon, wizard.windowIcon().pixmap(64).toImage().convertToFormat(icon.format()));
    EXPECT_EQ(mark, wizard.pixmap(QWizard::WatermarkPixmap).toImage());
}

struct PageLook {
    std::string title;
    std::string subTitle;  // "" on a page beside the watermark
    bool watermark;
};

// The shown sheet's current page. The watermark stands at the sheet's top left corner beside
// an outer page; under a header the page's own background is there.
inline void ExpectPageLook(QWizard& wizard, const PageLook& look) {
    const QWizardPage* page = wizard.currentPage();
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(look.title, page->title().toStdString());
    EXPECT_EQ(look.subTitle, page->subTitle().toStdString());
    QCoreApplication::processEvents();
    const QImage shot = wizard.grab().toImage();
    const QImage mark = Watermark().toImage();
    bool drawn = true;
    for (const QPoint at : {QPoint(20, 150), QPoint(82, 194), QPoint(150, 300)})
        drawn = drawn && shot.pixel(at) == mark.pixel(at);
    EXPECT_EQ(look.watermark, drawn) << look.title;
}

}  // namespace tw::platform::wizardstyle::test
