// CWThread: the base of every check thread and action queue thread. It adds to CKvcThread a
// 3000 ms timer (or none, for a thread with nothing to do between commands), the thread's own
// copies of the global settings (taken over from the packages the dispatcher posts), the server
// credentials built from them, the parent thread, and the per-thread toolkit objects, which the
// loaders (kernel/WThreadToolkits.cpp) create on first use and OnStop releases. Settings,
// credentials, toolkit objects and loaders belong to the worker thread alone; posting a package,
// the parent pointer and the no-wait start and stop may be used from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "config/TwCredentials.h"
#include "config/TwSettings.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "foundation/KvcThread.h"
#include "toolkits/Toolkit.h"
#include "toolkits/ToolkitFactory.h"

// The global settings as one package for a worker thread: posted as a heap copy, deleted by the
// receiver.
class CTwGlobalSettings2Thread : public CKvcBase {
public:
    CTwGlobalSettings2Thread();
    CTwGlobalSettings2Thread(const CTwGlobalSettings2Thread& other);
    CTwGlobalSettings2Thread& operator=(const CTwGlobalSettings2Thread& other);
    ~CTwGlobalSettings2Thread() override;

    CTwAdvancedSettings AdvancedSettings;
    CTwReportSettings ReportSettings;
    CTwLogSettings LogSettings;
    CKvcString ServerCredentials;  // TwCredentialsText
};

// The load state of one toolkit group of a thread.
enum ToolkitLoadState : int {
    TOOLKIT_NOT_LOADED = 0,   // nothing tried yet (also after a release)
    TOOLKIT_LOADED = 1,       // all objects bound and the build accepted
    TOOLKIT_TOO_OLD = 2,      // the installed build is below the minimum
    TOOLKIT_TOO_NEW = 3,      // the installed build is above the maximum
    TOOLKIT_BIND_FAILED = 4,  // one object could not be created
};

// The toolkit groups, in the order of the thread's entries and of their release.
enum class ToolkitGroup : int {
    Network = 0,
    Serial = 1,
    MessagingMail = 2,
    MessagingSms = 3,
    HalcyraApi = 4,
    Script = 5,
};
inline constexpr int kToolkitGroupCount = 6;

// A group's build window and texts (kernel/WThreadToolkits.cpp).
struct ToolkitGroupTexts;

// What the network group's loader makes of an installed build: loaded, too old or too new.
ToolkitLoadState NetworkToolkitBuildState(const char* build);

struct ToolkitEntry {
    ToolkitLoadState State = TOOLKIT_NOT_LOADED;
    CKvcString Version;  // the installed build as last read
};

class CWThread : public CKvcThread {
public:
    // The period of the worker timer.
    static constexpr unsigned kTimerMs = 3000;

    // A thread with the worker timer.
    explicit CWThread(const char* name);
    // timerMs 0: a thread without a timer (see CKvcThread).
    CWThread(const char* name, unsigned timerMs);
    ~CWThread() override;

    // A heap copy of package posted as THREAD_MSG1: 0 posted, -1 not posted (the copy is freed
    // then). The caller keeps its package.
    virtual int PostGlobalSettings(const CTwGlobalSettings2Thread& package);
    // Start(0): 0 started or already started, 1 starting, -1 failed.
    int StartNoWait();
    // Stop(0) without waiting; 0.
    int StopNoWait();

    // The dispatcher, which receives results and system messages; null before the dispatcher
    // sets itself.
    void SetParentThread(CKvcThread* parent) { m_pParentThread.store(parent); }
    CKvcThread* GetParentThread() const { return m_pParentThread.load(); }

    // 1 once a settings package was taken over, else 0.
    int GetSettingsReceived() const { return m_settingsReceived.load(); }

    // The factory the loaders of this thread create their objects with, also installed as the
    // thread's current factory while its loop runs; null selects the real one. Borrowed: it
    // must outlive the thread. Set it before Start.
    void SetToolkitFactory(ToolkitFactory* factory) { m_toolkitFactory.store(factory); }
    ToolkitFactory& GetToolkitFactory() const;

    // The load state and the last-read build of a toolkit group.
    ToolkitLoadState GetToolkitState(ToolkitGroup group) const;
    const CKvcString& GetToolkitVersion(ToolkitGroup group) const;

protected:
    int OnStart() override;
    int OnStop() override;
    // THREAD_MSG1: hands the package to OnGlobalSettings; another object is freed (-1).
    int OnMsg1(KvcThreadParam object) override;
    // Takes over the settings and rebuilds the credentials from the package; sets the
    // settings-received flag; 0.
    virtual int OnGlobalSettings(std::unique_ptr<CTwGlobalSettings2Thread> package);

