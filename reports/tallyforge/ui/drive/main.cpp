// tw_tallyforge_drive: the report wizard clicked through offscreen as the user who starts it,
// over the engine the registry names, for tests of an installed engine. Page 1 must let the
// run go on; on page 2 the definition's row is chosen with the mouse and opened by a double
// click; page 3 is finished and its run awaited. Prints each page's texts and every message
// box, and keeps a screenshot of each page in the folder given. Exit status 0 when the report
// was written (and mailed, if its definition says so) without an error box, 1 otherwise.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <cstdio>
#include <string>

#include "foundation/KvcErrorCatalogue.h"
#include "reports/tallyforge/ui/PageGenerator1.h"
#include "reports/tallyforge/ui/PageGenerator2.h"
#include "reports/tallyforge/ui/PageGenerator3.h"
#include "reports/tallyforge/ui/SheetGenerator.h"
#include "reports/tallyforge/ui/TfEngineRoot.h"
#include "reports/tallyforge/ui/drive/TfDrive.h"

namespace {

constexpr int kRunTimeoutMs = 240000;

class PrintedMessages final : public ITfMessages {
public:
    void Error(QWidget*, const QString& text) override {
        ++Errors;
        std::printf("error box: %s\n", text.toStdString().c_str());
    }
    void Information(QWidget*, const QString& text) override {
        std::printf("information box: %s\n", text.toStdString().c_str());
    }
    int Errors = 0;
};

int Fail(const char* why) {
    std::printf("FAILED: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr,
                     "usage: tw_tallyforge_drive DEFINITION-FILE-NAME [SCREENSHOT-FOLDER]\n");
        return 2;
    }
    const std::string definition = argv[1];
    const std::string screens = argc > 2 ? argv[2] : "";
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::string root;
    if (const int32_t rc = TfEngineRoot(root); rc != 0) {
        CKvcString text;
        KvcDescribeErrorWithCode(rc, text);
        std::printf("configuration: %s\n", text.c_str());
        return 1;
    }
    PrintedMessages messages;
    CSheetGenerator sheet(root, messages);
    sheet.show();
    if (!QTest::qWaitForWindowExposed(&sheet)) return Fail("the wizard was not shown");
    const auto shot = [&](QWidget& widget, const char* name) {
        if (!screens.empty() && !TfScreenshot(widget, screens + "/" + name))
            std::printf("screenshot %s not saved\n", name);
    };

    // ---- Page 1: the statistical database's verdict
    std::printf("page 1: %s\n", sheet.Page1()->StatusText()->text().toStdString().c_str());
    shot(sheet, "page1.png");
    if (!sheet.Page1()->isComplete()) return Fail("page 1 does not let the run go on");
    TfClickNext(sheet);

    // ---- Page 2: the definition chosen by a click, opened by a double click
    if (sheet.currentPage() != sheet.Page2()) return Fail("Next did not show page 2");
    QTreeWidget* list = sheet.Page2()->List();
    const int row = TfFindRow(list, definition);
    if (row < 0) return Fail("page 2 does not list the definition");
    TfClickRow(list, row, false);
    if (sheet.FileName() != definition) return Fail("a click did not choose the definition");
    shot(sheet, "page2.png");
    TfClickRow(list, row, true);

    // ---- Page 3: the summary, then Finish
    if (sheet.currentPage() != sheet.Page3()) return Fail("the double click did not show page 3");
    std::printf("page 3:\n%s\n", sheet.Page3()->Summary()->toPlainText().toStdString().c_str());
    shot(sheet, "page3.png");
    if (!TfFinishAndWait(sheet, kRunTimeoutMs)) return Fail("the run did not end");
    const TfRunOutcome& outcome = sheet.Page3()->Outcome();
    CKvcString text;
    KvcDescribeError(outcome.Code, text);
    std::printf("run: %d %s\n", outcome.Code, text.c_str());
    if (outcome.Code != 0 || outcome.Cancelled) return Fail("the run did not write the report");
    if (messages.Errors != 0) return Fail("an error box was shown");
    if (sheet.isVisible()) return Fail("the wizard did not end with the run");
    return 0;
}
