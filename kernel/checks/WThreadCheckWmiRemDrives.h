// CWThreadCheckWmiRemDrives: the check thread of kind 15. For every computer of a list, or of a
// directory domain, the removable drives the probe library finds, each allowed or not by the
// check's list; computers that do not answer count as offline. Everything but construction
// runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/KvcListString.h"
#include "foundation/KvcString.h"
#include "kernel/checks/ServerList.h"
#include "kernel/checks/WThreadCheckWmiBase.h"

// Source name of the error record of an exception during one computer's steps.
inline constexpr const char* kCheckRemDrivesSourceName = "ThreadCheckWmiRemDrives";
inline constexpr uint32_t kCheckRemDrivesPingMs = 5000;

class CWThreadCheckWmiRemDrives : public CWThreadCheckWmiBase {
public:
    CWThreadCheckWmiRemDrives(int32_t index, const char* name);
    ~CWThreadCheckWmiRemDrives() override;

    // The echo of the thread's ping object: 0 answered, else its error; -1 without the object.
    int32_t Ping(const char* computer, uint32_t timeoutMs);
    // 1 when an item "computer;;drive" of the list names them (trimmed, without letter case).
    static int IsAllowed(CKvcListString& allowed, const char* computer, const char* drive);

protected:
    void DoCheck(CTwNode& node) override;

private:
    void CheckComputers(CTwNode& node, CServerList& computers);
};

// The kernel's factory of the kind.
std::unique_ptr<CWThread> CreateCWThreadCheckWmiRemDrives(int index, const char* name);
