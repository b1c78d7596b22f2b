// ToolkitFactory: creates the toolkit objects of toolkits/Toolkit.h. Every Create gives a new
// object owned by the caller, or null when this build cannot bind that object; the base class
// answers null for every object, and an implementation overrides the objects it offers. Each
// toolkit group is a library of its own; a program's factory names the objects of the groups it
// links and is installed as the process-wide one (toolkits/all/RealToolkitFactory.h has every
// group's). A thread may install its own factory (a fake in tests) for the code that runs on
// it; the factories themselves must be callable from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "toolkits/Toolkit.h"

class ToolkitFactory {
public:
    virtual ~ToolkitFactory() = default;

    // Brennix (network)
    virtual std::unique_ptr<BrennixDns> CreateBrennixDns();
    virtual std::unique_ptr<BrennixNtp> CreateBrennixNtp();
    virtual std::unique_ptr<BrennixFtp> CreateBrennixFtp();
    virtual std::unique_ptr<BrennixHttp> CreateBrennixHttp();
    virtual std::unique_ptr<BrennixIcmp> CreateBrennixIcmp();
    virtual std::unique_ptr<BrennixMsn> CreateBrennixMsn();
    virtual std::unique_ptr<BrennixRadius> CreateBrennixRadius();
    virtual std::unique_ptr<BrennixRsh> CreateBrennixRsh();
    virtual std::unique_ptr<BrennixSnmpManager> CreateBrennixSnmpManager();
    virtual std::unique_ptr<BrennixSnmpTrapManager> CreateBrennixSnmpTrapManager();
    virtual std::unique_ptr<BrennixTcp> CreateBrennixTcp();
    virtual std::unique_ptr<BrennixTftp> CreateBrennixTftp();
    virtual std::unique_ptr<BrennixUdp> CreateBrennixUdp();
    virtual std::unique_ptr<BrennixTraceRoute> CreateBrennixTraceRoute();
    virtual std::unique_ptr<BrennixSnmpTrap> CreateBrennixSnmpTrap();
    virtual std::unique_ptr<BrennixSnmpObject> CreateBrennixSnmpObject();
    virtual std::unique_ptr<BrennixSftp> CreateBrennixSftp();
    virtual std::unique_ptr<BrennixSsh> CreateBrennixSsh();

    // Serrant (serial port)
    virtual std::unique_ptr<SerrantComPort> CreateSerrantComPort();

    // Quorvel (messaging)
    virtual std::unique_ptr<QuorvelSmtp> CreateQuorvelSmtp();
    virtual std::unique_ptr<QuorvelPop3> CreateQuorvelPop3();
    virtual std::unique_ptr<QuorvelEMailMessage> CreateQuorvelEMailMessage();
    virtual std::unique_ptr<QuorvelSmsMessage> CreateQuorvelSmsMessage();
    virtual std::unique_ptr<QuorvelPagerMessage> CreateQuorvelPagerMessage();
    virtual std::unique_ptr<QuorvelGsm> CreateQuorvelGsm();
    virtual std::unique_ptr<QuorvelSmpp> CreateQuorvelSmpp();
    virtual std::unique_ptr<QuorvelHttp> CreateQuorvelHttp();
    virtual std::unique_ptr<QuorvelSnpp> CreateQuorvelSnpp();

    // Halcyra (SMS server)
    virtual std::unique_ptr<HalcyraSmsApi> CreateHalcyraSmsApi();

    // Vellomar (scripts)
    virtual std::unique_ptr<VellomarVbScript> CreateVellomarVbScript();
    virtual std::unique_ptr<VellomarCommand> CreateVellomarCommand();

    // KVPOPUP
    virtual std::unique_ptr<KvPopup> CreateKvPopup();
};

// A factory whose TLS clients trust a CA file besides the system's store.
class TlsToolkitFactory : public ToolkitFactory {
public:
    // The CA file that the TLS clients it creates trust ("" none); set by the program once its
    // settings are read, read by every Create.
    void SetTlsCaFile(std::string path);
    std::string GetTlsCaFile() const;

private:
    mutable std::mutex m_tlsMutex;  // guards m_tlsCaFile
    std::string m_tlsCaFile;
};

// The process-wide factory: the one the program installed, else one that binds no object.
ToolkitFactory& SystemToolkitFactory();
// Installs the process-wide factory (null: none); the program does so before its threads start,
// and the factory lives until the process ends.
void SetSystemToolkitFactory(ToolkitFactory* factory);

// The factory installed for the calling thread, else the process-wide one.
ToolkitFactory& CurrentToolkitFactory();
// The factory installed for the calling thread, else the one the program installed, else
// fallback (the objects of the caller's own group, for programs that install none).
ToolkitFactory& CurrentToolkitFactory(ToolkitFactory& fallback);
// Installs factory for the calling thread (null: none) and gives the one installed before.
ToolkitFactory* SetThreadToolkitFactory(ToolkitFactory* factory);

// Installs a factory for the calling thread while it lives and restores the previous one at
// its end. The factory is borrowed and must outlive the scope.
class ScopedToolkitFactory {
public:
    explicit ScopedToolkitFactory(ToolkitFactory* factory);
    ~ScopedToolkitFactory();
    ScopedToolkitFactory(const ScopedToolkitFactory&) = delete;
    ScopedToolkitFactory& operator=(const ScopedToolkitFactory&) = delete;

private:
    ToolkitFactory* m_previous;
};
