/*
 * Lets callers read and write settings without handling registry errors: a null subkey, name or
 * text counts as empty, and a failed read yields the caller's default. Both string readers go
 * through ReadText and differ in how they treat the length of the value. KvcRegEnsureKey has to
 * come before the first write to a new key. It reports success as 1, while the writers and the
 * delete report success as 0, so the results must not be tested alike.
 */
#include "foundation/KvcRegistry.h"

#include <cstring>
#include <string>

#include "platform/registry/Registry.h"

namespace {

namespace reg = tw::platform::reg;

const char* OrEmpty(const char* text) { return text ? text : ""; }

// The value as text; false when it cannot be read.
bool ReadText(HKEY root, const char* subkey, const char* name, std::string& out) {
    reg::Value value;
    if (reg::QueryValue(root, OrEmpty(subkey), OrEmpty(name), value) != reg::kErrorSuccess) {
        return false;
    }
    out = value.AsText();
    return true;
}

}  // namespace

int KvcRegEnsureKey(HKEY root, const char* subkey, int /*wow64*/) {
    return reg::CreateKey(root, OrEmpty(subkey)) == reg::kErrorSuccess ? 1 : 0;
}

char* KvcRegQueryString(HKEY root, const char* subkey, const char* name, const char* defaultValue,
                        char* buffer, uint32_t size, int /*wow64*/) {
    if (!buffer || size == 0) return buffer;
    std::memset(buffer, 0, size);
    std::string text;
    // The extra byte is the NUL: with size 4, "abc" fits, while "abcd" is dropped whole in favour
    // of the default. A stored value is never cut, only the default is.
    if (!ReadText(root, subkey, name, text) || text.size() + 1 > size) {
        text = OrEmpty(defaultValue);
        if (text.size() + 1 > size) text.resize(size - 1);
    }
    // No terminator is copied; the memset above supplies it, since text holds at most size - 1
    // bytes here.
    std::memcpy(buffer, text.data(), text.size());
    return buffer;
}

CKvcString& KvcRegReadString(HKEY root, const char* subkey, const char* name,
                             const char* defaultValue, CKvcString& out, int /*wow64*/) {
    std::string text;
    if (!ReadText(root, subkey, name, text)) text = OrEmpty(defaultValue);
    out.Set(text.c_str());
    return out;
}

int KvcRegWriteString(HKEY root, const char* subkey, const char* name, const char* text,
                      int /*wow64*/) {
    return reg::SetValue(root, OrEmpty(subkey), OrEmpty(name), reg::Value::String(OrEmpty(text))) ==
                   reg::kErrorSuccess
               ? 0
               : -1;
}

int32_t KvcRegReadDword(HKEY root, const char* subkey, const char* name, int32_t defaultValue,
                        int /*wow64*/) {
    reg::Value value;
    uint32_t number = 0;
    if (reg::QueryValue(root, OrEmpty(subkey), OrEmpty(name), value) != reg::kErrorSuccess ||
        !value.AsDword(number)) {
        return defaultValue;
    }
    // Keeps the bit pattern, so a negative number survives the round trip: -1 is written as
    // 0xFFFFFFFF and read back as -1.
    return static_cast<int32_t>(number);
}

int KvcRegWriteDword(HKEY root, const char* subkey, const char* name, int32_t value,
                     int /*wow64*/) {
    return reg::SetValue(root, OrEmpty(subkey), OrEmpty(name),
                         reg::Value::Dword(static_cast<uint32_t>(value))) == reg::kErrorSuccess
               ? 0
               : -1;
}

int KvcRegDeleteValue(HKEY root, const char* subkey, const char* name, int /*wow64*/) {
    return reg::DeleteValue(root, OrEmpty(subkey), OrEmpty(name)) == reg::kErrorSuccess ? 0 : -1;
}
