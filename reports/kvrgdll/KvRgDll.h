// libKvRgDll.so: the reporting library of the report-check launcher, loaded by absolute path
// and bound by export name. Only the exports declared here are visible.
#pragma once

#include <cstdint>

extern "C" {

// Writes the history report of check over the last days (-1: all of it) into "My Reports";
// open 1 asks for the report to be opened. 0, or the report engine's error code.
__attribute__((visibility("default"))) int32_t ShowSingleCheck(int32_t check, int32_t days,
                                                               int32_t open);
}
