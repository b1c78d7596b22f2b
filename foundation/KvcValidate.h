// Small validity tests and conversions of texts: numbers, IPv4 addresses, Windows account
// names and the database file of a connection string; and the release of a BSTR out-value.
// Pure functions: no state, callable from any thread.
#pragma once

#include "foundation/KvcString.h"
#include "platform/win/WinApi.h"

// 1 when every character is a digit or "-" (also for the empty text), else 0.
int KvcIsNumeric(const char* text);

// 1 when the trimmed text is a dotted IPv4 address: only digits and dots, four non-empty
// fields of at most 3 digits and at most 255, and nothing but empty fields after the fourth
// (a trailing dot is accepted). Else 0.
int KvcIsIPv4(const char* text);

// out = the account as "domain\user": "domain\user" stays, "user@domain" is turned round and a
// bare user gets defaultDomain. Returns 0, or -1 (out empty) for an unusable account: empty,
// an empty domain or user part, a second "\", "\" together with "@", or a second "@".
int KvcMakeDomainAccount(const char* defaultDomain, const char* account, CKvcString& out);

// out = the database file of a connection string: the value of its "DBQ=" key, else of its
// "DATA SOURCE=" key (any case), up to the next ";" unless the value is quoted or braced,
// trimmed and without its quotes or braces, with every "config.mdb" written "Config.mdb".
// Returns 0, or -1 (out empty) when neither key is present or the value is empty.
int KvcGetDbFileFromConnString(const char* connectionString, CKvcString& out);

// Frees the string and sets the pointer to null; a null pointer or string is ignored.
void KvcFreeBstr(BSTR* text);
