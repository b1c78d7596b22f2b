// The toolkit objects through which checks, actions, runners and the report builder reach
// network protocols, serial ports, messaging, the SMS server, scripts and pop-ups: one small
// interface per object. Objects come from a ToolkitFactory (toolkits/ToolkitFactory.h);
// whoever creates one owns it, and an object is used and released only on the thread that
// created it. Callers reach objects only through these interfaces and the factory.
//
// The rule for network (Brennix) objects: every operation a caller needs stands on the class
// here, with a default that refuses it (kToolkitErrNotSupported, "Operation not supported by
// this component"), so that an object that does not offer an operation still binds and the
// network group loads. Messaging objects keep their operations on the ...Ops interfaces of
// toolkits/messaging/MessagingToolkit.h.
#pragma once

#include <cstdint>
#include <functional>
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
// What the walk over a list (traps, bindings, records, hops) answers after its last item.
inline constexpr int32_t kToolkitNoMoreItems = 1;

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
// One answer of a DNS query (a value object).
class BrennixDnsRecord : public ToolkitObject {
public:
    // The owner name, without the trailing dot.
    virtual std::string GetName() const { return {}; }
    // An A record's address, a CNAME record's target.
    virtual std::string GetValue() const { return {}; }
    // An MX record's mail server and preference.
    virtual std::string GetMailServer() const { return {}; }
    virtual int32_t GetPreference() const { return 0; }
    // 1 A, 5 CNAME, 15 MX, or the record's own type number.
    virtual int32_t GetType() const { return 0; }
};

// Queries to one chosen DNS server.
class BrennixDns : public BrennixObject {
public:
    // The server (name or address) the next queries go to; kept until Clear.
    virtual void SetServer(const char* server) { static_cast<void>(server); }
    // Resolves the name for the record type (1 A, 5 CNAME, 15 MX, 255 any); the result code,
    // which GetLastError gives afterwards.
    virtual int32_t Query(const char* name, int32_t type) {
        static_cast<void>(name);
        static_cast<void>(type);
        return kToolkitErrNotSupported;
    }
    // The answers of the last query in order, each the object's own until the next query;
    // after the last, null with GetLastError kToolkitNoMoreItems.
    virtual const BrennixDnsRecord* GetFirstRecord() { return nullptr; }
    virtual const BrennixDnsRecord* GetNextRecord() { return nullptr; }
};
// Echo requests to one host at a time. The base answers as an object without ping support
// (kToolkitErrNotSupported), so that an object that does not offer them stays a valid
// BrennixIcmp.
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
// One instant message to its recipients over one session; the properties are kept until Clear.
class BrennixMsn : public BrennixObject {
public:
    virtual int32_t SetServer(const char* server) {
        static_cast<void>(server);
        return kToolkitErrNotSupported;
    }
    // 0: the protocol's default port.
    virtual int32_t SetPort(int32_t port) {
        static_cast<void>(port);
        return kToolkitErrNotSupported;
    }
    virtual int32_t SetAccount(const char* account) {
        static_cast<void>(account);
        return kToolkitErrNotSupported;
    }
    virtual int32_t SetPassword(const char* password) {
        static_cast<void>(password);
        return kToolkitErrNotSupported;
    }
    virtual int32_t SetMessage(const char* text) {
        static_cast<void>(text);
        return kToolkitErrNotSupported;
    }
    virtual int32_t AddRecipient(const char* address) {
        static_cast<void>(address);
        return kToolkitErrNotSupported;
    }
    // Logs on, sends the message to every recipient and logs off; the result code.
    virtual int32_t Send() { return kToolkitErrNotSupported; }
};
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
// One hop of a route (a value object).
class BrennixTraceRouteHop : public ToolkitObject {
public:
    virtual int32_t GetHopNumber() const { return 0; }
    // The address that answered, "*" for a hop that stayed silent.
    virtual std::string GetAddress() const { return {}; }
    // The address's name when names are looked up, else "".
    virtual std::string GetName() const { return {}; }
    virtual int32_t GetResponseTime() const { return 0; }
};