    // ---- Toolkit loaders (kernel/WThreadToolkits.cpp), on the owning thread only ----------
    // 0 when the group is usable, else -1 with the reason in error (empty on success). A group
    // that failed keeps its state, and its message, until it is released.
    int LoadNetworkToolkit(CKvcString& error);
    int LoadSerialToolkit(CKvcString& error);
    int LoadMessagingMailObjects(CKvcString& error);
    int LoadMessagingSmsObjects(CKvcString& error);
    int LoadHalcyraApi(CKvcString& error);
    int LoadScriptToolkit(CKvcString& error);
    // The loader of the group.
    int LoadToolkit(ToolkitGroup group, CKvcString& error);
    // Release every object of the group that exists and set its state back to 0.
    void ReleaseNetworkToolkit();
    void ReleaseSerialToolkit();
    void ReleaseMessagingMailObjects();
    void ReleaseMessagingSmsObjects();
    void ReleaseHalcyraApi();
    void ReleaseScriptToolkit();
    // All six, in group order.
    void ReleaseAllToolkits();

    // ---- The thread's copies, read and written on the thread only ------------------------
    CTwAdvancedSettings m_advancedSettings;
    CTwLogSettings m_logSettings;
    CTwReportSettings m_reportSettings;
    CTwCfgServerCredentials m_serverCredentials;

    // ---- Toolkit objects, null until their group is loaded -------------------------------
    // Network
    std::unique_ptr<BrennixDns> m_pDns;
    std::unique_ptr<BrennixFtp> m_pFtp;
    std::unique_ptr<BrennixHttp> m_pHttp;
    std::unique_ptr<BrennixIcmp> m_pIcmp;
    std::unique_ptr<BrennixMsn> m_pMsn;
    std::unique_ptr<BrennixNtp> m_pNtp;
    std::unique_ptr<BrennixRadius> m_pRadius;
    std::unique_ptr<BrennixRsh> m_pRsh;
    std::unique_ptr<BrennixSnmpManager> m_pSnmpManager;
    std::unique_ptr<BrennixSnmpTrapManager> m_pSnmpTrapManager;
    std::unique_ptr<BrennixTcp> m_pTcp;
    std::unique_ptr<BrennixTftp> m_pTftp;
    std::unique_ptr<BrennixUdp> m_pUdp;
    std::unique_ptr<BrennixTraceRoute> m_pTraceRoute;
    // Serial port
    std::unique_ptr<SerrantComPort> m_pComPort;
    // Messaging: mail
    std::unique_ptr<QuorvelEMailMessage> m_pEMailMessage;
    std::unique_ptr<QuorvelSmtp> m_pSmtp;
    std::unique_ptr<QuorvelPop3> m_pPop3;
    // Messaging: SMS and pager
    std::unique_ptr<QuorvelSmsMessage> m_pSmsMessage;
    std::unique_ptr<QuorvelPagerMessage> m_pPagerMessage;
    std::unique_ptr<QuorvelGsm> m_pGsm;
    std::unique_ptr<QuorvelSmpp> m_pSmpp;
    std::unique_ptr<QuorvelHttp> m_pSmsHttp;
    std::unique_ptr<QuorvelSnpp> m_pSnpp;
    // SMS server
    std::unique_ptr<HalcyraSmsApi> m_pSmsApi;
    // Scripts
    std::unique_ptr<VellomarVbScript> m_pVbScript;
    std::unique_ptr<VellomarCommand> m_pCommand;

private:
    // The end of every loader call: the state from the build when the objects were just
    // bound, then the group's trace line and text for the state.
    int FinishLoad(ToolkitGroup group, const ToolkitGroupTexts& texts, CKvcString& error);
    int ReportLoad(ToolkitGroup group, const ToolkitGroupTexts& texts, CKvcString& error) const;
    ToolkitEntry& Entry(ToolkitGroup group) { return m_toolkits[static_cast<int>(group)]; }

    std::atomic<int> m_settingsReceived{0};
    std::atomic<CKvcThread*> m_pParentThread{nullptr};
    std::atomic<ToolkitFactory*> m_toolkitFactory{nullptr};
    ToolkitFactory* m_previousThreadFactory = nullptr;  // restored by OnStop
    std::array<ToolkitEntry, kToolkitGroupCount> m_toolkits;
};
