// Tallyforge: the report wizard program. Opens the configuration for the root folder and the
// report settings, then runs the wizard; without a display it says so and ends with 2.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/KvcErrorCatalogue.h"
#include "reports/tallyforge/ui/SheetGenerator.h"
#include "reports/tallyforge/ui/TfEngineRoot.h"
#include "reports/tallyforge/ui/TfMessages.h"

namespace {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!HasDisplay()) {
        std::fputs("Tallyforge: no display (DISPLAY and WAYLAND_DISPLAY are not set)\n", stderr);
        return 2;
    }
    QApplication application(argc, argv);
    TfMessageBoxes messages;
    std::string root;
    if (const int32_t rc = TfEngineRoot(root); rc != 0) {
        CKvcString text;
        KvcDescribeErrorWithCode(rc, text);
        messages.Error(nullptr, text.c_str());
        return 1;
    }
    CSheetGenerator sheet(root, messages);
    sheet.exec();
    return 0;
}
