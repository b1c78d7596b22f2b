// net-snmp for the SNMP layers' sources: its entry points, loaded with the library by the first
// use (NetSnmp), and owning handles of a PDU and a single-session handle. Includes net-snmp's
// headers; for .cpp files of the SNMP layers only.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <memory>
#include <string>

#include "platform/dl/LazyLibrary.h"

namespace tw::platform::snmptrap {

// Loaded by the first send, get or receiver, not by every program that links the SNMP layers.
struct NetSnmpApi : dl::SymbolTable {
    static constexpr const char* kSoname = "libnetsnmp.so.40";
    dl::Entry<decltype(&asn_parse_header)> AsnParseHeader{this, "asn_parse_header"};
    dl::Entry<decltype(&get_myaddr)> GetMyaddr{this, "get_myaddr"};
    dl::Entry<decltype(&get_uptime)> GetUptime{this, "get_uptime"};
    dl::Entry<decltype(&init_snmp)> InitSnmp{this, "init_snmp"};
    dl::Entry<decltype(&netsnmp_ds_set_boolean)> DsSetBoolean{this, "netsnmp_ds_set_boolean"};
    dl::Entry<decltype(&netsnmp_set_mib_directory)> SetMibDirectory{this,
                                                                    "netsnmp_set_mib_directory"};
    dl::Entry<decltype(&netsnmp_tdomain_transport)> TdomainTransport{this,
                                                                     "netsnmp_tdomain_transport"};
    dl::Entry<decltype(&netsnmp_transport_free)> TransportFree{this, "netsnmp_transport_free"};
    dl::Entry<decltype(&snmp_add_var)> AddVar{this, "snmp_add_var"};
    dl::Entry<decltype(&snmp_add_null_var)> AddNullVar{this, "snmp_add_null_var"};
    dl::Entry<decltype(&snmp_api_errstring)> ApiErrstring{this, "snmp_api_errstring"};
    dl::Entry<decltype(&snmp_errstring)> Errstring{this, "snmp_errstring"};
    dl::Entry<decltype(&snmp_comstr_parse)> ComstrParse{this, "snmp_comstr_parse"};
    dl::Entry<decltype(&snmp_free_pdu)> FreePdu{this, "snmp_free_pdu"};
    dl::Entry<decltype(&snmp_pdu_add_variable)> PduAddVariable{this, "snmp_pdu_add_variable"};
    dl::Entry<decltype(&snmp_pdu_create)> PduCreate{this, "snmp_pdu_create"};
    dl::Entry<decltype(&snmp_pdu_parse)> PduParse{this, "snmp_pdu_parse"};
    dl::Entry<decltype(&snmp_sess_close)> SessClose{this, "snmp_sess_close"};
    dl::Entry<decltype(&snmp_sess_error)> SessError{this, "snmp_sess_error"};
    dl::Entry<decltype(&snmp_sess_init)> SessInit{this, "snmp_sess_init"};
    dl::Entry<decltype(&snmp_sess_open)> SessOpen{this, "snmp_sess_open"};
    dl::Entry<decltype(&snmp_sess_send)> SessSend{this, "snmp_sess_send"};
    dl::Entry<decltype(&snmp_sess_synch_response)> SessSynchResponse{this,
                                                                     "snmp_sess_synch_response"};
    dl::Entry<decltype(&snmp_shutdown)> Shutdown{this, "snmp_shutdown"};

    // init_snmp under InitSnmpLibrary's name, with its settings.
    bool SetUp(std::string& error) const;
};

// The library, loaded and set up (InitSnmpLibrary's name and settings) by the first call of
// any thread; null with the reason in error when it cannot be loaded.
const NetSnmpApi* NetSnmp(std::string& error);
// The loaded library, for code that runs after a NetSnmp call gave it (a PDU or a session
// exists).
const NetSnmpApi& Snmp();

struct PduFree {
    void operator()(netsnmp_pdu* pdu) const { Snmp().FreePdu(pdu); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduFree>;

struct SessionClose {
    void operator()(void* session) const { Snmp().SessClose(session); }
};
using SessionPtr = std::unique_ptr<void, SessionClose>;

}  // namespace tw::platform::snmptrap
