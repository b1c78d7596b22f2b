// CWThreadMQMsn: the instant-messenger queue thread. Each timer round it takes the "MSN"
// request files of the queue folder, sends the alert text to every recipient through the
// thread's network messenger object (loaded on first need) and answers each request with a
// response file that the dispatcher turns into a system message. Runs on its own thread; the
// handler is also called by tests on the thread that began it.
#pragma once

#include <memory>
#include <vector>

#include "kernel/queues/WThreadMQBase.h"

inline constexpr const char* kMQMsnPrefix = "MSN";

class CWThreadMQMsn : public CWThreadMQBase {
public:
    CWThreadMQMsn();
    ~CWThreadMQMsn() override;

    // One request file of the prefix, by its full path.
    void HandleMsnRequest(const CKvcString& path);

protected:
    int OnTimer(int value) override;

private:
    std::vector<RequestPrefix> m_prefixes;
};

// The kernel's factory of the queue slot.
std::unique_ptr<CWThread> CreateCWThreadMQMsn(int bRestart);
