// A stand-in for libodbcprobe.so whose ODBCCheckDatabase blocks, as a driver does that ignores
// every time-out, until the test releases it (FakeOdbcProbeRelease). FakeOdbcProbeCalls counts
// the calls that have begun.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

std::mutex g_mutex;
std::condition_variable g_released;
bool g_open = false;
int32_t g_calls = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t ODBCInitialize(int32_t, int32_t* handle) {
    *handle = 1;
    return 0;
}
extern "C" __attribute__((visibility("default"))) int32_t ODBCCheckDatabase(int32_t, const char*,
                                                                            const char*,
                                                                            const char*, char*,
                                                                            int32_t) {
    std::unique_lock<std::mutex> lock(g_mutex);
    ++g_calls;
    g_released.wait(lock, [] { return g_open; });
    return 0;
}
extern "C" __attribute__((visibility("default"))) int32_t ODBCShutdown(int32_t) { return 0; }

extern "C" __attribute__((visibility("default"))) int32_t FakeOdbcProbeCalls() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
}
extern "C" __attribute__((visibility("default"))) void FakeOdbcProbeRelease() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_open = true;
    g_released.notify_all();
}
