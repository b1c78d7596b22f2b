/*
 * Builds one shell word out of arbitrary text, and parses a computer text in stages: trim, cut off
 * the port, check the host's bytes, convert the port's digits.
 */
#include "platform/ssh/SshText.h"

#include <cctype>

namespace tw::platform::ssh {

namespace {

// Bytes from 0x80 up pass, so a UTF-8 name gets through, and the colon is there for IPv6
// addresses. The parameter is unsigned because std::isalnum is undefined for negative values.
bool IsHostChar(unsigned char c) {
    return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_' || c == ':' || c >= 0x80;
}

}  // namespace

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Closes the quoted run, adds an escaped quote and opens a new run: it's becomes
            // 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

// On false, host may already hold the refused text, so test the result before using it.
bool SplitComputer(const std::string& computer, std::string& host, int& port) {
    std::string text = computer;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.erase(0, 1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    while (!text.empty() && text[0] == '\\') text.erase(0, 1);
    host.clear();
    port = 0;
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            portText = rest.substr(1);
            if (portText.empty()) return false;
        }
    } else {
        const size_t colon = text.find(':');
        // Exactly one colon marks a port: "web:22" splits, while "fe80::1" has two and stays
        // whole.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            host = text.substr(0, colon);
            portText = text.substr(colon + 1);
            if (portText.empty()) return false;
        } else {
            host = text;  // a name, or an IPv6 address without a port
        }
    }
    for (unsigned char c : host) {
        if (!IsHostChar(c)) return false;
    }
    if (!host.empty() && host[0] == '-') return false;
    if (!portText.empty()) {
        long value = 0;
        for (unsigned char c : portText) {
            if (std::isdigit(c) == 0) return false;
            value = value * 10 + (c - '0');
            // Checked after each digit, so a long run of digits cannot overflow value.
            if (value > 65535) return false;
        }
        if (value == 0) return false;
        port = static_cast<int>(value);
    }
    return true;
}

}  // namespace tw::platform::ssh