// The route to a host, one hop at a time.
class BrennixTraceRoute : public BrennixObject {
public:
    // The most hops tried (1 to 64; others keep the default 30).
    virtual void SetOption(int32_t value) { static_cast<void>(value); }
    // Whether hop addresses are looked up for their names.
    virtual void SetFlag(bool value) { static_cast<void>(value); }
    // The first hop to the host, null with the code in GetLastError when there is none. Each
    // hop is the object's own until the next call.
    virtual const BrennixTraceRouteHop* FindFirstHop(const char* host) {
        static_cast<void>(host);
        return nullptr;
    }
    // The next hop; after the destination's hop null with GetLastError kToolkitNoMoreItems; a
    // route that ends short of it gives the ICMP code of why.
    virtual const BrennixTraceRouteHop* FindNextHop() { return nullptr; }
};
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

class BrennixSnmpObject;

// Initialised once after creation and shut down once before release. Reads variables of one
// agent at a time.
class BrennixSnmpManager : public BrennixObject {
public:
    virtual int32_t Initialize() = 0;
    virtual int32_t Shutdown() = 0;
    // 1: SNMPv1; anything else SNMPv2c. Kept until Clear.
    virtual void SetProtocolVersion(int32_t version) { static_cast<void>(version); }
    // The agent the next reads go to: host, community and UDP port (0: 161); the code.
    virtual int32_t Open(const char* host, const char* community, int32_t port) {
        static_cast<void>(host);
        static_cast<void>(community);
        static_cast<void>(port);
        return kToolkitErrNotSupported;
    }
    // The variable of a numeric OID, the caller's own; null with the code in GetLastError when
    // there is none (never null with 0).
    virtual std::unique_ptr<BrennixSnmpObject> Get(const char* oid);
    virtual int32_t Close() { return kToolkitErrNotSupported; }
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
    // Of a received or read binding: its numeric OID, its value as text and its BER tag.
    virtual std::string GetOid() const { return {}; }
    virtual std::string GetValue() const { return {}; }
    virtual int32_t GetType() const { return 0; }
};

inline std::unique_ptr<BrennixSnmpObject> BrennixSnmpManager::Get(const char* oid) {
    static_cast<void>(oid);
    return nullptr;
}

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

    // Of a received trap: the address it came from, and its bindings in order. Each binding is
    // the trap's own, valid until the trap goes; after the last, null with
    // GetLastError kToolkitNoMoreItems.
    virtual std::string GetAgentAddress() const { return {}; }
    virtual const BrennixSnmpObject* GetFirstObject() { return nullptr; }
    virtual const BrennixSnmpObject* GetNextObject() { return nullptr; }
    virtual int32_t GetLastError() const { return kToolkitErrNotSupported; }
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

    // ---- Receiving
    // The address StartListening binds ("" every address); kept until changed.
    virtual void SetListenAddress(std::string_view address) { static_cast<void>(address); }
    // Listens on the UDP port for traps of the community ("" every community); 0 or a code.
    // Listening again on the same address and port keeps the socket and what waits in it.
    virtual int32_t StartListening(std::string_view community, int32_t port) {
        static_cast<void>(community);
        static_cast<void>(port);
        return kToolkitErrNotSupported;
    }
    virtual int32_t StopListening() { return kToolkitErrNotSupported; }
    // GetFirstTrap reads what has arrived since the last call (a bounded number of datagrams)
    // and gives the first trap, GetNextTrap the ones after it; null with GetLastError not 0
    // when there is none (kToolkitNoMoreItems: no more). A trap is the manager's own, valid until
    // the next GetFirstTrap.
    virtual BrennixSnmpTrap* GetFirstTrap() { return nullptr; }
    virtual BrennixSnmpTrap* GetNextTrap() { return nullptr; }
};

// ---- Serrant (serial port) -------------------------------------------------------------------

