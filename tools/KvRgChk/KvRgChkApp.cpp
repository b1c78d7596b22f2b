#include "tools/KvRgChk/KvRgChkApp.h"

#include <dlfcn.h>

#include <utility>

#include "foundation/KvcErrorCatalogue.h"
#include "tools/KvRgChk/MyCommandLineInfo.h"

CKvRgChkApp::CKvRgChkApp(std::string libraryPath, FILE* messages)
    : m_libraryPath(std::move(libraryPath)), m_messages(messages) {}

int CKvRgChkApp::InitInstance(int argc, const char* const* argv) {
    CMyCommandLineInfo info;
    info.ParseCommandLine(argc, argv);
    if (info.GetCheckId() == 0) {
        std::fputs(kKvRgChkUsage, m_messages);
        return kKvRgChkExitUsage;
    }
    const int32_t days = info.GetDays() < 1 ? -1 : info.GetDays();

    // Only an absolute path: dlopen would search the library path for a bare name. The
    // library stays mapped after dlclose, so that what its static objects still hold stays
    // reachable until the program ends.
    void* module = nullptr;
    if (!m_libraryPath.empty() && m_libraryPath[0] == '/')
        module = ::dlopen(m_libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    KvRgShowSingleCheckFn show = nullptr;
    if (module != nullptr)
        show = reinterpret_cast<KvRgShowSingleCheckFn>(::dlsym(module, kKvRgShowSingleCheck));
    int exitCode = kKvRgChkExitDone;
    if (show != nullptr) {
        // The library has no window either: its code is the only word of a failed report.
        if (const int32_t rc = show(info.GetCheckId(), days, 1); rc != 0) {
            CKvcString text;
            KvcDescribeErrorWithCode(rc, text);
            std::fprintf(m_messages, "%s\n", text.c_str());
            exitCode = kKvRgChkExitReportFailed;
        }
    } else {
        std::fprintf(m_messages, "%s\n", kKvRgChkLoadFailed);
        exitCode = kKvRgChkExitLoadFailed;
    }
    if (module != nullptr) ::dlclose(module);
    return exitCode;
}
