// ToolkitFactory: creates the toolkit objects of toolkits/Toolkit.h. Every Create gives a new
// object owned by the caller, or null when this build cannot bind that object; the base class
// answers null for every object, and an implementation overrides the objects it offers.
// RealToolkitFactory is what the programs use. A thread may install its own factory (a fake in
// tests) for the code that runs on it; the factories themselves must be callable from any thread.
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

// The objects this build offers, each named with the code that implements it. The SMS
// server's API object (HalcyraSmsApi) is not among them: its loader reports that it cannot
// bind it.
class RealToolkitFactory final : public ToolkitFactory {
public:
    std::unique_ptr<BrennixIcmp> CreateBrennixIcmp() override;  // network/IcmpObject.cpp
    // The port, time, RADIUS and remote shell objects (network/TcpObject.cpp, NtpObject.cpp,
    // RadiusObject.cpp, RshObject.cpp).
    std::unique_ptr<BrennixTcp> CreateBrennixTcp() override;
    std::unique_ptr<BrennixNtp> CreateBrennixNtp() override;
    std::unique_ptr<BrennixRadius> CreateBrennixRadius() override;
    std::unique_ptr<BrennixRsh> CreateBrennixRsh() override;
    std::unique_ptr<BrennixHttp> CreateBrennixHttp() override;  // network/HttpObject.cpp
    std::unique_ptr<BrennixFtp> CreateBrennixFtp() override;    // network/FtpObject.cpp
    std::unique_ptr<BrennixTftp> CreateBrennixTftp() override;  // network/FtpObject.cpp
    std::unique_ptr<BrennixDns> CreateBrennixDns() override;    // network/DnsObject.cpp
    // SNMP GET (network/SnmpManagerObject.cpp) and trace route (network/TraceRouteObject.cpp)
    std::unique_ptr<BrennixSnmpManager> CreateBrennixSnmpManager() override;
    std::unique_ptr<BrennixTraceRoute> CreateBrennixTraceRoute() override;
    // Instant messages over XMPP (network/XmppMsn.cpp)
    std::unique_ptr<BrennixMsn> CreateBrennixMsn() override;
    // UDP: the common part of a network object only (toolkits/network/NetworkToolkit.h),
    // bound with the network group.
    std::unique_ptr<BrennixUdp> CreateBrennixUdp() override;
    // SNMP traps sent and the pop-up sender (toolkits/network/SnmpTrapObjects.cpp)
    std::unique_ptr<BrennixSnmpTrapManager> CreateBrennixSnmpTrapManager() override;
    std::unique_ptr<BrennixSnmpTrap> CreateBrennixSnmpTrap() override;
    std::unique_ptr<BrennixSnmpObject> CreateBrennixSnmpObject() override;
    std::unique_ptr<KvPopup> CreateKvPopup() override;
    // Messaging, mail (toolkits/messaging/MessagingMailObjects.cpp)
    std::unique_ptr<QuorvelEMailMessage> CreateQuorvelEMailMessage() override;
    std::unique_ptr<QuorvelSmtp> CreateQuorvelSmtp() override;
    std::unique_ptr<QuorvelPop3> CreateQuorvelPop3() override;
    // Messaging, SMS and pager (toolkits/messaging/QvSmsMessages.cpp, QvGsm.cpp, QvSmsHttp.cpp,
    // QvSnpp.cpp, QvSmpp.cpp)
    std::unique_ptr<QuorvelSmsMessage> CreateQuorvelSmsMessage() override;
    std::unique_ptr<QuorvelPagerMessage> CreateQuorvelPagerMessage() override;
    std::unique_ptr<QuorvelGsm> CreateQuorvelGsm() override;
    std::unique_ptr<QuorvelHttp> CreateQuorvelHttp() override;
    std::unique_ptr<QuorvelSnpp> CreateQuorvelSnpp() override;
    std::unique_ptr<QuorvelSmpp> CreateQuorvelSmpp() override;
    // The serial port (toolkits/serial/ComPort.cpp)
    std::unique_ptr<SerrantComPort> CreateSerrantComPort() override;
    // Scripts: remote and local command lines (toolkits/scripts/CommandObject.cpp)
    std::unique_ptr<VellomarCommand> CreateVellomarCommand() override;
    // Scripts run by their own interpreter (toolkits/scripts/VbScriptObject.cpp)
    std::unique_ptr<VellomarVbScript> CreateVellomarVbScript() override;
    // SSH and SFTP (toolkits/network/SshObjects.cpp)
    std::unique_ptr<BrennixSsh> CreateBrennixSsh() override;
    std::unique_ptr<BrennixSftp> CreateBrennixSftp() override;

    // The CA file that the TLS clients it creates trust besides the system's store ("" none);
    // set by the program once its settings are read, read by every Create.
    void SetTlsCaFile(std::string path);
    std::string GetTlsCaFile() const;

private:
    mutable std::mutex m_tlsMutex;  // guards m_tlsCaFile
    std::string m_tlsCaFile;
};

// The process-wide real factory.
ToolkitFactory& SystemToolkitFactory();
RealToolkitFactory& SystemRealToolkitFactory();

// The factory installed for the calling thread, else the process-wide real one.
ToolkitFactory& CurrentToolkitFactory();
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
