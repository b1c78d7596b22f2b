// CServiceNames: turns a service name as an administrator typed it (a unit name, with or
// without ".service", or the unit's description) into the unit name of the target computer,
// and keeps what it found so that the next lookup of the same name costs nothing. The units
// come from a lister (the service control library of the caller's thread). One cache belongs
// to one thread; it does not lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"

// Lists the service units of computer, giving each name and description to visit: 0, -1 when
// the computer cannot be reached, -2 when its unit list cannot be read.
using ServiceNameVisitor = std::function<void(const char* name, const char* description)>;
using ServiceNameLister =
    std::function<int32_t(const CKvcString& computer, const ServiceNameVisitor& visit)>;

inline constexpr int32_t kServiceNamesSlots = 500;
// Entries ever filled: the slot after the last filled one stays empty.
inline constexpr int32_t kServiceNamesMaxFilled = kServiceNamesSlots - 1;

class CServiceNames : public CKvcBase {
public:
    explicit CServiceNames(const char* traceName, ServiceNameLister lister = {});
    ~CServiceNames() override;

    // The lister of later lookups; without one a lookup that misses the cache gives -1.
    void SetLister(ServiceNameLister lister) { m_lister = std::move(lister); }

    // 0 with the unit name in key, from the cache (keyed by the asked name alone, letter case
    // ignored, whatever the computer) or from the computer's units; else key "" and -1 (the
    // computer not reached), -2 (its units not read) or -3 (no such unit).
    int32_t Lookup(const CKvcString& computer, const CKvcString& name, CKvcString& key);

    int32_t GetCount() const { return m_count; }

private:
    struct Entry {
        CKvcString KeyName;    // the unit's name as the computer gave it
        CKvcString AskedName;  // the name as it was asked for
    };

    std::array<Entry, kServiceNamesSlots> m_entries;
    int32_t m_count = 0;
    ServiceNameLister m_lister;
};
