#include "tools/KvRgChk/MyCommandLineInfo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr const char kCheckKey[] = "check:";
constexpr const char kDaysKey[] = "days:";

}  // namespace

int32_t KvRgChkNumber(const char* text) {
    if (text == nullptr) return 0;
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(value);
}

CMyCommandLineInfo::CMyCommandLineInfo() : CKvcBase("CMyCommandLineInfo") {}

void CMyCommandLineInfo::ParseParam(const char* param, bool /*flag*/, bool /*last*/) {
    if (param == nullptr) return;
    if (const char* at = std::strstr(param, kCheckKey); at != nullptr)
        m_checkId = KvRgChkNumber(at + sizeof kCheckKey - 1);
    if (const char* at = std::strstr(param, kDaysKey); at != nullptr)
        m_days = KvRgChkNumber(at + sizeof kDaysKey - 1);
}

void CMyCommandLineInfo::ParseCommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool flag = arg[0] == '/' || arg[0] == '-';
        ParseParam(flag ? arg + 1 : arg, flag, i + 1 == argc);
    }
}
