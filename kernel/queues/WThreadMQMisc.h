// CWThreadMQMisc: the action queue thread that sends alert e-mail, network pop-ups and SNMP
// traps, starts programs and scripts, restarts services and reboots computers. It takes the
// "SMTP", "NET", "SNMP", "RUN", "RSTRT" and "RBT" request files of the queue folder on its timer
// and answers each action with a response file. The thread owns its trap, binding and pop-up
// objects; they, the handlers and the mail objects of CWThread are used on the thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/TwNotification.h"
#include "foundation/KvcString.h"
#include "kernel/queues/ServiceNames.h"
#include "kernel/queues/WThreadMQBase.h"
#include "toolkits/network/SnmpTrapObjects.h"
#include "toolkits/probes/WmiProbe.h"

// The response texts of the thread.
inline constexpr const char* kMQMiscPopupNotLoaded =
    "SYSTEM ERROR: KVPOPUP.DLL component not loaded.";
inline constexpr const char* kMQMiscTrapNotLoaded =
    "SYSTEM ERROR: SnmpTrap or SnmpObject componented not loaded";
inline constexpr const char* kMQMiscProcessFailed =
    "SYSTEM ERROR: Unable to create new process. Please verify application path and permissions";
inline constexpr const char* kMQMiscRestartNoAccess =
    "SYSTEM ERROR: Unable to access the remote WMI service. Check if the computer running, check "
    "if the WMI service is running and check the credentials";
inline constexpr const char* kMQMiscRebootNoAccess =
    "SYSTEM WARNING: Unable to access the remote WMI service. Check if the computer running, "
    "check if the WMI service is running and check the credentials";
inline constexpr const char* kMQMiscRestartFailed =
    "SYSTEM ERROR: One or more services failed to restart";
inline constexpr const char* kMQMiscRebootFailed = "SYSTEM WARNING: Unable to initiate a shutdown";
// Shown in place of the trap community in responses and traces.
inline constexpr const char* kMQMiscMaskedCommunity = "****";
// The port of a trap receiver whose agent text names none.
inline constexpr int32_t kMQMiscDefaultTrapPort = 162;
// The pause after each program start.
inline constexpr uint32_t kMQMiscRunPauseMs = 500;

class CWThreadMQMisc : public CWThreadMQBase {
public:
    CWThreadMQMisc();
    ~CWThreadMQMisc() override;

    // The handlers, each with the full path of one request file of its prefix; on the thread
    // (the scan calls them; tests call them directly).
    void HandleSmtpRequest(const CKvcString& path);
    void HandleNetRequest(const CKvcString& path);
    void HandleSnmpRequest(const CKvcString& path);
    void HandleRunRequest(const CKvcString& path);

    // The host and port of a trap's agent text: host, optionally ":" and a decimal port; an
    // empty, non-numeric or zero port gives 162.
    static void SplitTrapAgent(const CKvcString& agent, CKvcString& host, int32_t& port);
    // The script file of a script request's program text: up to the first double quote that
    // is followed by a blank (or, without one, the closing quote of a quoted text), one
    // leading double quote removed.
    static CKvcString GetScriptFile(const CKvcString& program);
    // The argument vector a program text starts with ("" program: empty), its first argument
    // made a local path against root; for a script, the script's interpreter line goes first
    // (empty when the script has none).
    static std::vector<std::string> BuildRunArguments(const CKvcString& program, int isScript,
                                                      const CKvcString& root);

protected:
    // The base start, then the trap, binding and pop-up objects from the thread's factory (a
    // failed creation leaves its object null, unreported).
    int OnStart() override;
    // Releases the three objects, then the base stop.
    int OnStop() override;
    // The scan over all request files with the prefixes of this thread, then the base timer.
    int OnTimer(int value) override;

    // Restart and reboot: WThreadMQMiscRestart.cpp
public:
    // "RSTRT" and "RBT", each with the full path of one request file; on the thread.
    void HandleRestartRequest(const CKvcString& path);
    void HandleRebootRequest(const CKvcString& path);
    // Before Start: the absolute path of the service control library (default: beside the
    // running program).
    void SetWmiLibraryPath(const char* path) { m_wmiLibraryPath = path; }
    const CServiceNames& GetServiceNames() const { return *m_pServiceNames; }

protected:
    // Loads the library on first use, then connects to computer with the account and the
    // scrambled password of a request (unscrambled for this call only). 0 when connected.
    int32_t ConnectWmi(const CKvcString& computer, const CKvcString& account,
                       const CKvcString& scrambledPassword);
    // The library's handle shut down and the library freed, when it was loaded.
    void UnloadWmi();

    std::unique_ptr<CWmiProbe> m_pWmi;
    std::unique_ptr<CServiceNames> m_pServiceNames;
    CKvcString m_wmiLibraryPath;
    // End of restart and reboot

private:
    // The table of the scan, in prefix order.
    std::vector<RequestPrefix> MakePrefixTable();

    std::unique_ptr<BrennixSnmpTrap> m_pSnmpTrap;
    std::unique_ptr<BrennixSnmpObject> m_pSnmpObject;
    std::unique_ptr<KvPopup> m_pPopup;
    std::vector<RequestPrefix> m_prefixes;
};

// The kernel's factory of the queue slot.
std::unique_ptr<CWThread> CreateCWThreadMQMisc(int bRestart);
