// The toolkit loaders and releasers of CWThread: each group's objects are created on first
// use, the installed build is checked against the group's window, and the outcome is kept
// (and reported again on every call) until the group is released.
#include <cstring>
#include <type_traits>
#include <utility>

#include "foundation/KvcKeyValue.h"
#include "kernel/WThread.h"

// What distinguishes one group: its build window, its trace lines and the name in its texts.
struct ToolkitGroupTexts {
    // Inclusive: a build equal to it is accepted.
    const char* minimum;
    // Inclusive as well; one build above it makes the group TOOLKIT_TOO_NEW.
    const char* maximum;
    const char* toolkitName;    // in the out texts
    const char* loadedTrace;    // state 1
    const char* conflictTrace;  // states 2 and 3; null: the out text is traced
    const char* missingTrace;   // state 4; null: the out text is traced
    int periodAfterText;        // a traced out text ends with "."
    int acceptZeroBuild;        // a build beginning "0.0.0.0" is accepted as it stands
};

namespace {

using GroupTexts = ToolkitGroupTexts;

// Judges loaded groups and also the builds passed to NetworkToolkitBuildState, so a changed window
// takes effect in both.
const GroupTexts kNetworkTexts = {"4.2.101.1",
                                  "4.2.101.32768",
                                  "Brennix",
                                  "Loading Brennix objects finished.\n",
                                  "Loading Brennix failed (version conflict).\n",
                                  "Loading Brennix failed (one or more objects missing).\n",
                                  0,
                                  0};

const GroupTexts kSerialTexts = {"3.1.100.1",
                                 "3.1.100.32768",
                                 "Serrant",
                                 "Loading Serrant objects finished.\n",
                                 "Loading Serrant failed (version conflict).\n",
                                 "Loading Serrant failed (object missing).\n",
                                 0,
                                 0};

// With both failure traces null, ReportLoad traces the out text itself, which names the installed
// build and the limit it missed.
const GroupTexts kMailTexts = {
    "6.0.3.1", "6.0.5.32768", "Quorvel", "Loading Quorvel SMTP/POP3 objects finished.\n",
    nullptr,   nullptr,       0,         0};

// The same window as the mail group, but the groups load, fail and are released independently. Its
// traced out texts get a closing period.
const GroupTexts kSmsTexts = {
    "6.0.3.1", "6.0.5.32768", "Quorvel", "Loading Quorvel SMS objects objects finished.\n",
    nullptr,   nullptr,       1,         0};

const GroupTexts kHalcyraTexts = {"5.3.1.1",
                                  "5.3.2.32768",
                                  "Halcyra API",
                                  "Loading Halcyra API objects finished.\n",
                                  "Loading Halcyra API failed (version conflict).\n",
                                  "Loading Halcyra API failed (one or more objects missing).\n",
                                  0,
                                  0};

const GroupTexts kScriptTexts = {"2.1.100.1",
                                 "2.1.100.32768",
                                 "Vellomar",
                                 "Loading Vellomar objects finished.\n",
                                 "Loading Vellomar failed (version conflict).\n",
                                 "Loading Vellomar failed (one or more objects missing).\n",
                                 0,
                                 1};

// The default set-up step of Bind for objects that need nothing beyond creation; the template call
// operator fits every object type.
struct NoSetUp {
    template <class T>
    void operator()(T&) const {}
};

// Stores a new object; false when it could not be created. An object that keeps a log file
// gets the thread's trace file, then the group's own set-up step.
template <class T, class SetUp = NoSetUp>
bool Bind(std::unique_ptr<T>& member, std::unique_ptr<T> created, const CKvcString& logFile,
          SetUp&& setUp = {}) {
    // The member is overwritten before the test, so a failed creation leaves it null, and an
    // object it held before is freed.
    member = std::move(created);
    if (!member) return false;
    // Decided at compile time, so types that do not derive from ToolkitLogObject need no
    // SetLogFile to be bound.
    if constexpr (std::is_base_of_v<ToolkitLogObject, T>) member->SetLogFile(logFile.c_str());
    // Runs after the log file is set, so whatever the step makes the object log can already go to
    // the trace file.
    setUp(*member);
    return true;
}

ToolkitLoadState StateForBuild(const CKvcString& build, const GroupTexts& texts) {
    if (texts.acceptZeroBuild && std::strncmp(build.c_str(), "0.0.0.0", 7) == 0) {
        return TOOLKIT_LOADED;
    }
    if (KvcCompareVersions(build.c_str(), texts.minimum) < 0) return TOOLKIT_TOO_OLD;
    // Less than 1 means lower or equal, which makes the maximum itself acceptable.
    return KvcCompareVersions(build.c_str(), texts.maximum) < 1 ? TOOLKIT_LOADED : TOOLKIT_TOO_NEW;
}

}  // namespace

