// The settings of the socket thread's checks, each read once from a check node's configuration
// by its FromNode: the TCP port, remote shell, time server, RADIUS, SNMP GET, DNS and trace
// route checks. Plain values; FromNode is a pure function, safe from any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

// The TCP check's receive time-out when the configured one is below the minimum.
inline constexpr int32_t kCheckTcpMinTimeoutMs = 1000;
inline constexpr int32_t kCheckTcpDefaultTimeoutMs = 7000;

// The DNS record type of option position 0: 'A'/'a'/none 1, 'C'/'c' 5, 'M'/'m' 15, else 255.
int32_t DnsRecordTypeOfOptions(const char* options);

// TCP port (types 30, 38, 39, 44).
struct TcpCheckSettings {
    CKvcString Host;
    int32_t Port = 0;
    bool Send = false;  // send SendText after connecting
    bool Read = false;  // read a response and match Expected
    CKvcString SendText;
    CKvcString Expected;
    // The read's time-out: the configured one, or kCheckTcpDefaultTimeoutMs below the minimum.
    uint32_t ReadTimeoutMs = 0;

    static TcpCheckSettings FromNode(const CTwNode& node);
};

// Remote shell script.
struct RshCheckSettings {
    CKvcString Host;
    CKvcString User;
    CKvcString Command;
    int32_t Timeout = 0;
    // The option characters the script result rule reads (standard error at position 1).
    CKvcString ResultOptions;

    static RshCheckSettings FromNode(const CTwNode& node);
};

// Time server query.
struct NtpCheckSettings {
    CKvcString Server;

    static NtpCheckSettings FromNode(const CTwNode& node);
};

// RADIUS log-on.
struct RadiusCheckSettings {
    CKvcString Server;
    CKvcString User;
    CKvcString StoredPassword;  // scrambled, as the configuration keeps it
    CKvcString Secret;
    int32_t Port = 0;    // below 1 or the default port: the object's own
    int32_t Option = 0;  // above 0: set on the object

    static RadiusCheckSettings FromNode(const CTwNode& node);
};

// SNMP GET.
struct SnmpGetCheckSettings {
    CKvcString Host;
    CKvcString Community;
    CKvcString Oid;
    int32_t Port = 0;
    int32_t ProtocolVersion = 2;  // 1 when the first option is set
    int32_t WantedType = 0;       // 0 any
    // "value 1||value 2" and "operator 1||operator 2"; the second condition joins with both or
    // either.
    CKvcString Values;
    CKvcString Operators;
    bool Both = false;
    bool Either = false;  // counts only without Both

    static SnmpGetCheckSettings FromNode(const CTwNode& node);
};

// DNS query.
struct DnsCheckSettings {
    CKvcString Server;
    CKvcString Name;
    int32_t RecordType = 0;
    CKvcString Expected;  // a "||" list
    // With more than one expected answer: every answer must be listed, else one suffices.
    bool AllMustMatch = false;

    static DnsCheckSettings FromNode(const CTwNode& node);
};

enum class TraceRouteHops { Any, Required, Forbidden };

// Trace route.
struct TraceRouteCheckSettings {
    CKvcString Host;
    int32_t Option = 0;  // above 0: set on the object
    // Any option character but '0' asks for names, also none at all.
    bool LookUpNames = true;
    int32_t LimitMs = 0;
    // Any option character but '0' tests the hops' times against LimitMs (when above 0).
    bool TestTimes = true;
    TraceRouteHops HopsRule = TraceRouteHops::Any;
    CKvcString Hops;  // the "||" list HopsRule applies to

    static TraceRouteCheckSettings FromNode(const CTwNode& node);
};
