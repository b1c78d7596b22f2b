// Reading one SNMP variable with a GET request, v1 or v2c, over UDP through net-snmp's
// single-session interface: a session per request, so that any number of threads may read at
// once. Numeric OIDs only (no MIBs are loaded). The library is loaded and set up by the first
// use (InitSnmpLibrary, platform/snmptrap/SnmpTrap.h). Stateless.
#pragma once

#include <cstdint>
#include <string>

#include "platform/snmptrap/SnmpTrap.h"

namespace tw::platform::snmp {

// Result codes beyond those of the trap layer (the network toolkit's codes of the catalogue).
inline constexpr int32_t kSnmpErrTimeout = 22203;       // no answer (also a wrong community)
inline constexpr int32_t kSnmpErrStatusFirst = 22210;   // error-status 1 (tooBig) ...
inline constexpr int32_t kSnmpErrStatusLast = 22227;    // ... to 18 (inconsistentName)
inline constexpr int32_t kSnmpErrNoSuchObject = 22240;  // v2c exceptions
inline constexpr int32_t kSnmpErrNoSuchInstance = 22241;
inline constexpr int32_t kSnmpErrEndOfMibView = 22242;
inline constexpr int32_t kSnmpErrDecode = 22251;  // an answer without the variable

struct GetRequest {
    std::string Host;  // name or IPv4/IPv6 address
    uint16_t Port = 161;
    std::string Community;
    int32_t Version = 2;  // 1 or 2 (v2c)
    std::string Oid;      // numeric, with or without a leading dot
    int32_t TimeoutMs = 2000;
    int32_t Retries = 2;
};

// The variable, with its BER tag and its value as text (platform/snmptrap/SnmpValueText.h):
// 0, or a code with a text for the log in error. The community never appears in error.
int32_t Get(const GetRequest& request, snmptrap::Variable& out, std::string& error);

}  // namespace tw::platform::snmp
