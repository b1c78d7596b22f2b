/* kvstwwmi: the service and power control library that the kernel loads by absolute path and
 * binds by these export names. A probe handle (from Initialize) belongs to one thread at a time;
 * handles of different threads may be used in parallel. Texts are UTF-8; every call returns 0
 * on success or one of the KVSTWWMI_E_ codes. Passwords are never written to the trace file. */
#ifndef KVSTWWMI_KVSTWWMI_H
#define KVSTWWMI_KVSTWWMI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's file name, looked up beside the kernel's program. */
#define KVSTWWMI_FILE_NAME "libkvstwwmi.so"

/* The codes of the calls. */
#define KVSTWWMI_OK 0
#define KVSTWWMI_E_HANDLE (-1)        /* unknown probe handle, or a null out pointer */
#define KVSTWWMI_E_ARGUMENT (-2)      /* a computer or unit name that cannot be used */
#define KVSTWWMI_E_NOT_CONNECTED (-3) /* no Connect before the call */
#define KVSTWWMI_E_CONNECT (-4)       /* the computer (its service manager) was not reached */
#define KVSTWWMI_E_HOST_KEY (-5)      /* the remote host key is unknown or differs */
#define KVSTWWMI_E_AUTH (-6)          /* the account was refused */
#define KVSTWWMI_E_FAILED (-7)        /* the computer refused or failed the operation */

/* One unit of a computer: its name ("nginx.service") and description. A non-zero return
 * ends the enumeration. */
typedef int32_t (*KvsTwWmiServiceCallback)(void* context, const char* name,
                                           const char* description);

/* A new probe handle for one thread; traceFile may be null or "" (no trace). */
int32_t Initialize(const char* threadName, const char* traceFile, int32_t* handle);
/* Ends the handle (and its connection). */
int32_t Shutdown(int32_t handle);
/* Reaches computer: "" or this computer's own name for the local service manager, any other
 * host (optionally ":port") over SSH. user and password may be null: the local user and its
 * keys then. */
int32_t Connect(int32_t handle, const char* computer, const char* user, const char* password);
int32_t Disconnect(int32_t handle);
/* Restarts one unit ("name" alone means "name.service") and waits for the outcome. */
int32_t RestartService(int32_t handle, const char* service);
/* Starts the reboot of the connected computer. */
int32_t RebootComputer(int32_t handle);
/* Every service unit of the connected computer, loaded or not running. */
int32_t EnumServices(int32_t handle, KvsTwWmiServiceCallback callback, void* context);

/* The number of entries of an event log of the connected computer (this one only) that the
 * criteria select. log: "", "System" or "Application" (this computer's journal), "Security"
 * (its entries of the auth and authpriv facilities), or the path of a journal file or folder.
 * criteria: seven fields separated by "|" ("\|" and "\\" inside a field): the types
 * (five '0'/'1': error, warning, information, audit success, audit failure; none on: any),
 * source, category, event id, user, text, window in minutes; empty fields match all. No
 * journal file, or another computer: KVSTWWMI_E_FAILED. */
int32_t GetEventFromEventLog(int32_t handle, const char* log, const char* criteria, int32_t* count);

typedef int32_t (*KvsTwWmiInitializeFn)(const char*, const char*, int32_t*);
typedef int32_t (*KvsTwWmiShutdownFn)(int32_t);
typedef int32_t (*KvsTwWmiConnectFn)(int32_t, const char*, const char*, const char*);
typedef int32_t (*KvsTwWmiDisconnectFn)(int32_t);
typedef int32_t (*KvsTwWmiRestartServiceFn)(int32_t, const char*);
typedef int32_t (*KvsTwWmiRebootComputerFn)(int32_t);
typedef int32_t (*KvsTwWmiEnumServicesFn)(int32_t, KvsTwWmiServiceCallback, void*);
typedef int32_t (*KvsTwWmiGetEventFromEventLogFn)(int32_t, const char*, const char*, int32_t*);

#ifdef __cplusplus
}
#endif

#endif
