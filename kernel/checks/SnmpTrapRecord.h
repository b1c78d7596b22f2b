// CSnmpTrapRecord: one variable of a received SNMP trap, as the trap receiver thread hands it to
// the dispatcher (a heap copy per post, deleted by the dispatcher). A plain value; copies are
// independent.
#pragma once

#include <cstdint>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"

class CSnmpTrapRecord : public CKvcBase {
public:
    CSnmpTrapRecord() = default;
    CSnmpTrapRecord(const CSnmpTrapRecord& other) = default;
    CSnmpTrapRecord& operator=(const CSnmpTrapRecord& other) = default;
    ~CSnmpTrapRecord() override = default;

    CKvcString Agent;      // the address the trap came from
    CKvcString Oid;        // the variable's numeric OID
    int32_t DataType = 0;  // the variable's BER tag, as received
    CKvcString Data;       // the variable's value as text
};
