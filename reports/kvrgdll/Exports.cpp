/*
 * Forwards the C export, using the system clock and returning no path.
 */
#include "reports/kvrgdll/KvRgDll.h"
#include "reports/kvrgdll/TwRpSingleCheck.h"

extern "C" int32_t ShowSingleCheck(int32_t check, int32_t days, int32_t open) {
    return TwRpShowSingleCheck(check, days, open, nullptr, nullptr);
}
