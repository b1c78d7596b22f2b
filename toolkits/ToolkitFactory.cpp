/*
 * Decides which factory makes the toolkit objects, and gives the base answer of null for each of
 * them. A lookup tries the calling thread's pointer first, then the process-wide pointer, and last
 * a factory that is always there, so it can hand out a reference without a null check by the
 * caller. Both pointers are borrowed: nothing here deletes a factory. ScopedToolkitFactory sets
 * the thread's pointer through SetThreadToolkitFactory and puts the old one back the same way.
 */
#include "toolkits/ToolkitFactory.h"

#include <atomic>

namespace {

// Starts null in each thread, so a new thread does not inherit the factory of the thread that
// started it.
thread_local ToolkitFactory* t_threadFactory = nullptr;
// Atomic because any thread may look it up; the default memory order also lets a thread that sees
// the pointer see the factory as it was built before the store.
std::atomic<ToolkitFactory*> g_systemFactory{nullptr};

}  // namespace

// These defaults are defined rather than pure, so a subclass overrides just what it offers. A
// forgotten override still compiles and shows up as null at run time.
std::unique_ptr<BrennixDns> ToolkitFactory::CreateBrennixDns() { return nullptr; }
std::unique_ptr<BrennixNtp> ToolkitFactory::CreateBrennixNtp() { return nullptr; }
std::unique_ptr<BrennixFtp> ToolkitFactory::CreateBrennixFtp() { return nullptr; }
std::unique_ptr<BrennixHttp> ToolkitFactory::CreateBrennixHttp() { return nullptr; }
std::unique_ptr<BrennixIcmp> ToolkitFactory::CreateBrennixIcmp() { return nullptr; }
std::unique_ptr<BrennixMsn> ToolkitFactory::CreateBrennixMsn() { return nullptr; }
std::unique_ptr<BrennixRadius> ToolkitFactory::CreateBrennixRadius() { return nullptr; }
std::unique_ptr<BrennixRsh> ToolkitFactory::CreateBrennixRsh() { return nullptr; }
std::unique_ptr<BrennixSnmpManager> ToolkitFactory::CreateBrennixSnmpManager() { return nullptr; }
std::unique_ptr<BrennixSnmpTrapManager> ToolkitFactory::CreateBrennixSnmpTrapManager() {
    return nullptr;
}
std::unique_ptr<BrennixTcp> ToolkitFactory::CreateBrennixTcp() { return nullptr; }
std::unique_ptr<BrennixTftp> ToolkitFactory::CreateBrennixTftp() { return nullptr; }
std::unique_ptr<BrennixUdp> ToolkitFactory::CreateBrennixUdp() { return nullptr; }
std::unique_ptr<BrennixTraceRoute> ToolkitFactory::CreateBrennixTraceRoute() { return nullptr; }
std::unique_ptr<BrennixSnmpTrap> ToolkitFactory::CreateBrennixSnmpTrap() { return nullptr; }
std::unique_ptr<BrennixSnmpObject> ToolkitFactory::CreateBrennixSnmpObject() { return nullptr; }
std::unique_ptr<BrennixSftp> ToolkitFactory::CreateBrennixSftp() { return nullptr; }
std::unique_ptr<BrennixSsh> ToolkitFactory::CreateBrennixSsh() { return nullptr; }

std::unique_ptr<SerrantComPort> ToolkitFactory::CreateSerrantComPort() { return nullptr; }

std::unique_ptr<QuorvelSmtp> ToolkitFactory::CreateQuorvelSmtp() { return nullptr; }
std::unique_ptr<QuorvelPop3> ToolkitFactory::CreateQuorvelPop3() { return nullptr; }
std::unique_ptr<QuorvelEMailMessage> ToolkitFactory::CreateQuorvelEMailMessage() { return nullptr; }
std::unique_ptr<QuorvelSmsMessage> ToolkitFactory::CreateQuorvelSmsMessage() { return nullptr; }
std::unique_ptr<QuorvelPagerMessage> ToolkitFactory::CreateQuorvelPagerMessage() { return nullptr; }
std::unique_ptr<QuorvelGsm> ToolkitFactory::CreateQuorvelGsm() { return nullptr; }
std::unique_ptr<QuorvelSmpp> ToolkitFactory::CreateQuorvelSmpp() { return nullptr; }
std::unique_ptr<QuorvelHttp> ToolkitFactory::CreateQuorvelHttp() { return nullptr; }
std::unique_ptr<QuorvelSnpp> ToolkitFactory::CreateQuorvelSnpp() { return nullptr; }

std::unique_ptr<HalcyraSmsApi> ToolkitFactory::CreateHalcyraSmsApi() { return nullptr; }

std::unique_ptr<VellomarVbScript> ToolkitFactory::CreateVellomarVbScript() { return nullptr; }
std::unique_ptr<VellomarCommand> ToolkitFactory::CreateVellomarCommand() { return nullptr; }

std::unique_ptr<KvPopup> ToolkitFactory::CreateKvPopup() { return nullptr; }

ToolkitFactory& SystemToolkitFactory() {
    static ToolkitFactory none;
    // Loaded once into a local, so the null test and the dereference use the same pointer even if
    // another thread stores in between.
    ToolkitFactory* installed = g_systemFactory.load();
    return installed != nullptr ? *installed : none;
}

void SetSystemToolkitFactory(ToolkitFactory* factory) { g_systemFactory.store(factory); }

void TlsToolkitFactory::SetTlsCaFile(std::string path) {
    std::lock_guard<std::mutex> guard(m_tlsMutex);
    m_tlsCaFile = std::move(path);
}

std::string TlsToolkitFactory::GetTlsCaFile() const {
    // The returned copy is made before the guard is released, so the caller's string is unaffected
    // by a later SetTlsCaFile.
    std::lock_guard<std::mutex> guard(m_tlsMutex);
    return m_tlsCaFile;
}

ToolkitFactory& CurrentToolkitFactory() {
    return t_threadFactory != nullptr ? *t_threadFactory : SystemToolkitFactory();
}

ToolkitFactory& CurrentToolkitFactory(ToolkitFactory& fallback) {
    if (t_threadFactory != nullptr) return *t_threadFactory;
    // Reads the pointer itself instead of calling SystemToolkitFactory, which would answer with
    // its empty factory and never let fallback be reached.
    ToolkitFactory* installed = g_systemFactory.load();
    return installed != nullptr ? *installed : fallback;
}

ToolkitFactory* SetThreadToolkitFactory(ToolkitFactory* factory) {
    ToolkitFactory* previous = t_threadFactory;
    t_threadFactory = factory;
    return previous;
}

// Scopes nest: with none installed, an outer scope for A saves null and an inner one for B saves
// A; their ends restore A, then null. A null factory hides the outer one for the length of the
// scope.
ScopedToolkitFactory::ScopedToolkitFactory(ToolkitFactory* factory)
    : m_previous(SetThreadToolkitFactory(factory)) {}

// Must run on the thread that built the scope, and in reverse order of building, since it writes
// the pointer of whichever thread it runs on.
ScopedToolkitFactory::~ScopedToolkitFactory() { SetThreadToolkitFactory(m_previous); }
