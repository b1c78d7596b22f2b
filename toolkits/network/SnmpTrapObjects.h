// The real SNMP trap objects (the trap, its variable binding and the manager that sends it
// through net-snmp) and the pop-up sender, which writes to the terminals of local sessions,
// with the pop-up's operations on top of its bare form in toolkits/Toolkit.h. A pop-up object
// from the factory that does not offer them counts as one that could not be created. An object
// belongs to the thread that created it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "toolkits/Toolkit.h"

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