// Applies the network window to a build text without creating any object; null is judged like an
// empty text.
ToolkitLoadState NetworkToolkitBuildState(const char* build) {
    return StateForBuild(CKvcString(build != nullptr ? build : ""), kNetworkTexts);
}

// Called once per load attempt, after the loader has either read the build into the entry or
// marked the failed bind.
int CWThread::FinishLoad(ToolkitGroup group, const ToolkitGroupTexts& texts, CKvcString& error) {
    ToolkitEntry& entry = Entry(group);
    // A failed bind has no build to judge: Version is still empty then, and judging it would
    // replace the real reason with a version conflict.
    if (entry.State != TOOLKIT_BIND_FAILED) entry.State = StateForBuild(entry.Version, texts);
    return ReportLoad(group, texts, error);
}

// Only reads the entry, so it can serve both the end of a first load and every later call, which
// then gets the same result and text again.
int CWThread::ReportLoad(ToolkitGroup group, const ToolkitGroupTexts& texts,
                         CKvcString& error) const {
    const ToolkitEntry& entry = m_toolkits[static_cast<int>(group)];
    // Stays null when the group has no trace line of its own for the failure; the out text is
    // traced instead.
    const char* fixedTrace = nullptr;
    switch (entry.State) {
        case TOOLKIT_LOADED:
            error.Set("");
            Trace(1, "%s", texts.loadedTrace);
            return 0;
        case TOOLKIT_TOO_OLD:
            error.Format("%s version conflict; build [%s] installed; minimum required [%s]",
                         texts.toolkitName, entry.Version.c_str(), texts.minimum);
            fixedTrace = texts.conflictTrace;
            break;
        case TOOLKIT_TOO_NEW:
            error.Format("%s version conflict; build [%s] installed; required [%s] or older",
                         texts.toolkitName, entry.Version.c_str(), texts.maximum);
            fixedTrace = texts.conflictTrace;
            break;
        // The loaders arrive here only with TOOLKIT_BIND_FAILED: they report an entry either after
        // its state was set or when it was already different from TOOLKIT_NOT_LOADED.
        default:
            error.Format("Cannot bind to one or more %s objects", texts.toolkitName);
            fixedTrace = texts.missingTrace;
            break;
    }
    // The fixed lines carry their own newline, while the out text has none and gets it from the
    // format. For the SMS group a failed bind is traced as "Cannot bind to one or more Quorvel
    // objects." with the period; the mail group's line has none.
    if (fixedTrace != nullptr) {
        Trace(1, "%s", fixedTrace);
    } else {
        Trace(1, texts.periodAfterText ? "%s.\n" : "%s\n", error.c_str());
    }
    return -1;
}

// ---- Loaders ---------------------------------------------------------------------------------

