/*
 * Binds the factory's virtual creators to the functions of the toolkit groups that build the real
 * objects. Each override forwards to one such function and passes ownership of the result straight
 * to the caller, so no created object is kept here. Most need no input; the HTTP and instant
 * message objects get the CA file path, and the serial port gets a clock. Creators not overridden
 * here keep the behaviour of the base classes.
 */
#include "toolkits/all/RealToolkitFactory.h"

#include "platform/clock/Clock.h"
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
    // The path is read at each creation, so a SetTlsCaFile call made later reaches the objects
    // created after it; this one was handed the earlier path. Set the path before creating TLS
    // clients.
    return CreateBrennixHttpObject(GetTlsCaFile());
}
std::unique_ptr<BrennixMsn> RealToolkitFactory::CreateBrennixMsn() {
    // Takes the CA file as CreateBrennixHttp does, and the same order of calls applies.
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
    // Overridden so that the answer comes from the network group and not from the null default of
    // the base class.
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
    // The doubled word is intended: the type's name already ends in Object, and the group's
    // creator functions add their own suffix.
    return CreateBrennixSnmpObjectObject();
}
std::unique_ptr<KvPopup> RealToolkitFactory::CreateKvPopup() { return CreateKvPopupObject(); }

std::unique_ptr<VellomarVbScript> RealToolkitFactory::CreateVellomarVbScript() {
    return CreateVellomarVbScriptObject();
}

std::unique_ptr<SerrantComPort> RealToolkitFactory::CreateSerrantComPort() {
    // The clock is handed in from outside, so the port object does not have to pick its own source
    // of time.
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

RealToolkitFactory& SystemRealToolkitFactory() {
    // Built on the first call, which C++ makes safe when threads race for it. Every caller shares
    // this instance and therefore its CA file setting. Calling this does not install it; that
    // takes SetSystemToolkitFactory.
    static RealToolkitFactory factory;
    return factory;
}
