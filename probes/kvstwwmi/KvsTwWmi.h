/* kvstwwmi: the service, power control and system state library that the kernel loads by
 * absolute path and binds by these export names. A probe handle (from Initialize) belongs to one
 * thread at a time; handles of different threads may be used in parallel. Texts are UTF-8; every
 * call returns 0 on success or one of the KVSTWWMI_E_ codes. Passwords are never written to the
 * trace file. */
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
#define KVSTWWMI_E_CRITERIA (-8)      /* event-log criteria that cannot be used */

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
 * journal file, or another computer: KVSTWWMI_E_FAILED; an unknown log: KVSTWWMI_E_ARGUMENT;
 * criteria that are not seven fields, a window not in minutes, an unknown facility or user:
 * KVSTWWMI_E_CRITERIA. */
int32_t GetEventFromEventLog(int32_t handle, const char* log, const char* criteria, int32_t* count);

/* The state of the connected computer: this one's own files and services, or fixed read-only
 * commands over SSH. Out texts go into buffers of length + 1 bytes and are cut to length. CPU,
 * page, byte and process CPU rates come from one window of two samples 1 s apart, taken at the
 * first call that needs it and kept until Disconnect. A query that fails answers
 * KVSTWWMI_E_FAILED; the README lists the sources and counters. */
/* processor: "CPU" and its number, counted from 0. */
int32_t GetCpuUsage(int32_t handle, const char* processor, int32_t* percent);
/* allOk 1 when every disk (floppy) is OK; else the first that is not and its status. */
int32_t GetDisksState(int32_t handle, int32_t* allOk, char* checked, char* disk, char* status,
                      int32_t length);
int32_t GetFloppiesState(int32_t handle, int32_t* allOk, char* checked, char* drive, char* status,
                         int32_t length);
int32_t GetAvailablePhysicalMemory(int32_t handle, int32_t* mb);
int32_t GetCommittedMemory(int32_t handle, int32_t* mb);
int32_t GetPagesPerSecond(int32_t handle, int32_t* count);
/* up 1 for an idle or printing printer; code its IPP printer-state; text its state message.
 * KVSTWWMI_E_CONNECT when the print server is not reached. */
int32_t GetPrinterState(int32_t handle, const char* printer, int32_t* up, int32_t* code, char* text,
                        int32_t length);
int32_t GetProcessState(int32_t handle, const char* process, int32_t* running);
/* A POSIX message queue ("name" or "/name"); length -1 where only the size can be read. */
int32_t GetMSMQLength(int32_t handle, const char* queue, int32_t* length, int32_t* sizeMb);
/* name: the unit's description; state: "Running", else "ActiveState (SubState)". */
int32_t GetServiceState(int32_t handle, const char* service, char* name, int32_t nameLength,
                        char* state, int32_t stateLength);
int32_t GetProcessCpu(int32_t handle, const char* process, int32_t* percent);
int32_t GetProcessMemory(int32_t handle, const char* process, int32_t* mb);
/* Every process above limitMb, except those named in exclusions (separated by "," or ";"):
 * "name (N MB)" joined by "; ". */
int32_t GetProcessMemoryAny(int32_t handle, int32_t limitMb, int32_t* count, const char* exclusions,
                            char* list, int32_t length);
int32_t GetTerminalServerSessions(int32_t handle, int32_t* active, int32_t* inactive,
                                  int32_t* total);
/* The removable drives present, joined by ";". */
int32_t GetRemovableDrives(int32_t handle, char* text, int32_t length);
int32_t GetWmiPerfData(int32_t handle, const char* object, const char* instance,
                       const char* counter, int32_t* numeric, char* value, int32_t length);

typedef int32_t (*KvsTwWmiInitializeFn)(const char*, const char*, int32_t*);
typedef int32_t (*KvsTwWmiShutdownFn)(int32_t);
typedef int32_t (*KvsTwWmiConnectFn)(int32_t, const char*, const char*, const char*);
typedef int32_t (*KvsTwWmiDisconnectFn)(int32_t);
typedef int32_t (*KvsTwWmiRestartServiceFn)(int32_t, const char*);
typedef int32_t (*KvsTwWmiRebootComputerFn)(int32_t);
typedef int32_t (*KvsTwWmiEnumServicesFn)(int32_t, KvsTwWmiServiceCallback, void*);
typedef int32_t (*KvsTwWmiGetEventFromEventLogFn)(int32_t, const char*, const char*, int32_t*);
typedef int32_t (*KvsTwWmiGetCpuUsageFn)(int32_t, const char*, int32_t*);
typedef int32_t (*KvsTwWmiGetDisksStateFn)(int32_t, int32_t*, char*, char*, char*, int32_t);
typedef int32_t (*KvsTwWmiGetNumberFn)(int32_t, int32_t*);
typedef int32_t (*KvsTwWmiGetPrinterStateFn)(int32_t, const char*, int32_t*, int32_t*, char*,
                                             int32_t);
typedef int32_t (*KvsTwWmiGetNamedNumberFn)(int32_t, const char*, int32_t*);
typedef int32_t (*KvsTwWmiGetMSMQLengthFn)(int32_t, const char*, int32_t*, int32_t*);
typedef int32_t (*KvsTwWmiGetServiceStateFn)(int32_t, const char*, char*, int32_t, char*, int32_t);
typedef int32_t (*KvsTwWmiGetProcessMemoryAnyFn)(int32_t, int32_t, int32_t*, const char*, char*,
                                                 int32_t);
typedef int32_t (*KvsTwWmiGetTerminalServerSessionsFn)(int32_t, int32_t*, int32_t*, int32_t*);
typedef int32_t (*KvsTwWmiGetRemovableDrivesFn)(int32_t, char*, int32_t);
typedef int32_t (*KvsTwWmiGetWmiPerfDataFn)(int32_t, const char*, const char*, const char*,
                                            int32_t*, char*, int32_t);

#ifdef __cplusplus
}
#endif

#endif
