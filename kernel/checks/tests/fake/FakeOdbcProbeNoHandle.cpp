// A stand-in for libodbcprobe.so whose ODBCInitialize hands out no probe handle.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t ODBCInitialize(int32_t, int32_t* handle) {
    *handle = 0;
    return 0;
}
// Present so that a lookup of this symbol succeeds.
extern "C" __attribute__((visibility("default"))) int32_t ODBCCheckDatabase(int32_t, const char*,
                                                                            const char*,
                                                                            const char*, char*,
                                                                            int32_t) {
    return 0;
}
extern "C" __attribute__((visibility("default"))) int32_t ODBCShutdown(int32_t) { return 0; }
