// CWThreadCheckRCmd: the check thread of the remote command check (kind 8, type 280). It runs
// the node's command line on its host through the Relaykit runner, waits for the runner it
// started, and judges the command's printed output by the script result rule. Everything but
// construction runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/checks/WThreadCheck.h"

inline constexpr const char* kRCmdSourceName = "ThreadCheckRCmd";
// The runner, in the engine's Program folder, and the files of its run in the temporary folder.
inline constexpr const char* kRCmdRunnerName = "Relaykit";
inline constexpr const char* kRCmdResultFile = "rcmdres.txt";
inline constexpr const char* kRCmdStdOutFile = "rcmdout.txt";
inline constexpr const char* kRCmdStdErrFile = "rcmderr.txt";
// The wait for a time-out text below 1.
inline constexpr uint32_t kRCmdDefaultWaitMs = 30000;
inline constexpr uint32_t kRCmdPollMs = 200;

class CWThreadCheckRCmd : public CWThreadCheck {
public:
    CWThreadCheckRCmd(int32_t index, const char* name);
    ~CWThreadCheckRCmd() override;

protected:
    int OnStart() override { return OnStartOnce(); }
    int OnStop() override { return OnStopOnce(); }
    void DoCheck(CTwNode& node) override;
    // Runs type 280 on the node and writes its result.
    void CheckRemoteCommand(CTwNode& node);
    // The account and plain password stored for the computer, when useCredentials is set and
    // the stored account has a usable form; else both empty. False (refused holds the stored
    // name) when an account is stored but not as "computer\user" or "user@computer".
    bool GetCredentials(int32_t useCredentials, const char* computer, CKvcString& user,
                        CKvcString& password, CKvcString& refused) const;
};

std::unique_ptr<CWThread> CreateCWThreadCheckRCmd(int index, const char* name);
