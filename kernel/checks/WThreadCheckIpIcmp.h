// CWThreadCheckIpIcmp: the check thread of the ICMP ping check (kind 5, type 10). Pings the
// node's host through the thread's BrennixIcmp object, retrying a failed attempt one second
// apart, and reports success with the reply time or an error with the reason. Everything but
// construction runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/checks/WThreadCheck.h"
#include "toolkits/Toolkit.h"

// Source name of the error record of an exception out of the ping.
inline constexpr const char* kCheckIcmpSourceName = "ThreadCheckIcmp";
// Each attempt waits this long for its reply.
inline constexpr int32_t kCheckIcmpTimeoutMs = 8000;
// The pause before each retry.
inline constexpr uint32_t kCheckIcmpRetryPauseMs = 1000;

class CWThreadCheckIpIcmp : public CWThreadCheck {
public:
    CWThreadCheckIpIcmp(int32_t index, const char* name);
    ~CWThreadCheckIpIcmp() override;

protected:
    int OnStart() override { return OnStartOnce(); }
    int OnStop() override { return OnStopOnce(); }
    void DoCheck(CTwNode& node) override;
    // Without a ping object the check is uncertain with the loader's (empty) text.
    bool PrepareCheck(CTwNode& node) override;
    // The ping with its retries; writes the result into the node.
    void CheckIcmp(CTwNode& node);

private:
    // One attempt; true when it calls for another.
    bool PingOnce(BrennixIcmp& icmp, CTwNode& node);
};

// The kernel's factory of the kind: a new thread with its index within the kind and its name.
std::unique_ptr<CWThread> CreateCWThreadCheckIpIcmp(int index, const char* name);
