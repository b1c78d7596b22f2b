// The operations of the toolkit objects that the miscellaneous actions queue calls, on top of
// their bare forms in kernel/Toolkit.h: the outgoing SNMP trap, its variable binding, the trap
// manager that sends it, and the pop-up sender. The real objects (WThreadMQMiscObjects.cpp)
// send through net-snmp and write to the terminals of local sessions; tests supply fakes. An
// object from the factory that does not offer these operations counts as one that could not be
// created. An object belongs to the thread that created it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkits/Toolkit.h"

// ---- SNMP trap -------------------------------------------------------------------------------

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

// One variable binding.
class BrennixSnmpObjectOps : public BrennixSnmpObject {
public:
    virtual void Clear() = 0;
    virtual void SetOid(std::string_view oid) = 0;
    // The BER tag of the value's type (TwSnmpTypeToBerTag).
    virtual void SetType(int32_t berTag) = 0;
    virtual void SetValue(std::string_view value) = 0;
    virtual BrennixTrapVariable GetVariable() const = 0;
};

class BrennixSnmpTrapOps : public BrennixSnmpTrap {
public:
    virtual void Clear() = 0;
    virtual void SetHost(std::string_view host) = 0;
    virtual void SetCommunity(std::string_view community) = 0;
    virtual void SetPort(int32_t port) = 0;
    // 0 to 5 the generic traps, 6 enterprise-specific.
    virtual void SetGenericTrap(int32_t generic) = 0;
    virtual void SetSpecificTrap(int32_t specific) = 0;
    virtual void SetEnterprise(std::string_view oid) = 0;
    // A copy of the binding joins the trap; 0.
    virtual int32_t AddVariable(const BrennixSnmpObjectOps& variable) = 0;
    virtual const BrennixTrapData& GetData() const = 0;
};

// The trap manager of the network toolkit (CWThread's m_pSnmpTrapManager) with its sending.
class BrennixSnmpTrapManagerOps : public BrennixSnmpTrapManager {
public:
    // 1: SNMPv1; 2: SNMPv2c.
    virtual void SetProtocolVersion(int32_t version) = 0;
    // Sends the trap once; the result, which GetLastError gives afterwards.
    virtual int32_t Send(const BrennixSnmpTrapOps& trap) = 0;
    // What went wrong in the last Send, for the trace ("" after a success); never holds the
    // community.
    virtual std::string GetLastErrorDetail() const = 0;
};

// ---- Network pop-up --------------------------------------------------------------------------

class KvPopupOps : public KvPopup {
public:
    virtual void Reset() = 0;
    // Each message sent is noted in this file ("" none).
    virtual void SetLogFile(const char* path) = 0;
    // The message to the recipient's sessions; the result, also given by GetResult.
    virtual int32_t Send(std::string_view recipient, std::string_view message) = 0;
    // The last result and its text.
    virtual int32_t GetResult(std::string& text) const = 0;
};

// ---- The real objects --------------------------------------------------------------------------

std::unique_ptr<BrennixSnmpTrap> CreateBrennixSnmpTrapObject();
std::unique_ptr<BrennixSnmpObject> CreateBrennixSnmpObjectObject();
std::unique_ptr<BrennixSnmpTrapManager> CreateBrennixSnmpTrapManagerObject();
std::unique_ptr<KvPopup> CreateKvPopupObject();
