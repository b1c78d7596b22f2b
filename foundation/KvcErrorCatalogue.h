// ErrorCatalogue: the one English text of every error code the system returns: its own codes,
// the toolkits' last errors and the Windows Sockets, Remote Access Service and LDAP numbers they
// pass through. A fixed table compiled in, sorted by code; every function here is a pure
// lookup of static data, safe from any thread. A code outside the table is "Generic Error".
#pragma once

#include <cstdint>
#include <span>

#include "foundation/KvcString.h"

struct ErrorCatalogueEntry {
    int32_t code;
    const char* text;  // static, printable ASCII, at most 249 characters
};

class ErrorCatalogue {
public:
    static constexpr int kEntryCount = 1656;
    static constexpr const char* kGenericError = "Generic Error";

    // Every entry, ascending by code.
    static std::span<const ErrorCatalogueEntry> Entries();
    // The entry of a code, or nullptr when the catalogue has none.
    static const ErrorCatalogueEntry* Find(long code);
    // The text of a code, kGenericError when the catalogue has none; never null.
    static const char* Text(long code);
};

// out = the text of the code.
void KvcDescribeError(long code, CKvcString& out);
// out = "Error #<code>: " followed by the text of the code.
void KvcDescribeErrorWithCode(long code, CKvcString& out);
