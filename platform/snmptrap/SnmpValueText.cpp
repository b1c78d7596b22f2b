/*
 * Turns net-snmp's variable structures into text by reading their fields directly; it calls no
 * library function, so it needs the headers but not the loaded library. FormatVariableValue
 * chooses the form by the BER tag and leaves the work to the OID, hex and UTF-8 helpers. A null
 * value pointer gives an empty text.
 */
#include "platform/snmptrap/SnmpValueText.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdio>
#include <type_traits>

namespace tw::platform::snmptrap {

namespace {

std::string Unsigned(uint64_t value) { return std::to_string(value); }

}  // namespace

// The header spells the type as unsigned long to do without net-snmp's headers; a net-snmp built
// with another oid type stops the build here.
static_assert(std::is_same_v<oid, unsigned long>, "FormatOid takes net-snmp's oid type");

std::string FormatOid(const unsigned long* parts, size_t count) {
    std::string out;
    if (parts == nullptr) return out;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += '.';
        out += Unsigned(static_cast<uint64_t>(parts[i]));
    }
    return out;
}

std::string FormatVariableOid(const variable_list& variable) {
    return FormatOid(variable.name, variable.name_length);
}

// Reserves three characters per byte, two digits and a blank. A null pointer is allowed only with
// size 0.
std::string FormatHexBytes(const uint8_t* bytes, size_t size) {
    std::string out;
    out.reserve(size * 3);
    char pair[4];
    for (size_t i = 0; i < size; ++i) {
        if (i > 0) out += ' ';
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        out += pair;
    }
    return out;
}

// Decodes one character per pass and stops at the first bad one. Zero bytes count as printable, so
// an empty OCTET STRING becomes an empty text.
bool IsPrintableUtf8(const uint8_t* bytes, size_t size) {
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            if ((lead < 0x20 && lead != '\t' && lead != '\r' && lead != '\n') || lead == 0x7F) {
                return false;
            }
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t code = 0;
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            // F4 can still lead beyond 10FFFF, so the range is tested again once the code is
            // complete.
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A character cut off at the end is refused before its missing bytes would be read.
        if (i + length > size) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: E2 82 AC goes from 2 to 82 to 20AC, the euro
            // sign.
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates, beyond Unicode, and the C1 controls.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code <= 0x9F)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string FormatVariableValue(const variable_list& variable) {
    const uint8_t* bytes = variable.val.string;
    switch (variable.type) {
        case ASN_INTEGER:
            return variable.val.integer != nullptr ? std::to_string(*variable.val.integer) : "";
        case ASN_COUNTER:
        case ASN_GAUGE:
        case ASN_TIMETICKS:
        case ASN_UINTEGER:
            // The value sits in a signed long that may be 64 bits wide. The mask keeps the 32 bits
            // of the SNMP type, so a stored -1 reads 4294967295.
            return variable.val.integer != nullptr
                       ? Unsigned(static_cast<uint64_t>(*variable.val.integer) & 0xFFFFFFFFull)
                       : "";
        case ASN_COUNTER64:
            if (variable.val.counter64 == nullptr) return "";
            // Each half may also be wider than 32 bits, so both are masked before joining: high 1
            // and low 5 give 4294967301.
            return Unsigned(
                (static_cast<uint64_t>(variable.val.counter64->high & 0xFFFFFFFFul) << 32) |
                (variable.val.counter64->low & 0xFFFFFFFFul));
        case ASN_IPADDRESS:
            // An address of any other length is shown in hex, so bytes beyond the value are not
            // read.
            if (bytes == nullptr || variable.val_len != 4) {
                return FormatHexBytes(bytes, bytes != nullptr ? variable.val_len : 0);
            }
            return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                   std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
        case ASN_OBJECT_ID:
            // val_len counts bytes, while FormatOid wants components.
            return FormatOid(variable.val.objid,
                             variable.val.objid != nullptr ? variable.val_len / sizeof(oid) : 0);
        case ASN_OCTET_STR:
            if (bytes == nullptr) return "";
            if (IsPrintableUtf8(bytes, variable.val_len)) {
                return std::string(reinterpret_cast<const char*>(bytes), variable.val_len);
            }
            return FormatHexBytes(bytes, variable.val_len);
        // Hex even when the bytes would be printable, so the form does not depend on the content.
        case ASN_OPAQUE:
        case ASN_BIT_STR:
            return bytes != nullptr ? FormatHexBytes(bytes, variable.val_len) : "";
        default:
            // NULL, the exceptions and types without a text form.
            return "";
    }
}

}  // namespace tw::platform::snmptrap