int CWThread::LoadToolkit(ToolkitGroup group, CKvcString& error) {
    switch (group) {
        case ToolkitGroup::Network:
            return LoadNetworkToolkit(error);
        case ToolkitGroup::Serial:
            return LoadSerialToolkit(error);
        case ToolkitGroup::MessagingMail:
            return LoadMessagingMailObjects(error);
        case ToolkitGroup::MessagingSms:
            return LoadMessagingSmsObjects(error);
        case ToolkitGroup::HalcyraApi:
            return LoadHalcyraApi(error);
        case ToolkitGroup::Script:
            return LoadScriptToolkit(error);
    }
    // Reached only with a value outside the enumeration; error is then left as the caller passed
    // it.
    return -1;
}

// The pattern of all six loaders: report a known outcome, otherwise create the objects, read the
// build from one of them and let FinishLoad judge it. A group refused for its build keeps its
// objects until the release, so callers must go by the return value and not by a non-null member.
int CWThread::LoadNetworkToolkit(CKvcString& error) {
    error.Set("");
    ToolkitEntry& entry = Entry(ToolkitGroup::Network);
    // Any outcome is final until the release, failures included. This avoids creating the objects
    // again on every call, but a toolkit installed meanwhile is noticed only after
    // ReleaseNetworkToolkit.
    if (entry.State != TOOLKIT_NOT_LOADED) {
        return ReportLoad(ToolkitGroup::Network, kNetworkTexts, error);
    }

    // A release resets only the state, so the build of the previous load may still be here.
    // Cleared now, it cannot be taken for the current one if the bind fails.
    entry.Version.Set("");
    ToolkitFactory& factory = GetToolkitFactory();
    CKvcString log;
    GetTraceFile(log);
    // In creation order; the first object that cannot be created ends the group.
    const bool bound =
        Bind(m_pDns, factory.CreateBrennixDns(), log) &&
        Bind(m_pFtp, factory.CreateBrennixFtp(), log) &&
        Bind(m_pHttp, factory.CreateBrennixHttp(), log) &&
        Bind(m_pIcmp, factory.CreateBrennixIcmp(), log) &&
        Bind(m_pMsn, factory.CreateBrennixMsn(), log) &&
        Bind(m_pNtp, factory.CreateBrennixNtp(), log) &&
        Bind(m_pRadius, factory.CreateBrennixRadius(), log) &&
        Bind(m_pRsh, factory.CreateBrennixRsh(), log) &&
        Bind(m_pSnmpManager, factory.CreateBrennixSnmpManager(), log,
             [](BrennixSnmpManager& manager) { manager.Initialize(); }) &&
        Bind(m_pSnmpTrapManager, factory.CreateBrennixSnmpTrapManager(), log,
             [](BrennixSnmpTrapManager& manager) { manager.Initialize(); }) &&
        Bind(m_pTcp, factory.CreateBrennixTcp(), log, [](BrennixTcp& tcp) { tcp.SetMode(2); }) &&
        Bind(m_pTftp, factory.CreateBrennixTftp(), log) &&
        Bind(m_pUdp, factory.CreateBrennixUdp(), log) &&
        Bind(m_pTraceRoute, factory.CreateBrennixTraceRoute(), log);
    // The && chain stops at the first null object, and the factory is not asked for the rest. If
    // the ICMP object fails, DNS, FTP and HTTP exist and all later members stay null, so m_pTcp
    // may be used only when bound is true. The objects already made wait for the release.
    if (bound) {
        m_pTcp->GetVersion(entry.Version);
    } else {
        entry.State = TOOLKIT_BIND_FAILED;
    }
    return FinishLoad(ToolkitGroup::Network, kNetworkTexts, error);
}

// A group of one object, so there is no partly bound state: m_pComPort is null exactly when the
// bind failed.
int CWThread::LoadSerialToolkit(CKvcString& error) {
    error.Set("");
    ToolkitEntry& entry = Entry(ToolkitGroup::Serial);
    if (entry.State != TOOLKIT_NOT_LOADED) {
        return ReportLoad(ToolkitGroup::Serial, kSerialTexts, error);
    }

    entry.Version.Set("");
    CKvcString log;
    GetTraceFile(log);
    if (Bind(m_pComPort, GetToolkitFactory().CreateSerrantComPort(), log)) {
        m_pComPort->GetVersion(entry.Version);
    } else {
        entry.State = TOOLKIT_BIND_FAILED;
    }
    return FinishLoad(ToolkitGroup::Serial, kSerialTexts, error);
}

