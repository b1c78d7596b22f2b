/*
 * Has a probe library log on to a database and turns its return code and message into a check
 * result. DoCheck lets CheckOracle run only once LoadProbe has opened and initialised the library,
 * which it tries a single time per object. CheckOracle looks up the library's check function for
 * each node, and Number3 chooses between the node's own logon and the fixed one. OnStop calls the
 * library's Shutdown before closing it, provided that the load had succeeded.
 */
#include "kernel/checks/WThreadCheckOracleDb.h"

#include <string>

#include "config/TwNames.h"
#include "probes/oraprobe/OraProbe.h"

std::unique_ptr<CWThread> CreateCWThreadCheckOracleDb(int index, const char* name) {
    return std::make_unique<CWThreadCheckOracleDb>(index, name);
}

CWThreadCheckOracleDb::CWThreadCheckOracleDb(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::OracleDb), index, name),
      m_probeLibraryPath(CProbeModule::PathBesideProgram(ORAPROBE_FILE_NAME)) {}

CWThreadCheckOracleDb::~CWThreadCheckOracleDb() = default;

int CWThreadCheckOracleDb::OnStart() { return CWThreadCheck::OnStart(); }

int CWThreadCheckOracleDb::OnStop() {
    // After a failed load there is nothing to undo: LoadProbe has closed the module itself, and
    // Shutdown must not follow an Initialise that failed.
    if (m_loaded) {
        UnloadProbe();
        m_loaded = false;
    }
    return CWThreadCheck::OnStop();
}

bool CWThreadCheckOracleDb::LoadProbe() {
    const char* name = m_probeLibraryPath.c_str();
    CKvcString reason, error;
    m_module.Open(name, error);
    Trace(1, "Load Oracle module [%s], result: 0x%08lX.\n", name, m_module.HandleValue());
    // The module's state decides here, not the return value of Open; error holds the loader's
    // reason for the trace.
    if (!m_module.IsOpen()) {
        reason.Format("Unable to load library %s", name);
        Trace(1, "%s: %s\n", reason.c_str(), error.c_str());
        return false;
    }
    OraProbeInitialiseFn initialise = nullptr;
    m_module.Bind("Initialise", initialise);
    Trace(1, "Bind to function [%s], result: 0x%08lX.\n", "Initialise",
          reinterpret_cast<unsigned long>(initialise));
    if (initialise == nullptr) {
        m_module.Close();
        reason.Format("Unable to retrieve initialize function in library %s", name);
        Trace(1, "%s\n", reason.c_str());
        return false;
    }
    const int32_t result = initialise();
    Trace(1, "Initialise, result: %d.\n", result);
    // Zero is success. As with the missing entry point above, the module is closed before
    // returning, so false means that no library is left open.
    if (result != 0) {
        m_module.Close();
        reason.Format("Unable to initialize library %s", name);
        Trace(1, "%s\n", reason.c_str());
        return false;
    }
    return true;
}

void CWThreadCheckOracleDb::UnloadProbe() {
    OraProbeShutdownFn shutdown = nullptr;
    m_module.Bind("Shutdown", shutdown);
    Trace(1, "Bind to function [%s], result: 0x%08lX.\n", "Shutdown",
          reinterpret_cast<unsigned long>(shutdown));
    // A library without Shutdown is accepted; it is then simply closed.
    if (shutdown != nullptr) {
        shutdown();
        Trace(1, "Shutdown.\n");
    }
    m_module.Close();
    Trace(1, "Unload Oracle module.\n");
}

void CWThreadCheckOracleDb::DoCheck(CTwNode& node) {
    if (!m_loadTried) {
        m_loadTried = true;
        m_loaded = LoadProbe();
    }
    if (!m_loaded) {
        WriteResult(node, kCheckStateUncertain, "", kOracleTextNotLoaded);
        return;
    }
    static constexpr CheckTableRow<CWThreadCheckOracleDb> kRows[] = {
        {TW_CHECK_ORACLE, &CWThreadCheckOracleDb::CheckOracle},
    };
    static constexpr CheckTable<CWThreadCheckOracleDb> kTable = {
        kOracleSourceName, kCheckStateUncertain, {}, kRows};
    RunCheckTable(node, kTable);
}

void CWThreadCheckOracleDb::CheckOracle(CTwNode& node) {
    OraProbeCheckDatabaseFn checkDatabase = nullptr;
    // LoadProbe looks for Initialise only, so a library that lacks CheckDatabase comes to light
    // here and gives uncertain, not a database error.
    if (!m_module.Bind("CheckDatabase", checkDatabase)) {
        WriteResult(node, kCheckStateUncertain, "", kOracleTextNoBind);
        return;
    }
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    // Zero-filled and passed as one byte shorter, so the text stays terminated when the probe uses
    // the full length it is given.
    char buffer[kOracleBufferSize] = {};
    if (function.Number3 != 0) {
        CKvcString password(function.Text3);
        password.Unscramble();
        const int32_t result = checkDatabase(function.Text7.c_str(), function.Text1.c_str(),
                                             password.c_str(), buffer, kOracleBufferSize - 1);
        Trace(1, "CheckDatabase [%s] as [%s]: %d %s\n", function.Text7.c_str(),
              function.Text1.c_str(), result, buffer);
        if (result != 0) {
            WriteResult(node, kCheckStateError, "", buffer);
        } else {
            WriteResult(node, kCheckStateSuccess, "", kOracleTextRunning);
        }
        return;
    }
    const int32_t result = checkDatabase(function.Text7.c_str(), kOracleProbeUser,
                                         kOracleProbePassword, buffer, kOracleBufferSize - 1);
    Trace(1, "CheckDatabase [%s] listener probe: %d %s\n", function.Text7.c_str(), result, buffer);
    // The text is tested before the code, because the expected refusal is itself a failed logon:
    // "ORA-01017" counts as success. Another failure, such as "ORA-12541" for no listener, falls
    // through to the code and is reported with its message.
    if (std::string(buffer).find(kOracleRefusedLogon) != std::string::npos) {
        WriteResult(node, kCheckStateSuccess, "", kOracleTextListening);
    } else {
        WriteResult(node, result != 0 ? kCheckStateError : kCheckStateSuccess, "", buffer);
    }
}
