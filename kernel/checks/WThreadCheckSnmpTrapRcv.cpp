/*
 * Receives SNMP traps and passes on each variable in them as a record of its own. Arriving global
 * settings open, keep or close the listening socket, and the timer empties the trap queue while
 * m_listening is set. DispatchTrap posts each record to the parent thread first and then, if
 * logging is on, writes it to a database table or a text file. The thread must be started before
 * traps are polled, because OnStart prepares the database object that the log uses.
 */
#include "kernel/checks/WThreadCheckSnmpTrapRcv.h"

#include <string>

#include "config/TwServerSettings.h"
#include "config/TwStatsTables.h"
#include "foundation/KvcRunnerFields.h"
#include "foundation/KvcTimeText.h"
#include "kernel/checks/CheckLog.h"
#include "kernel/checks/SnmpTrapLog.h"

std::unique_ptr<CWThread> CreateCWThreadCheckSnmpTrapRcv(int index, const char* name) {
    return std::make_unique<CWThreadCheckSnmpTrapRcv>(index, name);
}

// The timer period handed to the base drives the polling. The database object gets only its limits
// here; OnStart initialises it.
CWThreadCheckSnmpTrapRcv::CWThreadCheckSnmpTrapRcv(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::SnmpTrapRcv), index, name,
                    CWThread::kTimerMs),
      m_ado("CKvcAdo", kCheckLogAdoConnectionTimeout, kCheckLogAdoCommandTimeout,
            kCheckLogAdoRetryPeriod, kCheckLogAdoOptimistic) {}

CWThreadCheckSnmpTrapRcv::~CWThreadCheckSnmpTrapRcv() = default;

// ---- Start and stop --------------------------------------------------------------------------

int CWThreadCheckSnmpTrapRcv::OnStart() {
    // A second start returns here, so m_ado is not initialised twice.
    const int running = IsRunning();
    if (running) return running;
    CWThreadCheck::OnStart();
    return m_ado.Init("");
}

int CWThreadCheckSnmpTrapRcv::OnStop() {
    // Without a running thread there is no Init to undo, so nothing is torn down.
    if (!IsRunning()) return 0;
    // The socket is closed before the database object goes, so traps stop coming in before their
    // log is taken away.
    if (m_listening.load() != 0 && m_pSnmpTrapManager) {
        const int32_t code = m_pSnmpTrapManager->StopListening();
        Trace(1, "StopListening, result:%d.", code);
    }
    // Cleared even when there was nothing to stop, so a late timer call does not poll.
    m_listening.store(0);
    m_ado.Uninit();
    return CWThreadCheck::OnStop();
}

// ---- Settings --------------------------------------------------------------------------------

int CWThreadCheckSnmpTrapRcv::OnGlobalSettings(std::unique_ptr<CTwGlobalSettings2Thread> package) {
    // The package is moved away here, so the code below reads the settings from
    // m_advancedSettings.
    CWThread::OnGlobalSettings(std::move(package));
    CKvcString error;
    // A toolkit that fails to load leaves the listening state and the remembered port and address
    // as they were.
    if (LoadNetworkToolkit(error) != 0) return 0;
    Assert(m_pSnmpTrapManager ? 1 : 0, kSnmpTrapRcvSourceName, __LINE__);
    if (!m_pSnmpTrapManager) return 0;
    BrennixSnmpTrapManager& manager = *m_pSnmpTrapManager;
    Trace(1, "New global settings received from dispatcher.");

    const CTwAdvSnmpTrapRcvSettings& settings = m_advancedSettings.SnmpTrapRcv;
    CKvcString address;
    TwGetSnmpTrapRcvAddress(address);
    // The same port and address keep the socket and the traps queued in it.
    const bool keep = settings.Enabled != 0 && m_listening.load() != 0 &&
                      settings.Port == m_listenPort && address.str() == m_listenAddress.str();
    // A move from port 162 to 1162 stops the old socket first. A changed community alone keeps it,
    // and StartListening below then runs again with the new community on the same port.
    if (m_listening.load() != 0 && !keep) {
        const int32_t code = manager.StopListening();
        Trace(1, "StopListening, result:%d.", code);
        m_listening.store(0);
    }
    // Being disabled makes keep false, so a socket that was open has been stopped above.
    if (settings.Enabled == 0) {
        Trace(1, "Snmp Trap Receiver is disabled.");
        m_listening.store(0);
        return 0;
    }
    // An empty community stands for any; the trace shows it as "<any>" and masks a real one like a
    // password.
    const CKvcString community(settings.AllCommunities != 0 ? "" : settings.Community.c_str());
    CKvcString logFile;
    GetTraceFile(logFile);
    manager.SetLogFile(logFile.c_str());
    // The address is set on the manager, not passed to StartListening, so it must be in place
    // before that call.
    manager.SetListenAddress(address.str());
    const int32_t code = manager.StartListening(community.str(), settings.Port);
    Trace(1, "StartListening (Community=[%s]; Port=[%d]), result:%d.",
          community.IsEmpty() ? "<any>" : KvcMaskPassword(community.str()), settings.Port, code);
    // After a failed start the port and address are still remembered, but keep also needs
    // m_listening, so the next settings try a full start again.
    m_listening.store(code == 0 ? 1 : 0);
    m_listenPort = settings.Port;
    m_listenAddress = address;
    return 0;
}

