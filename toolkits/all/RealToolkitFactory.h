// RealToolkitFactory: the real objects of every toolkit group (network, messaging, serial port,
// scripts and the pop-up sender), for the programs that use them all (the kernel) and for
// tests. The SMS server's API object (HalcyraSmsApi) belongs to no group and stays null, so its
// loader reports that it cannot bind it. SystemRealToolkitFactory() is the process-wide one,
// which such a program installs as its system factory before its threads start.
#pragma once

#include <memory>

#include "toolkits/messaging/MessagingToolkitFactory.h"

class RealToolkitFactory final : public MessagingToolkitFactory {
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
    // The serial port (toolkits/serial/ComPort.cpp)
    std::unique_ptr<SerrantComPort> CreateSerrantComPort() override;
    // Scripts: remote and local command lines (toolkits/scripts/CommandObject.cpp)
    std::unique_ptr<VellomarCommand> CreateVellomarCommand() override;
    // Scripts run by their own interpreter (toolkits/scripts/VbScriptObject.cpp)
    std::unique_ptr<VellomarVbScript> CreateVellomarVbScript() override;
    // SSH and SFTP (toolkits/network/SshObjects.cpp)
    std::unique_ptr<BrennixSsh> CreateBrennixSsh() override;
    std::unique_ptr<BrennixSftp> CreateBrennixSftp() override;
};

// The process-wide real factory.
RealToolkitFactory& SystemRealToolkitFactory();
