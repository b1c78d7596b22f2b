// The toolkit objects through which checks, actions, runners and the report builder reach
// network protocols, serial ports, messaging, the SMS server, scripts and pop-ups: one small
// interface per object. Objects come from a ToolkitFactory (toolkits/ToolkitFactory.h);
// whoever creates one owns it, and an object is used and released only on the thread that
// created it. Callers reach objects only through these interfaces and the factory.
//
// The rule for network (Brennix) objects: every operation a caller needs stands on the class
// here, with a default that refuses it (22051, "Operation not supported by this component"),
// so that an object that does not offer an operation still binds and the network group keeps
// loading while objects become real one by one. Messaging objects keep their operations on
// the ...Ops interfaces of toolkits/messaging/MessagingToolkit.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/KvcString.h"

// ---- Common ----------------------------------------------------------------------------------

class ToolkitObject {
public:
    virtual ~ToolkitObject() = default;
};

// What an operation an object does not offer answers.
inline constexpr int32_t kToolkitErrNotSupported = 22051;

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
        return kToolkitErrNotSupported;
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
// The log-on shared by the SSH and SFTP objects: host, port, account, and a password or a
// private key file; a host key not yet known is refused unless SetAcceptHostKey(true), and a
// changed one always.
class BrennixSshLogOn : public BrennixObject {
public:
    virtual void SetHost(const char* host) { static_cast<void>(host); }
    virtual void SetPort(int32_t port) { static_cast<void>(port); }
    virtual void SetUserName(const char* user) { static_cast<void>(user); }
    virtual void SetPassword(const char* password) { static_cast<void>(password); }
    virtual void SetPrivateKeyFile(const char* path) { static_cast<void>(path); }
    virtual void SetAcceptHostKey(bool accept) { static_cast<void>(accept); }
    // What the server or the session said about the last failure; "" when nothing.
    virtual CKvcString& GetProtocolError(CKvcString& out) const {
        out.Set("");
        return out;
    }
};
// Log-on, one download, log-off; each operation's result also stands in GetLastError.
class BrennixSftp : public BrennixSshLogOn {
public:
    virtual int32_t Connect() { return kToolkitErrNotSupported; }
    // The remote file into the local one (created 0600); on failure no local file is left.
    virtual int32_t GetFile(const char* remotePath, const char* localPath) {
        static_cast<void>(remotePath);
        static_cast<void>(localPath);
        return kToolkitErrNotSupported;
    }
    virtual void Disconnect() {}
};
// One command run on the host: its standard output and error into their files, and the
// result file "0" once the command ran (whatever its exit status).
class BrennixSsh : public BrennixSshLogOn {
public:
    virtual void SetCommand(const char* command) { static_cast<void>(command); }
    // The whole run, log-on included, in milliseconds.
    virtual void SetTimeout(int32_t timeoutMs) { static_cast<void>(timeoutMs); }
    virtual void SetResultFile(const char* path) { static_cast<void>(path); }
    virtual void SetStdOutFile(const char* path) { static_cast<void>(path); }
    virtual void SetStdErrFile(const char* path) { static_cast<void>(path); }
    virtual int32_t Run() { return kToolkitErrNotSupported; }
};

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

// ---- SNMP traps sent --------------------------------------------------------------------------

struct BrennixTrapVariable {
    std::string Oid;
    int32_t BerTag = 0;
    std::string Value;
};

// What a trap carries to the manager that sends it.
struct BrennixTrapData {
    std::string Host;
    int32_t Port = 162;
    std::string Community;
    int32_t GenericTrap = 6;
    int32_t SpecificTrap = 0;
    // "" : the OID of the first variable binding stands for the enterprise.
    std::string Enterprise;
    std::vector<BrennixTrapVariable> Variables;
};

// One variable binding (a value object).
class BrennixSnmpObject : public ToolkitObject {
public:
    virtual void Clear() {}
    virtual void SetOid(std::string_view oid) { static_cast<void>(oid); }
    // The BER tag of the value's type (TwSnmpTypeToBerTag).
    virtual void SetType(int32_t berTag) { static_cast<void>(berTag); }
    virtual void SetValue(std::string_view value) { static_cast<void>(value); }
    virtual BrennixTrapVariable GetVariable() const { return {}; }
};

// One trap (a value object).
class BrennixSnmpTrap : public ToolkitObject {
public:
    virtual void Clear() {}
    virtual void SetHost(std::string_view host) { static_cast<void>(host); }
    virtual void SetCommunity(std::string_view community) { static_cast<void>(community); }
    virtual void SetPort(int32_t port) { static_cast<void>(port); }
    // 0 to 5 the generic traps, 6 enterprise-specific.
    virtual void SetGenericTrap(int32_t generic) { static_cast<void>(generic); }
    virtual void SetSpecificTrap(int32_t specific) { static_cast<void>(specific); }
    virtual void SetEnterprise(std::string_view oid) { static_cast<void>(oid); }
    // A copy of the binding joins the trap; 0.
    virtual int32_t AddVariable(const BrennixSnmpObject& variable) {
        static_cast<void>(variable);
        return kToolkitErrNotSupported;
    }
    virtual const BrennixTrapData& GetData() const {
        static const BrennixTrapData empty;
        return empty;
    }
};

// The trap manager (CWThread's m_pSnmpTrapManager) with its sending.
class BrennixSnmpTrapManager : public BrennixObject {
public:
    virtual int32_t Initialize() = 0;
    virtual int32_t Shutdown() = 0;
    // 1: SNMPv1; 2: SNMPv2c.
    virtual void SetProtocolVersion(int32_t version) { static_cast<void>(version); }
    // Sends the trap once; the result, which GetLastError gives afterwards.
    virtual int32_t Send(const BrennixSnmpTrap& trap) {
        static_cast<void>(trap);
        return kToolkitErrNotSupported;
    }
    // What went wrong in the last Send, for the trace ("" after a success); never holds the
    // community.
    virtual std::string GetLastErrorDetail() const { return {}; }
};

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

// One command line run on this computer (by /bin/sh) or on another one (over SSH), with its
// standard output and error captured. The base refuses the run (22051).
class VellomarCommand : public ToolkitLogObject {
public:
    virtual void Clear() {}
    // The computer; "" or this computer's own name runs it here.
    virtual void SetHost(const char* host) { static_cast<void>(host); }
    virtual void SetUserName(const char* user) { static_cast<void>(user); }
    virtual void SetPassword(const char* password) { static_cast<void>(password); }
    virtual void SetCommand(const char* command) { static_cast<void>(command); }
    virtual void SetTimeout(int32_t timeoutMs) { static_cast<void>(timeoutMs); }
    // The result, which GetLastError gives afterwards: 0 when the command ran.
    virtual int32_t Run() { return kToolkitErrNotSupported; }
    virtual int32_t GetLastError() const { return kToolkitErrNotSupported; }
    virtual CKvcString& GetErrorDescription(int32_t code, CKvcString& out) const {
        static_cast<void>(code);
        out.Set("");
        return out;
    }
    virtual CKvcString& GetStdOut(CKvcString& out) const {
        out.Set("");
        return out;
    }
    virtual CKvcString& GetStdErr(CKvcString& out) const {
        out.Set("");
        return out;
    }
};

// ---- KVPOPUP ---------------------------------------------------------------------------------

class KvPopup : public ToolkitObject {};