// ---- Receiving -------------------------------------------------------------------------------

int CWThreadCheckSnmpTrapRcv::OnTimer(int value) {
    // The timer can fire before the start is complete; such a tick is only traced. The base timer
    // work runs in every case.
    if (!IsRunning()) {
        Trace(1, "Thread not initialized yet.");
    } else if (m_listening.load() != 0) {
        RunCheckFunction(kSnmpTrapRcvSourceName, "PollTraps failed", [this] { PollTraps(); });
    }
    return CWThreadCheck::OnTimer(value);
}

// Empties the queue in one call, walking the traps and, inside each, its variables. A trap with
// three variables makes three records, each dispatched separately; a trap without variables makes
// none.
void CWThreadCheckSnmpTrapRcv::PollTraps() {
    CKvcString error;
    if (LoadNetworkToolkit(error) != 0) return;
    Assert(m_pSnmpTrapManager ? 1 : 0, kSnmpTrapRcvSourceName, __LINE__);
    if (!m_pSnmpTrapManager) return;
    BrennixSnmpTrapManager& manager = *m_pSnmpTrapManager;

    BrennixSnmpTrap* trap = manager.GetFirstTrap();
    // The code, not the pointer, ends the walk, so it is read straight after each step. A null
    // trap with code 0 is skipped and the walk goes on.
    int32_t code = manager.GetLastError();
    Trace(1, "GetFirstTrap, result:%d.", code);
    CSnmpTrapRecord record;
    while (code == 0) {
        if (trap != nullptr) {
            // A fresh record for each trap keeps values of the previous one out. Agent then holds
            // for the whole trap, while the variable fields are overwritten on each round.
            record = CSnmpTrapRecord();
            record.Agent.Set(trap->GetAgentAddress().c_str());
            const BrennixSnmpObject* variable = trap->GetFirstObject();
            int32_t objectCode = trap->GetLastError();
            Trace(1, "GetFirstObject, result:%d.", objectCode);
            while (objectCode == 0) {
                if (variable != nullptr) {
                    record.Oid.Set(variable->GetOid().c_str());
                    record.Data.Set(variable->GetValue().c_str());
                    record.DataType = variable->GetType();
                    DispatchTrap(record);
                }
                // Stands outside the null test, so an empty entry still moves the walk forward
                // instead of repeating.
                variable = trap->GetNextObject();
                objectCode = trap->GetLastError();
                Trace(1, "GetNextObject, result:%d.", objectCode);
            }
        }
        trap = manager.GetNextTrap();
        code = manager.GetLastError();
        Trace(1, "GetNextTrap, result:%d.", code);
    }
}

