/*
 * Resolves an asked name first against the cached entries, which fill from index 0 upward, then
 * against the units the lister visits. A unit found by listing is stored under the asked name
 * while there is room, so a repeat is answered before the lister comes into play. Failed lookups
 * add nothing to the cache.
 */
#include "kernel/queues/ServiceNames.h"

#include <string>

namespace {

// The name a unit answers to besides its own and its description: "nginx" for
// "nginx.service".
std::string WithoutServiceSuffix(const std::string& unit) {
    const std::string suffix = ".service";
    // The strict comparison keeps a unit named just ".service" whole instead of turning it into an
    // empty name.
    if (unit.size() > suffix.size() &&
        CKvcString(unit.substr(unit.size() - suffix.size())).EqualsNoCase(suffix.c_str())) {
        return unit.substr(0, unit.size() - suffix.size());
    }
    return unit;
}

}  // namespace

CServiceNames::CServiceNames(const char* traceName, ServiceNameLister lister)
    : CKvcBase(traceName), m_lister(std::move(lister)) {}

CServiceNames::~CServiceNames() = default;

int32_t CServiceNames::Lookup(const CKvcString& computer, const CKvcString& name, CKvcString& key) {
    key = "";
    // The slot at the count is always empty, and is part of the search.
    for (int32_t i = 0; i <= m_count && i < kServiceNamesSlots; ++i) {
        if (m_entries[static_cast<size_t>(i)].AskedName.EqualsNoCase(name.c_str())) {
            key = m_entries[static_cast<size_t>(i)].KeyName;
            return 0;
        }
    }

    if (!m_lister) return -1;
    std::string found;
    const int32_t listed = m_lister(computer, [&](const char* unit, const char* description) {
        // The visitor cannot stop the lister, so visits after the first match are ignored and the
        // first matching unit wins.
        if (!found.empty() || unit == nullptr) return;
        const CKvcString asked(name);
        if (asked.EqualsNoCase(unit) || asked.EqualsNoCase(WithoutServiceSuffix(unit).c_str()) ||
            (description != nullptr && *description != '\0' && asked.EqualsNoCase(description))) {
            found = unit;
        }
    });
    if (listed != 0) {
        Trace(1, "Units of [%s] not listed (%d)\n", computer.c_str(), listed);
        return listed == -1 ? -1 : -2;
    }
    if (found.empty()) return -3;

    // With 499 entries filled the lookup still succeeds but is not stored, which keeps index 499
    // empty for the search.
    if (m_count < kServiceNamesMaxFilled) {
        Entry& entry = m_entries[static_cast<size_t>(m_count)];
        entry.KeyName = found.c_str();
        entry.AskedName = name;
        ++m_count;
    }
    key = found.c_str();
    return 0;
}
