// The text forms of net-snmp variable bindings that the toolkit gives its callers: an OID as
// its numbers joined by dots (no leading dot); numbers in decimal; an IpAddress dotted; an
// OCTET STRING as its text when it is printable UTF-8 (tabs and line breaks included), else
// its bytes in hex ("0A 1B"); Opaque and BITS in hex; NULL and the exceptions "". Stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct variable_list;  // net-snmp's netsnmp_variable_list

namespace tw::platform::snmptrap {

std::string FormatVariableOid(const variable_list& variable);
// count components of net-snmp's oid type (unsigned long) joined by dots.
std::string FormatOid(const unsigned long* parts, size_t count);
std::string FormatVariableValue(const variable_list& variable);
// The bytes as upper-case hex pairs separated by blanks.
std::string FormatHexBytes(const uint8_t* bytes, size_t size);
// True when the bytes are valid UTF-8 without control characters other than tab, CR and LF.
bool IsPrintableUtf8(const uint8_t* bytes, size_t size);

}  // namespace tw::platform::snmptrap