// One serial port. The settings are kept until Clear and take effect at Open; every action
// returns its result code, which GetLastError gives afterwards. The base refuses what it does
// not offer (kToolkitErrNotSupported), so that an object without these operations still
// binds.
class SerrantComPort : public ToolkitLogObject {
public:
    virtual CKvcString& GetVersion(CKvcString& out) const = 0;
    // Closes the port; every setting back to its default (no device, 9600, no flow control).
    virtual void Clear() {}
    // "COMn" (any case) or a device path.
    virtual void SetDevice(const char* device) { static_cast<void>(device); }
    // Flow control: 0 none, 1 RTS/CTS, 2 XON/XOFF.
    virtual void SetModeOption(int32_t mode) { static_cast<void>(mode); }
    // The speed; 0 keeps the one set.
    virtual void SetNumericOption(int32_t value) { static_cast<void>(value); }
    virtual void SetSpeed(int32_t speed) { static_cast<void>(speed); }
    // Each switch -1 on, 0 off.
    virtual void SetFlowControl(int32_t rtsCts, int32_t xonXoff) {
        static_cast<void>(rtsCts);
        static_cast<void>(xonXoff);
    }
    virtual int32_t Open() { return kToolkitErrNotSupported; }
    virtual int32_t WriteString(const char* text) {
        static_cast<void>(text);
        return kToolkitErrNotSupported;
    }
    // What has arrived since the last read, "" for nothing.
    virtual CKvcString& ReadString(CKvcString& out) {
        out.Set("");
        return out;
    }
    // Waits ms milliseconds.
    virtual void Pause(int32_t ms) { static_cast<void>(ms); }
    // Asked between the waits of Dial: true ends the call at once (a stopping thread).
    virtual void SetStopTest(std::function<bool()> stop) { static_cast<void>(stop); }
    virtual int32_t Close() { return 0; }
    // Opens the port when it is closed, dials number as a voice call (pulse not 0: pulse
    // dialling) after the modem's reset and initString, hangs up and closes the port again.
    virtual int32_t Dial(const char* initString, const char* number, int32_t pulse) {
        static_cast<void>(initString);
        static_cast<void>(number);
        static_cast<void>(pulse);
        return kToolkitErrNotSupported;
    }
    virtual int32_t GetLastError() const { return kToolkitErrNotSupported; }
    virtual CKvcString& GetErrorDescription(int32_t code, CKvcString& out) const {
        static_cast<void>(code);
        out.Set("");
        return out;
    }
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

// What one run of a script function gave: the toolkit's error (0: the script ran), and the
// function's result, explanation and data, or the details of the script's own error.
class VellomarScriptResult : public ToolkitObject {
public:
    virtual int32_t GetLastError() const = 0;
    virtual CKvcString& GetErrorDescription(CKvcString& out) const = 0;
    // -1 success, 0 error, any other value uncertain.
    virtual int32_t GetResult() const = 0;
    virtual CKvcString& GetExplanation(CKvcString& out) const = 0;
    virtual CKvcString& GetData(CKvcString& out) const = 0;
    virtual CKvcString& GetScriptErrorSource(CKvcString& out) const = 0;
    virtual CKvcString& GetScriptErrorText(CKvcString& out) const = 0;
    virtual int32_t GetErrorLine() const = 0;
    virtual int32_t GetErrorColumn() const = 0;
    virtual int32_t GetScriptErrorCode() const = 0;
};

// One function of a script file called with eight parameters. The settings are kept until
// Clear. The base runs nothing: Run gives no result object.
class VellomarVbScript : public ToolkitLogObject {
public:
    virtual CKvcString& GetVersion(CKvcString& out) const = 0;
    virtual void Clear() {}
    // The longest the run may take; 0: no limit.
    virtual void SetTimeout(int32_t timeoutMs) { static_cast<void>(timeoutMs); }
    virtual void SetScriptFile(const char* path) { static_cast<void>(path); }
    virtual void SetFunctionName(const char* name) { static_cast<void>(name); }
    // Parameters 1 to 8; others are ignored.
    virtual void SetParameter(int32_t index, const char* value) {
        static_cast<void>(index);
        static_cast<void>(value);
    }
    // Asked while the script runs; true ends it as a time-out does. Kept until Clear.
    virtual void SetStopTest(std::function<bool()> stopRequested) {
        static_cast<void>(stopRequested);
    }
    // The outcome of the run, owned by the caller; null when the engine could not run at all.
    virtual std::unique_ptr<VellomarScriptResult> Run() { return nullptr; }
};

// One command line run on this computer (by /bin/sh) or on another one (over SSH), with its
// standard output and error captured. The base refuses the run (kToolkitErrNotSupported).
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
