// CWThreadCheckIpSocket: the check thread of the checks that talk to a network service (kind
// 6): the TCP port check (types 30, 38, 39, 44), the remote shell script (35), the NTP time
// query (40), the RADIUS log-on (300), and the SNMP GET (37), DNS (36) and trace route (11)
// queries, each through the thread's own network toolkit object. Everything but construction
// runs on the check thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kernel/checks/IpSocketCheckSettings.h"
#include "kernel/checks/WThreadCheck.h"
#include "toolkits/Toolkit.h"

// Source name of the assertions and error records of the socket checks.
inline constexpr const char* kCheckSocketSourceName = "ThreadCheckSocket";

// The TCP check's pauses before sending and before reading, and the most of a response it
// keeps (its read time-outs: kernel/checks/IpSocketCheckSettings.h).
inline constexpr uint32_t kCheckTcpSendPauseMs = 1000;
inline constexpr uint32_t kCheckTcpReadPauseMs = 500;
inline constexpr size_t kCheckTcpMaxResponse = 1024 * 1024;
// The response in the explanation is cut to this many characters.
inline constexpr int kCheckTcpShownResponse = 150;

class CWThreadCheckIpSocket : public CWThreadCheck {
public:
    CWThreadCheckIpSocket(int32_t index, const char* name);
    ~CWThreadCheckIpSocket() override;

protected:
    int OnStart() override { return OnStartOnce(); }
    int OnStop() override { return OnStopOnce(); }
    void DoCheck(CTwNode& node) override;

    // Each writes the result into the node (kernel/checks/WThreadCheckIpSocket.cpp).
    void CheckTcp(CTwNode& node);
    void CheckRsh(CTwNode& node);
    void CheckNtp(CTwNode& node);
    void CheckRadius(CTwNode& node);
    // The queries (kernel/checks/WThreadCheckIpSocketQueries.cpp).
    void CheckSnmpGet(CTwNode& node);
    void CheckDns(CTwNode& node);
    void CheckTraceRoute(CTwNode& node);

private:
    // The TCP check's reading: what arrives until the time-out, the peer's close, a silence
    // after data, the expected text or the size limit, whichever comes first.
    CKvcString ReadTcpResponse(BrennixTcp& tcp, const CKvcString& expected, uint32_t timeoutMs);
};

// The kernel's factory of the kind: a new thread with its index within the kind and its name.
std::unique_ptr<CWThread> CreateCWThreadCheckIpSocket(int index, const char* name);
