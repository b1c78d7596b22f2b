/* odbcprobe: the ODBC connectivity library that the kernel loads by absolute path and binds by
 * these export names. Each probe handle owns its own ODBC environment and belongs to one thread
 * at a time; handles of different threads may be used in parallel. Texts are UTF-8. A password
 * never appears in an error text: each occurrence reads "****". A caller may stop waiting for
 * ODBCCheckDatabase and leave it to return on another thread: ODBCShutdown and unloading the
 * library during such a call are safe (the library is never unmapped; the call keeps its
 * environment until it returns). */
#ifndef ODBCPROBE_ODBCPROBE_H
#define ODBCPROBE_ODBCPROBE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's file name, looked up beside the kernel's program. */
#define ODBCPROBE_FILE_NAME "libodbcprobe.so"

/* Login and connection time-out of every connection attempt, in seconds. */
#define ODBCPROBE_TIMEOUT_SECONDS 15

/* A new probe handle for the thread of that index; *handle is 0 when none could be made. */
int32_t ODBCInitialize(int32_t threadIndex, int32_t* handle);
/* Connects to the data source with the account and disconnects again: 0 when the connection
 * was made. Otherwise non-zero, and error (size bytes, NUL included) holds the driver's
 * diagnostics. */
int32_t ODBCCheckDatabase(int32_t handle, const char* dataSource, const char* user,
                          const char* password, char* error, int32_t size);
/* Ends the handle and its environment. */
int32_t ODBCShutdown(int32_t handle);

typedef int32_t (*OdbcProbeInitializeFn)(int32_t, int32_t*);
typedef int32_t (*OdbcProbeCheckDatabaseFn)(int32_t, const char*, const char*, const char*, char*,
                                            int32_t);
typedef int32_t (*OdbcProbeShutdownFn)(int32_t);

#ifdef __cplusplus
}
#endif

#endif
