// CWThreadCheckVbScript: the check thread of the script function check (kind 1, type 100). It
// calls one function of a script file with six parameters through the thread's script engine
// object (VellomarVbScript) and turns the function's result into the check's state. A script
// that times out blocks the check and releases the engine, so the next check gets a fresh one.
// Everything but construction runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/checks/WThreadCheck.h"

inline constexpr const char* kVbScriptSourceName = "ThreadCheckVbScript";
inline constexpr const char* kVbScriptTextNoResult = "KVSCRIPT.DLL:RUN internal error";
inline constexpr int32_t kVbScriptErrorBadOperation = 29123;
inline constexpr int32_t kVbScriptErrorTimedOut = 29121;

class CWThreadCheckVbScript : public CWThreadCheck {
public:
    CWThreadCheckVbScript(int32_t index, const char* name);
    ~CWThreadCheckVbScript() override;

protected:
    int OnStart() override { return OnStartOnce(); }
    int OnStop() override { return OnStopOnce(); }
    void DoCheck(CTwNode& node) override;
    void CheckVbScript(CTwNode& node);
};

std::unique_ptr<CWThread> CreateCWThreadCheckVbScript(int index, const char* name);
