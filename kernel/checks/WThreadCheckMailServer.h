// CWThreadCheckMailServer: the check thread of kind 16. The SMTP check (type 32) logs on to a
// server, with authentication when asked, and optionally looks for a text in its last reply;
// the POP3 check (type 31) logs on to a mailbox and counts its messages. Both use the thread's
// messaging objects and trust the system's certificates plus the engine's CA file. One reply
// time-out of those objects bounds a check's whole session, its second log-on included, and a
// stop ends it within a fraction of a second, leaving no result. Everything but construction
// runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/checks/WThreadCheck.h"

inline constexpr const char* kCheckMailServerSourceName = "ThreadCheckMailServer";
// The longest server reply shown in an explanation, its cut end included.
inline constexpr int kCheckMailResponseShown = 60;

class CWThreadCheckMailServer : public CWThreadCheck {
public:
    CWThreadCheckMailServer(int32_t index, const char* name);
    ~CWThreadCheckMailServer() override;

protected:
    int OnStart() override { return OnStartOnce(); }
    int OnStop() override { return OnStopOnce(); }
    void DoCheck(CTwNode& node) override;
    void CheckSmtp(CTwNode& node);
    void CheckPop3(CTwNode& node);
};

// The kernel's factory of kind 16.
std::unique_ptr<CWThread> CreateCWThreadCheckMailServer(int index, const char* name);
