/* oraprobe: the Oracle connectivity library that the kernel loads by absolute path and binds by
 * these export names. Initialise loads the Oracle client library (the registry value
 * "ClientLibrary" under "Software\Korvane\Tarrowind\Server\Oracle", else "libclntsh.so" from
 * the loader's search path) and creates one OCI environment for the process. The library is
 * used by one thread at a time. Texts are UTF-8; a password never appears in an error text. */
#ifndef ORAPROBE_ORAPROBE_H
#define ORAPROBE_ORAPROBE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's file name, looked up beside the kernel's program. */
#define ORAPROBE_FILE_NAME "liboraprobe.so"
/* The Oracle client library, and where another one may be named. */
#define ORAPROBE_CLIENT_LIBRARY "libclntsh.so"
#define ORAPROBE_REGISTRY_KEY "Software\\Korvane\\Tarrowind\\Server\\Oracle"
#define ORAPROBE_REGISTRY_VALUE "ClientLibrary"

/* 0 when the client library is loaded and its environment made. */
int32_t Initialise(void);
/* Logs on to service (a TNS name or "host:port/service") as user and off again: 0 when the
 * logon succeeded; otherwise non-zero and error (size bytes, NUL included) holds the client's
 * text, "ORA-nnnnn: ...". */
int32_t CheckDatabase(const char* service, const char* user, const char* password, char* error,
                      int32_t size);
/* Ends the environment and frees the client library. */
int32_t Shutdown(void);

typedef int32_t (*OraProbeInitialiseFn)(void);
typedef int32_t (*OraProbeCheckDatabaseFn)(const char*, const char*, const char*, char*, int32_t);
typedef int32_t (*OraProbeShutdownFn)(void);

#ifdef __cplusplus
}
#endif

#endif