int CWThread::LoadMessagingMailObjects(CKvcString& error) {
    error.Set("");
    ToolkitEntry& entry = Entry(ToolkitGroup::MessagingMail);
    if (entry.State != TOOLKIT_NOT_LOADED) {
        return ReportLoad(ToolkitGroup::MessagingMail, kMailTexts, error);
    }

    entry.Version.Set("");
    ToolkitFactory& factory = GetToolkitFactory();
    CKvcString log;
    GetTraceFile(log);
    const bool bound = Bind(m_pEMailMessage, factory.CreateQuorvelEMailMessage(), log) &&
                       Bind(m_pSmtp, factory.CreateQuorvelSmtp(), log) &&
                       Bind(m_pPop3, factory.CreateQuorvelPop3(), log);
    if (bound) {
        // The SMTP object's build stands for the whole group; the message and POP3 objects are not
        // asked for theirs.
        m_pSmtp->GetVersion(entry.Version);
    } else {
        entry.State = TOOLKIT_BIND_FAILED;
    }
    return FinishLoad(ToolkitGroup::MessagingMail, kMailTexts, error);
}

// The HTTP object bound here goes into m_pSmsHttp and is unrelated to m_pHttp of the network
// group, so either group can be released without the other.
int CWThread::LoadMessagingSmsObjects(CKvcString& error) {
    error.Set("");
    ToolkitEntry& entry = Entry(ToolkitGroup::MessagingSms);
    if (entry.State != TOOLKIT_NOT_LOADED) {
        return ReportLoad(ToolkitGroup::MessagingSms, kSmsTexts, error);
    }

    entry.Version.Set("");
    ToolkitFactory& factory = GetToolkitFactory();
    CKvcString log;
    GetTraceFile(log);
    const bool bound = Bind(m_pSmsMessage, factory.CreateQuorvelSmsMessage(), log) &&
                       Bind(m_pPagerMessage, factory.CreateQuorvelPagerMessage(), log) &&
                       Bind(m_pGsm, factory.CreateQuorvelGsm(), log) &&
                       Bind(m_pSmpp, factory.CreateQuorvelSmpp(), log) &&
                       Bind(m_pSmsHttp, factory.CreateQuorvelHttp(), log) &&
                       Bind(m_pSnpp, factory.CreateQuorvelSnpp(), log);
    if (bound) {
        // The build is read from the SMPP object alone, after all six objects exist.
        m_pSmpp->GetVersion(entry.Version);
    } else {
        entry.State = TOOLKIT_BIND_FAILED;
    }
    return FinishLoad(ToolkitGroup::MessagingSms, kSmsTexts, error);
}

int CWThread::LoadHalcyraApi(CKvcString& error) {
    error.Set("");
    ToolkitEntry& entry = Entry(ToolkitGroup::HalcyraApi);
    if (entry.State != TOOLKIT_NOT_LOADED) {
        return ReportLoad(ToolkitGroup::HalcyraApi, kHalcyraTexts, error);
    }

    entry.Version.Set("");
    CKvcString log;
    GetTraceFile(log);
    // The build can be read only inside this branch; after a failed bind m_pSmsApi is null.
    if (Bind(m_pSmsApi, GetToolkitFactory().CreateHalcyraSmsApi(), log)) {
        m_pSmsApi->GetVersion(entry.Version);
    } else {
        entry.State = TOOLKIT_BIND_FAILED;
    }
    return FinishLoad(ToolkitGroup::HalcyraApi, kHalcyraTexts, error);
}

