// KvRgChk: opens the history of one check through the reporting library installed beside it.
#include <cstdio>

#include "platform/proc/ProcessTable.h"
#include "tools/KvRgChk/KvRgChkApp.h"

int main(int argc, char** argv) {
    CKvRgChkApp app(tw::platform::PathBesideOwnProgram(kKvRgDllFile), stderr);
    return app.InitInstance(argc, argv);
}