// Sends one record to the parent thread and to at most one log.
void CWThreadCheckSnmpTrapRcv::DispatchTrap(const CSnmpTrapRecord& record) {
    // The hand-off comes first: a failing log never holds a trap back.
    CKvcThread* parent = GetParentThread();
    // The message gets a heap copy of its own, because PollTraps overwrites the record for the
    // next variable while the parent may still have to read it. If memory runs out, nothing is
    // posted and the logging still goes ahead.
    if (parent != nullptr && parent->GetState() == STARTED) {
        KvcThreadParam copy(new (std::nothrow) CSnmpTrapRecord(record));
        if (copy) parent->PostMsg2(std::move(copy));
    }
    const CTwAdvSnmpTrapRcvSettings& settings = m_advancedSettings.SnmpTrapRcv;
    // Logging settings have no effect on the hand-off above, which is already done.
    if (settings.EnableLogging == 0) return;
    if (settings.AdoLogging != 0) {
        LogTrapToDatabase(settings.AdoLogString.c_str(), settings.AdoLogPassword.c_str(),
                          settings.AdoLogTable.c_str(), record);
    } else {
        LogTrapToText(settings.TextLog.c_str(), settings.TextSeparator.c_str(), record);
    }
}

// ---- The trap log ----------------------------------------------------------------------------

CKvcString CWThreadCheckSnmpTrapRcv::GetRoot() const {
    // Without a configuration object the root stays empty.
    CKvcString root;
    if (CTwCfg* cfg = GetCfg()) cfg->GetRootFolder(root);
    return root;
}

void CWThreadCheckSnmpTrapRcv::LogTrapToDatabase(const char* connectionString,
                                                 const char* scrambledPassword, const char* table,
                                                 const CSnmpTrapRecord& record) {
    // The table's name stands in the statement itself; only a plain identifier may.
    if (!SnmpTrapLogIsTableName(table)) {
        Trace(1, "Trap log table name [%s] is not a plain identifier; no row written.",
              table != nullptr ? table : "");
        return;
    }
    // One clock reading feeds both the number and the text, so the two time values of a row agree.
    const int64_t now = NowSeconds();
    CKvcString timeText;
    KvcFormatDateTime(now, timeText, "", "");
    const CKvcString root = GetRoot();
    const CKvcString connection =
        TwMakeDbConnectionText(connectionString, scrambledPassword, root.c_str());

    // Both statements are prepared up front, and the returned flags tell which of them ran. The
    // record's values travel as parameters, so text sent by a device does not become part of the
    // SQL.
    const std::string create = SnmpTrapLogCreateSql(table);
    const std::string insert = SnmpTrapLogInsertSql(table);
    const CheckLogRowResult written =
        CheckLogWriteRow(m_ado, connection.c_str(), kCheckLogAdoCommandTimeout, create, insert,
                         SnmpTrapLogInsertParams(now, timeText.c_str(), record));
    Trace(1, "Connect, result:%d.", written.Connected);
    // A failed create is traced, a good one is not; the insert below is traced with either result.
    if (written.CreateRun && written.Created != 0) {
        Trace(1, "Execute [%s], result:%d.", create.c_str(), written.Created);
    }
    if (written.InsertRun) Trace(1, "Execute [%s], result:%d.", insert.c_str(), written.Inserted);
    Trace(1, "Disconnect.");
}

void CWThreadCheckSnmpTrapRcv::LogTrapToText(const char* path, const char* separator,
                                             const CSnmpTrapRecord& record) {
    const int64_t now = NowSeconds();
    CKvcString timeText;
    KvcFormatDateTime(now, timeText, "", "");
    const CKvcString root = GetRoot();
    CKvcString file;
    // Resolves the configured path against the root folder; a refused path leaves file unused and
    // drops the line from the log.
    if (!CheckLogTextFile(path, root.c_str(), file)) {
        Trace(1,
              "Trap log [%s] refused: only files in the engine's Logs folder or the debug "
              "folder are written.",
              path != nullptr ? path : "");
        return;
    }
    std::string error;
    // The separator goes to the line builder and to the append call, and both must get the same
    // one.
    if (SnmpTrapLogAppend(file.c_str(), separator,
                          SnmpTrapLogLine(now, timeText.c_str(), record, separator), error) != 0) {
        // A failed write ends in the trace alone; the parent has already been offered the trap.
        Trace(1, "Trap log [%s] not written: %s.", file.c_str(), error.c_str());
    }
}

// ---- Checks ----------------------------------------------------------------------------------

void CWThreadCheckSnmpTrapRcv::DoCheck(CTwNode& node) {
    // No check type of its own: every node is answered "cannot be handled".
    static constexpr CheckTable<CWThreadCheckSnmpTrapRcv> kTable = {
        kSnmpTrapRcvSourceName, kCheckStateUncertain, {ToolkitGroup::Network}, {}};
    RunCheckTable(node, kTable);
}
