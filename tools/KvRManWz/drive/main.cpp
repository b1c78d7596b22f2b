// tw_share_wizard_drive: the share wizard clicked through offscreen over the engine the
// registry names, with the Samba configuration and the share's group given, for tests of an
// installed engine. Run as root: on the share page "Create Share" makes the offered share,
// then Next shows the finish page. Prints the pages' texts and every message box. Exit status
// 0 when the share was created and the finish page names it, 1 otherwise.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <string>

#include "tools/KvRManWz/KvRManWzApp.h"
#include "tools/KvRManWz/WzdSheetRemoteManager.h"
#include "tools/KvRManWz/drive/WzdDrive.h"

namespace {

int Fail(const char* why) {
    std::printf("FAILED: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tw_share_wizard_drive SMB.CONF GROUP\n");
        return 2;
    }
    tw::platform::smbshare::SambaSettings settings;
    settings.ConfigFile = argv[1];
    settings.Group = argv[2];
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    int boxes = 0;
    bool created = false;
    const WzdShowMessage show = [&](QWidget*, const WzdMessage& message) {
        ++boxes;
        created = created || message.Icon == WzdIcon::Information;
        std::printf("message box: %s\n", message.Text.c_str());
    };
    std::optional<WzdEngine> engine = KvRManWzOpenEngine(show);
    if (!engine) return Fail("the configuration did not open");
    CWzdSambaShareLayer layer(settings);
    CWzdSheetRemoteManager sheet(layer, engine, show);
    sheet.show();
    if (!QTest::qWaitForWindowExposed(&sheet)) return Fail("the wizard was not shown");
    QTest::mouseClick(sheet.button(QWizard::NextButton), Qt::LeftButton);
    if (sheet.currentPage() != &sheet.SharePage()) return Fail("Next did not show the share page");
    std::printf("share page: %s on %s\n", sheet.SharePage().ShareNameText().toStdString().c_str(),
                sheet.SharePage().ServerText().toStdString().c_str());
    if (!WzdClickButton(sheet, "createShare")) return Fail("Create Share is not offered");
    if (!created || boxes != 1) return Fail("the share was not created");
    if (!sheet.button(QWizard::NextButton)->isEnabled())
        return Fail("Next stays disabled after the share was created");
    QTest::mouseClick(sheet.button(QWizard::NextButton), Qt::LeftButton);
    QWidget& finish = *sheet.currentPage();
    const QString path = WzdLabelText(finish, "sharePath");
    std::printf("finish page: %s | %s\n", path.toStdString().c_str(),
                WzdLabelText(finish, "netUse").toStdString().c_str());
    if (!path.endsWith("\\" + sheet.SharePage().ShareNameText()))
        return Fail("the finish page does not name the share");
    return 0;
}
