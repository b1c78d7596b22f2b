#include "toolkits/ToolkitFactory.h"

#include "toolkits/messaging/QvGsm.h"
#include "toolkits/messaging/QvSmpp.h"
#include "toolkits/messaging/QvSmsHttp.h"
#include "toolkits/messaging/QvSmsMessages.h"
#include "toolkits/messaging/QvSnpp.h"
#include "toolkits/network/DnsObject.h"
#include "toolkits/network/FtpObject.h"
#include "toolkits/network/HttpObject.h"
#include "toolkits/network/IcmpObject.h"
#include "toolkits/network/NetworkToolkit.h"
#include "toolkits/network/NtpObject.h"
#include "toolkits/network/RadiusObject.h"
#include "toolkits/network/RshObject.h"
#include "toolkits/network/SnmpManagerObject.h"
#include "toolkits/network/SnmpTrapObjects.h"
#include "toolkits/network/SshObjects.h"
#include "toolkits/network/TcpObject.h"
#include "toolkits/network/TraceRouteObject.h"
#include "toolkits/network/XmppMsn.h"
#include "toolkits/scripts/CommandObject.h"
#include "toolkits/scripts/VbScriptObject.h"
#include "toolkits/serial/ComPort.h"

namespace {

thread_local ToolkitFactory* t_threadFactory = nullptr;

}  // namespace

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

std::unique_ptr<BrennixIcmp> RealToolkitFactory::CreateBrennixIcmp() {
    return CreateBrennixIcmpObject();
}

std::unique_ptr<BrennixDns> RealToolkitFactory::CreateBrennixDns() {
    return CreateBrennixDnsObject();
}
std::unique_ptr<BrennixFtp> RealToolkitFactory::CreateBrennixFtp() {
    return CreateBrennixFtpObject();
}
std::unique_ptr<BrennixHttp> RealToolkitFactory::CreateBrennixHttp() {
    return CreateBrennixHttpObject(GetTlsCaFile());
}
std::unique_ptr<BrennixMsn> RealToolkitFactory::CreateBrennixMsn() {
    return CreateXmppMsn(GetTlsCaFile());
}
std::unique_ptr<BrennixNtp> RealToolkitFactory::CreateBrennixNtp() {
    return CreateBrennixNtpObject();
}
std::unique_ptr<BrennixRadius> RealToolkitFactory::CreateBrennixRadius() {
    return CreateBrennixRadiusObject();
}
std::unique_ptr<BrennixRsh> RealToolkitFactory::CreateBrennixRsh() {
    return CreateBrennixRshObject();
}
std::unique_ptr<BrennixSnmpManager> RealToolkitFactory::CreateBrennixSnmpManager() {
    return CreateBrennixSnmpManagerObject();
}
std::unique_ptr<BrennixTcp> RealToolkitFactory::CreateBrennixTcp() {
    return CreateBrennixTcpObject();
}
std::unique_ptr<BrennixTftp> RealToolkitFactory::CreateBrennixTftp() {
    return CreateBrennixTftpObject();
}
std::unique_ptr<BrennixUdp> RealToolkitFactory::CreateBrennixUdp() {
    return CreateUnsupportedBrennixUdp();
}
std::unique_ptr<BrennixTraceRoute> RealToolkitFactory::CreateBrennixTraceRoute() {
    return CreateBrennixTraceRouteObject();
}
std::unique_ptr<BrennixSnmpTrapManager> RealToolkitFactory::CreateBrennixSnmpTrapManager() {
    return CreateBrennixSnmpTrapManagerObject();
}
std::unique_ptr<BrennixSnmpTrap> RealToolkitFactory::CreateBrennixSnmpTrap() {
    return CreateBrennixSnmpTrapObject();
}
std::unique_ptr<BrennixSnmpObject> RealToolkitFactory::CreateBrennixSnmpObject() {
    return CreateBrennixSnmpObjectObject();
}
std::unique_ptr<KvPopup> RealToolkitFactory::CreateKvPopup() { return CreateKvPopupObject(); }

std::unique_ptr<VellomarVbScript> RealToolkitFactory::CreateVellomarVbScript() {
    return CreateVellomarVbScriptObject();
}

std::unique_ptr<QuorvelSmsMessage> RealToolkitFactory::CreateQuorvelSmsMessage() {
    return std::make_unique<QvSmsMessage>();
}
std::unique_ptr<QuorvelPagerMessage> RealToolkitFactory::CreateQuorvelPagerMessage() {
    return std::make_unique<QvPagerMessage>();
}
std::unique_ptr<QuorvelGsm> RealToolkitFactory::CreateQuorvelGsm() {
    return std::make_unique<QvGsm>(tw::platform::SystemClock());
}
std::unique_ptr<QuorvelHttp> RealToolkitFactory::CreateQuorvelHttp() {
    return std::make_unique<QvSmsHttp>(GetTlsCaFile());
}
std::unique_ptr<QuorvelSnpp> RealToolkitFactory::CreateQuorvelSnpp() {
    return std::make_unique<QvSnpp>();
}
std::unique_ptr<QuorvelSmpp> RealToolkitFactory::CreateQuorvelSmpp() {
    return std::make_unique<QvSmpp>();
}
std::unique_ptr<SerrantComPort> RealToolkitFactory::CreateSerrantComPort() {
    return CreateSerrantComPortObject(tw::platform::SystemClock());
}
std::unique_ptr<VellomarCommand> RealToolkitFactory::CreateVellomarCommand() {
    return CreateVellomarCommandObject();
}
std::unique_ptr<BrennixSsh> RealToolkitFactory::CreateBrennixSsh() {
    return CreateBrennixSshObject();
}
std::unique_ptr<BrennixSftp> RealToolkitFactory::CreateBrennixSftp() {
    return CreateBrennixSftpObject();
}

ToolkitFactory& SystemToolkitFactory() { return SystemRealToolkitFactory(); }

RealToolkitFactory& SystemRealToolkitFactory() {
    static RealToolkitFactory factory;
    return factory;
}

void RealToolkitFactory::SetTlsCaFile(std::string path) {
    std::lock_guard<std::mutex> guard(m_tlsMutex);
    m_tlsCaFile = std::move(path);
}

std::string RealToolkitFactory::GetTlsCaFile() const {
    std::lock_guard<std::mutex> guard(m_tlsMutex);
    return m_tlsCaFile;
}

ToolkitFactory& CurrentToolkitFactory() {
    return t_threadFactory != nullptr ? *t_threadFactory : SystemToolkitFactory();
}

ToolkitFactory* SetThreadToolkitFactory(ToolkitFactory* factory) {
    ToolkitFactory* previous = t_threadFactory;
    t_threadFactory = factory;
    return previous;
}

ScopedToolkitFactory::ScopedToolkitFactory(ToolkitFactory* factory)
    : m_previous(SetThreadToolkitFactory(factory)) {}

ScopedToolkitFactory::~ScopedToolkitFactory() { SetThreadToolkitFactory(m_previous); }
