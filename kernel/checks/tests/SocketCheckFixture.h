// Test support for the socket check thread: a toolkit factory whose port, remote shell, time,
// RADIUS, SNMP GET, DNS and trace route objects are the real ones (or what the test puts in
// their place) and every other object a fake, a thread of the kind, and a fixture that runs one
// node through it.
#pragma once

#include <functional>
#include <memory>

#include "kernel/checks/WThreadCheckIpSocket.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "toolkits/network/DnsObject.h"
#include "toolkits/network/NtpObject.h"
#include "toolkits/network/RadiusObject.h"
#include "toolkits/network/RshObject.h"
#include "toolkits/network/SnmpManagerObject.h"
#include "toolkits/network/TcpObject.h"
#include "toolkits/network/TraceRouteObject.h"
#include "toolkits/tests/FakeToolkitFactory.h"

namespace checktest {

class SocketFactory : public FakeToolkitFactory {
public:
    // Empty: the real object.
    std::function<std::unique_ptr<BrennixTcp>()> tcp;
    std::function<std::unique_ptr<BrennixSnmpManager>()> snmpManager;

    std::unique_ptr<BrennixTcp> CreateBrennixTcp() override {
        return tcp ? tcp() : CreateBrennixTcpObject();
    }
    std::unique_ptr<BrennixNtp> CreateBrennixNtp() override { return CreateBrennixNtpObject(); }
    std::unique_ptr<BrennixRadius> CreateBrennixRadius() override {
        return CreateBrennixRadiusObject();
    }
    std::unique_ptr<BrennixRsh> CreateBrennixRsh() override { return CreateBrennixRshObject(); }
    std::unique_ptr<BrennixSnmpManager> CreateBrennixSnmpManager() override {
        return snmpManager ? snmpManager() : CreateBrennixSnmpManagerObject();
    }
    std::unique_ptr<BrennixDns> CreateBrennixDns() override { return CreateBrennixDnsObject(); }
    std::unique_ptr<BrennixTraceRoute> CreateBrennixTraceRoute() override {
        return CreateBrennixTraceRouteObject();
    }
};

class SocketThread : public CWThreadCheckIpSocket {
public:
    SocketThread() : CWThreadCheckIpSocket(0, "CWThreadCheckIpSocket000") {}
    ~SocketThread() override { Stop(kLongWaitMs); }
    using CWThreadCheckIpSocket::DoCheck;
    using CWThreadCheckIpSocket::SetState;
};

class SocketCheckTest : public CheckThreadTest {
protected:
    void SetUp() override {
        CheckThreadTest::SetUp();
        m_thread.SetToolkitFactory(&m_factory);
    }

    // Starts the thread on first use (with checkClock, else the virtual clock) and hands it the
    // node; the answered copy, null when none came.
    std::unique_ptr<CTwNode> Run(const CTwNode& node, tw::platform::Clock* checkClock = nullptr) {
        if (!m_started) {
            StartThread(m_thread, true, checkClock);
            m_started = true;
        }
        return HandOff(m_thread, node);
    }

    SocketFactory m_factory;
    SocketThread m_thread;
    bool m_started = false;
};

}  // namespace checktest
