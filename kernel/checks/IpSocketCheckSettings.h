// The settings of the socket thread's checks, each read once from a check node's configuration
// by its FromNode: the TCP port, remote shell, time server, RADIUS, SNMP GET, DNS and trace
// route checks. Plain values; FromNode is a pure function, safe from any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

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

// SNMP GET; the value is judged by JudgeSnmpGetValue on the node's configuration.
struct SnmpGetCheckSettings {
    CKvcString Host;
    CKvcString Community;
    CKvcString Oid;
    int32_t Port = 0;
    int32_t ProtocolVersion = 2;  // 1 when the first option is set

    static SnmpGetCheckSettings FromNode(const CTwNode& node);
};

// DNS query; the answers are judged by JudgeDnsAnswers on the node's configuration.
struct DnsCheckSettings {
    CKvcString Server;
    CKvcString Name;
    int32_t RecordType = 0;

    static DnsCheckSettings FromNode(const CTwNode& node);
};

// Trace route; the hops are judged by TraceRouteJudge on the node's configuration.
struct TraceRouteCheckSettings {
    CKvcString Host;
    int32_t Option = 0;  // above 0: set on the object
    // Any option character but '0' asks for names, also none at all.
    bool LookUpNames = true;

    static TraceRouteCheckSettings FromNode(const CTwNode& node);
};
