// A stand-in for liboraprobe.so that initialises but lacks CheckDatabase.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t Initialise() { return 0; }
extern "C" __attribute__((visibility("default"))) int32_t Shutdown() { return 0; }
