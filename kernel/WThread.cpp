#include "kernel/WThread.h"

#include <utility>

// ---- CTwGlobalSettings2Thread ----------------------------------------------------------------

CTwGlobalSettings2Thread::CTwGlobalSettings2Thread() : CKvcBase("") {
    AdvancedSettings.Reset();
    ReportSettings.Reset();
    LogSettings.Reset();
}

CTwGlobalSettings2Thread::CTwGlobalSettings2Thread(const CTwGlobalSettings2Thread& other)
    : CTwGlobalSettings2Thread() {
    *this = other;
}

CTwGlobalSettings2Thread& CTwGlobalSettings2Thread::operator=(
    const CTwGlobalSettings2Thread& other) {
    if (this == &other) return *this;
    AdvancedSettings.Reset();
    ReportSettings.Reset();
    LogSettings.Reset();
    ServerCredentials.Set("");
    AdvancedSettings.CopyFrom(other.AdvancedSettings);
    ReportSettings.CopyFrom(other.ReportSettings);
    LogSettings.CopyFrom(other.LogSettings);
    ServerCredentials.Set(other.ServerCredentials);
    return *this;
}

CTwGlobalSettings2Thread::~CTwGlobalSettings2Thread() = default;

// ---- CWThread --------------------------------------------------------------------------------

CWThread::CWThread(const char* name) : CWThread(name, kTimerMs) {}

CWThread::CWThread(const char* name, unsigned timerMs)
    : CKvcThread(name, timerMs), m_serverCredentials(1) {}

CWThread::~CWThread() {
    // Threads whose own stop bypasses OnStop still hold their objects; the loop has ended by
    // now, so nothing else uses them.
    ReleaseAllToolkits();
}

int CWThread::PostGlobalSettings(const CTwGlobalSettings2Thread& package) {
    KvcThreadParam copy = std::make_unique<CTwGlobalSettings2Thread>(package);
    // A refused post leaves the copy here, and it is freed with it.
    return PostMsg1(std::move(copy));
}

int CWThread::StartNoWait() { return Start(0); }

int CWThread::StopNoWait() {
    Stop(0);
    return 0;
}

ToolkitFactory& CWThread::GetToolkitFactory() const {
    ToolkitFactory* factory = m_toolkitFactory.load();
    return factory != nullptr ? *factory : SystemToolkitFactory();
}

ToolkitLoadState CWThread::GetToolkitState(ToolkitGroup group) const {
    return m_toolkits[static_cast<int>(group)].State;
}

const CKvcString& CWThread::GetToolkitVersion(ToolkitGroup group) const {
    return m_toolkits[static_cast<int>(group)].Version;
}

int CWThread::OnStart() {
    CKvcThread::OnStart();
    // Wrappers created on this thread take their objects from the thread's factory.
    m_previousThreadFactory = SetThreadToolkitFactory(&GetToolkitFactory());
    return 0;
}

int CWThread::OnStop() {
    ReleaseAllToolkits();
    SetThreadToolkitFactory(m_previousThreadFactory);
    m_previousThreadFactory = nullptr;
    return CKvcThread::OnStop();
}

int CWThread::OnMsg1(KvcThreadParam object) {
    std::unique_ptr<CTwGlobalSettings2Thread> package =
        KvcTakeParam<CTwGlobalSettings2Thread>(object);
    if (!package) return -1;
    return OnGlobalSettings(std::move(package));
}

int CWThread::OnGlobalSettings(std::unique_ptr<CTwGlobalSettings2Thread> package) {
    m_advancedSettings.CopyFrom(package->AdvancedSettings);
    m_logSettings.CopyFrom(package->LogSettings);
    m_reportSettings.CopyFrom(package->ReportSettings);
    // Replaced as a whole: a server dropped from the settings is gone here too.
    m_serverCredentials.Parse(package->ServerCredentials.c_str());
    package.reset();
    m_settingsReceived.store(1);
    return 0;
}
