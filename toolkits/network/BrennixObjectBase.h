// The common part of the network toolkit's real objects: the log file, the last result code,
// the catalogue's texts and the toolkit's build. An object belongs to the thread that created
// it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcString.h"
#include "toolkits/network/NetworkToolkit.h"

template <class Interface>
class BrennixObjectBase : public Interface {
public:
    void SetLogFile(const char* path) override { m_logFile = path != nullptr ? path : ""; }
    int32_t GetLastError() const override { return m_lastError; }
    CKvcString& GetErrorDescription(int32_t code, CKvcString& out) const override {
        KvcDescribeError(code, out);
        return out;
    }
    CKvcString& GetVersion(CKvcString& out) const override {
        out.Set(kNetworkToolkitBuild);
        return out;
    }

protected:
    std::string m_logFile;  // "" none
    int32_t m_lastError = 0;
};
