// CWThreadCheckSnmpTrapRcv: the check thread of kind 18, which answers no check itself. It
// listens for SNMP traps through the thread's trap manager object, hands every variable of every
// trap to the dispatcher as a CSnmpTrapRecord of its own, and writes it to the trap log (a text
// file or a database table). Listening follows the receiver settings of each settings package.
// Everything but construction runs on the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/KvcAdo.h"
#include "foundation/KvcString.h"
#include "kernel/checks/SnmpTrapRecord.h"
#include "kernel/checks/WThreadCheck.h"

// The source name of the error record of an exception while polling.
inline constexpr const char* kSnmpTrapRcvSourceName = "ThreadCheckSnmpTrapRcv";

class CWThreadCheckSnmpTrapRcv : public CWThreadCheck {
public:
    CWThreadCheckSnmpTrapRcv(int32_t index, const char* name);
    ~CWThreadCheckSnmpTrapRcv() override;

    // 1 while the trap manager listens; for tests, from any thread.
    int IsListening() const { return m_listening.load(); }

protected:
    int OnTimer(int value) override;
    int OnGlobalSettings(std::unique_ptr<CTwGlobalSettings2Thread> package) override;
    // The running flag when already running; else the base start and the log database's Init,
    // whose result it returns.
    int OnStart() override;
    // Stops listening, so that the port is free again, then the log database and the base.
    int OnStop() override;
    void DoCheck(CTwNode& node) override;

    // Every trap waiting, each variable handed on and logged.
    void PollTraps();
    // The record to the dispatcher while it is STARTED (as a copy), then to the trap log.
    void DispatchTrap(const CSnmpTrapRecord& record);
    void LogTrapToDatabase(const char* connectionString, const char* scrambledPassword,
                           const char* table, const CSnmpTrapRecord& record);
    void LogTrapToText(const char* path, const char* separator, const CSnmpTrapRecord& record);

private:
    // The root folder for "<TARROWROOT>" in the log's path and connection.
    CKvcString GetRoot() const;

    std::atomic<int> m_listening{0};
    CKvcString m_listenAddress;  // of the running listener
    int32_t m_listenPort = 0;
    CKvcAdo m_ado;
};

// The kernel's factory of the kind: a new thread with its index within the kind and its name.
std::unique_ptr<CWThread> CreateCWThreadCheckSnmpTrapRcv(int index, const char* name);
