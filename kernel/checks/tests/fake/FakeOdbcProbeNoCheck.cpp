// A stand-in for libodbcprobe.so that lacks ODBCCheckDatabase.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t ODBCInitialize(int32_t, int32_t* handle) {
    *handle = 1;
    return 0;
}
extern "C" __attribute__((visibility("default"))) int32_t ODBCShutdown(int32_t) { return 0; }
