// Owning handles of net-snmp objects for the SNMP layers' sources: a PDU and a single-session
// handle. Includes net-snmp's headers; for .cpp files of the SNMP layers only.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <memory>

namespace tw::platform::snmptrap {

struct PduFree {
    void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduFree>;

struct SessionClose {
    void operator()(void* session) const { snmp_sess_close(session); }
};
using SessionPtr = std::unique_ptr<void, SessionClose>;

}  // namespace tw::platform::snmptrap
