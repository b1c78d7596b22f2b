// What the real network and serial port objects share: the log file the kernel hands them, the
// result code of the last operation, the catalogue's texts for codes, the toolkit's build, and one
// trace line per event in the log file. A base of one object; used on the object's thread only.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcString.h"
#include "toolkits/network/NetworkToolkit.h"

template <class Interface>
class BrennixObjectBase : public Interface {
public:
    // tag opens each line of the log ("TCP", "NTP"); build is what GetVersion gives.
    explicit BrennixObjectBase(const char* tag = "", const char* build = kNetworkToolkitBuild)
        : m_tag(tag), m_build(build) {}

    void SetLogFile(const char* path) override { m_logFile = path != nullptr ? path : ""; }
    int32_t GetLastError() const override { return m_lastError; }
    CKvcString& GetErrorDescription(int32_t code, CKvcString& out) const override {
        KvcDescribeError(code, out);
        return out;
    }
    CKvcString& GetVersion(CKvcString& out) const override {
        out.Set(m_build);
        return out;
    }

protected:
    // Keeps code as the result of the last operation and returns it.
    int32_t Result(int32_t code) {
        m_lastError = code;
        return code;
    }
    // A line "<tag>: text" in the log file, when one is set. Never given a secret.
    KVC_PRINTF(2, 3) void Log(const char* format, ...) const {
        if (m_logFile.empty()) return;
        va_list args;
        va_start(args, format);
        CKvcString text;
        text.FormatV(format, args);
        va_end(args);
        KvcTraceToFile(m_logFile.c_str(), "%s: %s", m_tag, text.c_str());
    }

    std::string m_logFile;  // "" none
    int32_t m_lastError = 0;

private:
    const char* m_tag;
    const char* m_build;
};
