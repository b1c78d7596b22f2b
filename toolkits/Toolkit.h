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
#include <memory>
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
// One time query of a server.
class BrennixNtp : public BrennixObject {
public:
    // Asks host (name or address) for its time; the result code.
    virtual int32_t Query(const char* host) {
        static_cast<void>(host);
        return kToolkitErrNotSupported;
    }
    // The server's time of the last successful query, in local time.
    virtual int32_t GetYear() const { return 0; }
    virtual int32_t GetMonth() const { return 0; }
    virtual int32_t GetDay() const { return 0; }
    virtual int32_t GetHour() const { return 0; }
    virtual int32_t GetMinute() const { return 0; }
    virtual int32_t GetSecond() const { return 0; }
};
// One entry of an FTP folder, as FindFile gives it.
class BrennixFtpFile : public ToolkitObject {
public:
    virtual CKvcString& GetName(CKvcString& out) const = 0;
    virtual bool IsDirectory() const = 0;
};

// An FTP session: Connect logs on, the folder operations work in the session's folder,
// Disconnect logs off. The settings are kept until Clear.
class BrennixFtp : public BrennixObject {
public:
    // A: passive data connections, else active. B: binary transfers, else ASCII.
    virtual void SetOptionA(bool yes) { static_cast<void>(yes); }
    virtual void SetOptionB(bool yes) { static_cast<void>(yes); }
    virtual void SetPort(int32_t port) { static_cast<void>(port); }
    // Each returns its result code, which GetLastError gives afterwards.
    virtual int32_t Connect(const char* host, const char* user, const char* password) {
        static_cast<void>(host);
        static_cast<void>(user);
        static_cast<void>(password);
        return kToolkitErrNotSupported;
    }
    // A folder starting with '/' is absolute, else relative to the session's folder.
    virtual int32_t ChangeDirectory(const char* folder) {
        static_cast<void>(folder);
        return kToolkitErrNotSupported;
    }
    // The first entry of the session's folder matching the name ('*' and '?'); file stays
    // null when none does (with the code of a missing file).
    virtual int32_t FindFile(const char* name, std::unique_ptr<BrennixFtpFile>& file) {
        static_cast<void>(name);
        file.reset();
        return kToolkitErrNotSupported;
    }
    // Downloads the file of the session's folder into localPath.
    virtual int32_t GetFile(const char* name, const char* localPath) {
        static_cast<void>(name);
        static_cast<void>(localPath);
        return kToolkitErrNotSupported;
    }
    virtual int32_t Disconnect() { return 0; }
};

// HTTP and HTTPS requests. The settings are kept until Clear.
class BrennixHttp : public BrennixObject {
public:
    // Another HTTP library to use; there is none here, the setting is kept and ignored.
    virtual void SetHttpLibrary(const char* path) { static_cast<void>(path); }
    // Yes: follow redirects.
    virtual void SetFlag(bool yes) { static_cast<void>(yes); }
    virtual void SetProxyServer(const char* server) { static_cast<void>(server); }
    virtual void SetProxyAccount(const char* account) { static_cast<void>(account); }
    virtual void SetProxyPassword(const char* password) { static_cast<void>(password); }
    virtual void SetWebAccount(const char* account) { static_cast<void>(account); }
    virtual void SetWebPassword(const char* password) { static_cast<void>(password); }
    // The longest a GetUrl may take, in seconds (0 or less: the object's default).
    virtual void SetTimeout(int32_t seconds) { static_cast<void>(seconds); }
    // GET of the URL; the body into page. Returns the result code, which GetLastError gives
    // afterwards; 0 also for an HTTP status other than 200 (GetLastResponseCode).
    virtual int32_t GetUrl(const char* url, CKvcString& page) {
        static_cast<void>(url);
        page.Set("");
        return kToolkitErrNotSupported;
    }
    // The HTTP status of the last GetUrl; 0 when none came.
    virtual int32_t GetLastResponseCode() const { return 0; }
};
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
// One Access-Request at a time.
class BrennixRadius : public BrennixObject {
public:
    // The server's port; kept until Clear.
    virtual void SetPort(int32_t port) { static_cast<void>(port); }
    // The seconds to wait for the answer; kept until Clear.
    virtual void SetOption(int32_t value) { static_cast<void>(value); }
    // Asks server to authenticate user with password under the shared secret; the result code.
    virtual int32_t Authenticate(const char* server, const char* user, const char* password,
                                 const char* secret) {
        static_cast<void>(server);
        static_cast<void>(user);
        static_cast<void>(password);
        static_cast<void>(secret);
        return kToolkitErrNotSupported;
    }
};
// One command on a remote shell server; the properties are kept until Clear.
class BrennixRsh : public BrennixObject {
public:
    virtual void SetHost(const char* host) { static_cast<void>(host); }
    // The remote user ("": the local one).
    virtual void SetUserName(const char* user) { static_cast<void>(user); }
    virtual void SetCommand(const char* command) { static_cast<void>(command); }
    // Seconds the whole run may take.
    virtual void SetTimeout(int32_t seconds) { static_cast<void>(seconds); }
    // Runs the command; the result code.
    virtual int32_t Run() { return kToolkitErrNotSupported; }
    // What the last run printed on its standard output and standard error.
    virtual CKvcString& GetStdOut(CKvcString& out) const {
        out.Set("");
        return out;
    }
    virtual CKvcString& GetStdErr(CKvcString& out) const {
        out.Set("");
        return out;
    }
};
// TFTP downloads. The settings are kept until Clear.
class BrennixTftp : public BrennixObject {
public:
    // Yes: octet transfers, else netascii.
    virtual void SetOption(bool yes) { static_cast<void>(yes); }
    virtual void SetPort(int32_t port) { static_cast<void>(port); }
    // Fetches the remote file into localPath; returns the result code, which GetLastError
    // gives afterwards.
    virtual int32_t Get(const char* host, const char* remoteFile, const char* localPath) {
        static_cast<void>(host);
        static_cast<void>(remoteFile);
        static_cast<void>(localPath);
        return kToolkitErrNotSupported;
    }
};
class BrennixUdp : public BrennixObject {};
class BrennixTraceRoute : public BrennixObject {};
class BrennixSftp : public BrennixObject {};
class BrennixSsh : public BrennixObject {};

class BrennixTcp : public BrennixObject {
public:
    // The socket mode; the loader sets 2.
    virtual void SetMode(int32_t mode) = 0;
    // Connects to host (name or address) on port; the result code.
    virtual int32_t Connect(const char* host, int32_t port) {
        static_cast<void>(host);
        static_cast<void>(port);
        return kToolkitErrNotSupported;
    }
    // Sends the text as it stands; the result code.
    virtual int32_t SendString(const char* text) {
        static_cast<void>(text);
        return kToolkitErrNotSupported;
    }
    // What arrived within at most maxWaitMs (and never more than the object's own wait): ""
    // for nothing, also once the peer has closed.
    virtual CKvcString& ReceiveString(CKvcString& out, int32_t maxWaitMs) {
        static_cast<void>(maxWaitMs);
        out.Set("");
        return out;
    }
    // 3 while connected; 0 when not (never connected, closed by either side).
    virtual int32_t GetConnectionState() const { return 0; }
    virtual void Disconnect() {}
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

class VellomarCommand : public ToolkitLogObject {};

// ---- KVPOPUP ---------------------------------------------------------------------------------

class KvPopup : public ToolkitObject {};
