// tw_report_run: runs report definitions with the report engine, one after the other, as the
// user who starts it; for tests of an installed engine. Prints one line per definition with
// its result code and text; exit status 0 when every report was written, 1 otherwise.
#include <cstdio>

#include "foundation/KvcErrorCatalogue.h"
#include "reports/engine/TwRpTallyforge.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tw_report_run DEFINITION...\n");
        return 2;
    }
    CTwRpTallyforge engine(1);
    int failed = 0;
    int32_t rc = engine.Initialize();
    for (int i = 1; i < argc; ++i) {
        int32_t code = rc;
        if (code == 0) code = engine.LoadReportDefinition(argv[i]);
        if (code == 0) code = engine.Generate();
        CKvcString text;
        KvcDescribeError(code, text);
        std::printf("%s: %d %s\n", argv[i], code, text.c_str());
        if (code != 0) failed = 1;
    }
    if (rc == 0) std::printf("output folder: %s\n", engine.GetOutputFolder().c_str());
    return failed;
}
