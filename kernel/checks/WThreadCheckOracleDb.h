// CWThreadCheckOracleDb: the check thread of the Oracle connectivity check (kind 3, type 112)
// through the probe library liboraprobe.so: a real logon, or a listener probe whose dummy logon
// a running database refuses. The library is loaded at the thread's first check, once: after a
// failure every check answers that it is not loaded. Everything but construction and the
// setter (before Start) runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/checks/WThreadCheck.h"
#include "toolkits/probes/ProbeModule.h"

inline constexpr const char* kOracleSourceName = "ThreadCheckOracleDb";
inline constexpr const char* kOracleTextNotLoaded = "Oracle libraries not loaded";
inline constexpr const char* kOracleTextNoBind = "Unable to bind to Oracle modules";
inline constexpr const char* kOracleTextRunning = "Database is running";
inline constexpr const char* kOracleTextListening = "TnsPing completed successfully";
// The listener probe's logon, which no database accepts: its refusal (ORA-01017) shows the
// listener and the database answer. No secret: it only has to be wrong.
inline constexpr const char* kOracleProbeUser = "xxx";
inline constexpr const char* kOracleProbePassword = "k7m2p9";
inline constexpr const char* kOracleRefusedLogon = "01017";
inline constexpr int32_t kOracleBufferSize = 512;

class CWThreadCheckOracleDb : public CWThreadCheck {
public:
    CWThreadCheckOracleDb(int32_t index, const char* name);
    ~CWThreadCheckOracleDb() override;

    // The probe library to load (default: beside the program). Set before Start.
    void SetProbeLibraryPath(const char* path) { m_probeLibraryPath = path; }

protected:
    int OnStart() override;
    int OnStop() override;
    void DoCheck(CTwNode& node) override;
    // true when the library is loaded and initialised; the reason of a failure is traced.
    bool LoadProbe();
    void UnloadProbe();
    void CheckOracle(CTwNode& node);

private:
    CKvcString m_probeLibraryPath;
    CProbeModule m_module;
    bool m_loaded = false;
    bool m_loadTried = false;
};

std::unique_ptr<CWThread> CreateCWThreadCheckOracleDb(int index, const char* name);
