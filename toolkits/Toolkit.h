// The toolkit objects through which checks, actions and runners reach network protocols,
// serial ports, messaging, the SMS server, scripts and pop-ups: one small interface per object.
// Objects come from a ToolkitFactory (kernel/ToolkitFactory.h); whoever creates one owns it,
// and an object is used and released only on the thread that created it. Each interface holds
// the operations common to its family; the operations a check or action needs are added with
// that check or action.
#pragma once

#include <cstdint>

#include "foundation/KvcString.h"

// ---- Common ----------------------------------------------------------------------------------

class ToolkitObject {
public:
    virtual ~ToolkitObject() = default;
};

// An object that writes its own log file; the kernel passes the thread's trace file.
class ToolkitLogObject : public ToolkitObject {
public:
    virtual void SetLogFile(const char* path) = 0;
};

// ---- Brennix (network) -----------------------------------------------------------------------

class BrennixObject : public ToolkitLogObject {
public:
    // Resets every property; called before each use.
    virtual void Clear() = 0;
    // The result of the last operation, 0 for success.
    virtual int32_t GetLastError() const = 0;
    // The toolkit's text for a result code.
    virtual CKvcString& GetErrorDescription(int32_t code, CKvcString& out) const = 0;
    // The build: four numbers separated by dots, optionally a text in parentheses.
    virtual CKvcString& GetVersion(CKvcString& out) const = 0;
};

class BrennixDns : public BrennixObject {};
class BrennixNtp : public BrennixObject {};
class BrennixFtp : public BrennixObject {};
class BrennixHttp : public BrennixObject {};
// Echo requests to one host at a time. The base answers as an object without ping support
// (22051), so that an object that does not offer them stays a valid BrennixIcmp.
class BrennixIcmp : public BrennixObject {
public:
    // A: the time to live of the request, 1 to 255 (0: the system's default). B: the bytes of
    // data in the request, 0 to 65500 (0: 32). Kept until Clear.
    virtual void SetOptionA(int32_t value) { static_cast<void>(value); }
    virtual void SetOptionB(int32_t value) { static_cast<void>(value); }
    // One echo request to the host (name or address), waiting at most timeoutMs for its
    // answer; returns the result code that GetLastError gives afterwards.
    virtual int32_t Ping(const char* host, int32_t timeoutMs) {
        static_cast<void>(host);
        static_cast<void>(timeoutMs);
        return 22051;
    }
    // Of the last reply: its round-trip time in milliseconds and its time to live.
    virtual int32_t GetLastDuration() const { return 0; }
    virtual int32_t GetLastTtl() const { return 0; }
};
class BrennixMsn : public BrennixObject {};
class BrennixRadius : public BrennixObject {};
class BrennixRsh : public BrennixObject {};
class BrennixTftp : public BrennixObject {};
class BrennixUdp : public BrennixObject {};
class BrennixTraceRoute : public BrennixObject {};
class BrennixSftp : public BrennixObject {};
class BrennixSsh : public BrennixObject {};

class BrennixTcp : public BrennixObject {
public:
    // The socket mode; the loader sets 2.
    virtual void SetMode(int32_t mode) = 0;
};

// Initialised once after creation and shut down once before release.
class BrennixSnmpManager : public BrennixObject {
public:
    virtual int32_t Initialize() = 0;
    virtual int32_t Shutdown() = 0;
};

class BrennixSnmpTrapManager : public BrennixObject {
public:
    virtual int32_t Initialize() = 0;
    virtual int32_t Shutdown() = 0;
};

// Value objects: one trap, one SNMP variable.
class BrennixSnmpTrap : public ToolkitObject {};
class BrennixSnmpObject : public ToolkitObject {};

// ---- Serrant (serial port) -------------------------------------------------------------------

class SerrantComPort : public ToolkitLogObject {
public:
    virtual CKvcString& GetVersion(CKvcString& out) const = 0;
};

// ---- Quorvel (messaging) ---------------------------------------------------------------------

class QuorvelSmtp : public ToolkitLogObject {
public:
    virtual CKvcString& GetVersion(CKvcString& out) const = 0;
};

class QuorvelSmpp : public ToolkitLogObject {
public:
    virtual CKvcString& GetVersion(CKvcString& out) const = 0;
};

class QuorvelPop3 : public ToolkitLogObject {};
class QuorvelGsm : public ToolkitLogObject {};
class QuorvelHttp : public ToolkitLogObject {};
class QuorvelSnpp : public ToolkitLogObject {};

// Message objects keep no log file.
class QuorvelEMailMessage : public ToolkitObject {};
class QuorvelSmsMessage : public ToolkitObject {};
class QuorvelPagerMessage : public ToolkitObject {};

// ---- Halcyra (SMS server) --------------------------------------------------------------------

class HalcyraSmsApi : public ToolkitLogObject {
public:
    virtual CKvcString& GetVersion(CKvcString& out) const = 0;
};

// ---- Vellomar (scripts) ----------------------------------------------------------------------

class VellomarVbScript : public ToolkitLogObject {
public:
    virtual CKvcString& GetVersion(CKvcString& out) const = 0;
};

class VellomarCommand : public ToolkitLogObject {};

// ---- KVPOPUP ---------------------------------------------------------------------------------

class KvPopup : public ToolkitObject {};
