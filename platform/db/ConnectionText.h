// Connection texts: the ';'-separated "key=value" attributes of ODBC and OLE DB connection
// strings, with ODBC's {}-quoting and OLE DB's quote characters, and the choice of back end
// that a text implies. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform::db {

struct ConnectionAttribute {
    std::string key;    // trimmed, as written
    std::string value;  // trimmed, quotes and braces removed, escapes resolved
    bool hasValue = false;
    // The value as written, quotes or braces included: [valueBegin, valueEnd) of the text.
    // For an attribute without "=", both are the end of the key.
    size_t valueBegin = 0;
    size_t valueEnd = 0;
};

// Splits a connection text into its attributes in order; empty attributes (";;") are
// skipped. A "{" or quote that is never closed runs to the end of the text.
std::vector<ConnectionAttribute> ParseConnectionText(std::string_view text);

// True for an attribute whose value is a secret: "pwd", "password" and every key that ends
// in "password" ("Jet OLEDB:Database Password"), letter case ignored.
bool IsPasswordKey(std::string_view key);

// The text with every password value replaced by mask, everything else as written.
std::string MaskConnectionText(std::string_view text, std::string_view mask);

// The password values that a connection text holds, for scrubbing them from driver messages.
std::vector<std::string> ConnectionSecrets(std::string_view text);

enum class Backend { Sqlite, Odbc, Unsupported };

struct ConnectionTarget {
    Backend backend = Backend::Odbc;
    std::string file;      // Sqlite: the database file, as named
    std::string provider;  // the provider that applies (the text's own or the default)
};

// The back end for a text: the Jet or ACE OLE DB providers ("Data Source=") and the Access
// ODBC driver ("DBQ=") name a database file; the ODBC provider ("MSDASQL", also the default
// when empty) takes every other text; any other provider is unsupported.
ConnectionTarget ClassifyConnectionText(std::string_view text, std::string_view defaultProvider);

}  // namespace tw::platform::db
