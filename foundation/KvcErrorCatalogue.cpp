/*
 * Finds a code's entry by binary search over the sorted table and turns a miss into the generic
 * text, so the two describe functions need no null check.
 */
#include "foundation/KvcErrorCatalogue.h"

#include <algorithm>

const ErrorCatalogueEntry* ErrorCatalogue::Find(long code) {
    // Compared as long: a 64-bit code never matches the entry of its low 32 bits.
    const auto entries = Entries();
    const auto it = std::lower_bound(
        entries.begin(), entries.end(), code,
        [](const ErrorCatalogueEntry& entry, long value) { return entry.code < value; });
    // The search stops at the first entry not below the code, which may be a larger one.
    if (it == entries.end() || it->code != code) return nullptr;
    return &*it;
}

const char* ErrorCatalogue::Text(long code) {
    const ErrorCatalogueEntry* entry = Find(code);
    return entry != nullptr ? entry->text : kGenericError;
}

void KvcDescribeError(long code, CKvcString& out) { out.Set(ErrorCatalogue::Text(code)); }

void KvcDescribeErrorWithCode(long code, CKvcString& out) {
    out.Format("Error #%ld: %s", code, ErrorCatalogue::Text(code));
}