int CWThread::LoadScriptToolkit(CKvcString& error) {
    error.Set("");
    ToolkitEntry& entry = Entry(ToolkitGroup::Script);
    if (entry.State != TOOLKIT_NOT_LOADED) {
        return ReportLoad(ToolkitGroup::Script, kScriptTexts, error);
    }

    entry.Version.Set("");
    ToolkitFactory& factory = GetToolkitFactory();
    CKvcString log;
    GetTraceFile(log);
    // The engine is created before the command object, and ReleaseScriptToolkit frees them in the
    // opposite order.
    const bool bound = Bind(m_pVbScript, factory.CreateVellomarVbScript(), log) &&
                       Bind(m_pCommand, factory.CreateVellomarCommand(), log);
    if (bound) {
        m_pVbScript->GetVersion(entry.Version);
    } else {
        entry.State = TOOLKIT_BIND_FAILED;
    }
    return FinishLoad(ToolkitGroup::Script, kScriptTexts, error);
}

// ---- Releasers -------------------------------------------------------------------------------

void CWThread::ReleaseNetworkToolkit() {
    m_pDns.reset();
    m_pFtp.reset();
    m_pHttp.reset();
    m_pIcmp.reset();
    m_pMsn.reset();
    m_pNtp.reset();
    m_pRadius.reset();
    m_pRsh.reset();
    // Pairs with the Initialize that the loader ran as the set-up step, and must come before the
    // object is deleted. The test is needed because a bind that stopped earlier, or a group never
    // loaded, leaves the pointer null.
    if (m_pSnmpManager) m_pSnmpManager->Shutdown();
    m_pSnmpManager.reset();
    if (m_pSnmpTrapManager) m_pSnmpTrapManager->Shutdown();
    m_pSnmpTrapManager.reset();
    m_pTcp.reset();
    m_pTftp.reset();
    m_pUdp.reset();
    m_pTraceRoute.reset();
    // Opens the group for a new attempt, after a failure too. Version keeps the last-read build
    // until the next load clears it.
    Entry(ToolkitGroup::Network).State = TOOLKIT_NOT_LOADED;
}

// Works in every state, as do the other releasers: resetting a null pointer does nothing, so no
// check of the load state is needed.
void CWThread::ReleaseSerialToolkit() {
    m_pComPort.reset();
    Entry(ToolkitGroup::Serial).State = TOOLKIT_NOT_LOADED;
}

void CWThread::ReleaseMessagingMailObjects() {
    m_pEMailMessage.reset();
    m_pSmtp.reset();
    m_pPop3.reset();
    Entry(ToolkitGroup::MessagingMail).State = TOOLKIT_NOT_LOADED;
}

// Frees what exists even when the bind stopped halfway, for example after the pager object, with
// the four later members still null.
void CWThread::ReleaseMessagingSmsObjects() {
    m_pSmsMessage.reset();
    m_pPagerMessage.reset();
    m_pGsm.reset();
    m_pSmpp.reset();
    m_pSmsHttp.reset();
    m_pSnpp.reset();
    Entry(ToolkitGroup::MessagingSms).State = TOOLKIT_NOT_LOADED;
}

void CWThread::ReleaseHalcyraApi() {
    m_pSmsApi.reset();
    Entry(ToolkitGroup::HalcyraApi).State = TOOLKIT_NOT_LOADED;
}

void CWThread::ReleaseScriptToolkit() {
    // The command object goes before the engine it runs on.
    m_pCommand.reset();
    m_pVbScript.reset();
    Entry(ToolkitGroup::Script).State = TOOLKIT_NOT_LOADED;
}

// Runs in OnStop on the worker thread and once more in the destructor. The repeat is harmless,
// because the first pass left all pointers null and every state at TOOLKIT_NOT_LOADED. A new
// toolkit group must be added here, or its objects would outlive OnStop.
void CWThread::ReleaseAllToolkits() {
    ReleaseNetworkToolkit();
    ReleaseSerialToolkit();
    ReleaseMessagingMailObjects();
    ReleaseMessagingSmsObjects();
    ReleaseHalcyraApi();
    ReleaseScriptToolkit();
}
