// CWThreadCheckSsh: the check thread of the SSH script check (type 43, through the Tunnelkit
// runner) and the SFTP check (type 310, through the Ferrykit runner), kind 7. It starts the
// runner of its thread index from its own engine's Program folder, waits for that process,
// and turns the files the runner left into the check's result. Everything but construction
// runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/checks/SshCheckSettings.h"
#include "kernel/checks/WThreadCheck.h"

inline constexpr const char* kSshSourceName = "ThreadCheckSsh";
// The runners, one copy per thread index: the name and the index as "%02d".
inline constexpr const char* kSshRunnerName = "Tunnelkit";
inline constexpr const char* kSftpRunnerName = "Ferrykit";
// The files of a run in the temporary folder, each with the thread index.
inline constexpr const char* kSshResultFileFormat = "stdres%02d.txt";
inline constexpr const char* kSshStdOutFileFormat = "stdout%02d.txt";
inline constexpr const char* kSshStdErrFileFormat = "stderr%02d.txt";
inline constexpr const char* kSftpResultFileFormat = "stftpres%02d.txt";
inline constexpr const char* kSftpLocalFileWithoutName = "localfile";
inline constexpr uint32_t kSshDefaultWaitMs = 30000;
inline constexpr uint32_t kSshPollMs = 200;
inline constexpr uint32_t kSftpPollMs = 50;

class CWThreadCheckSsh : public CWThreadCheck {
public:
    CWThreadCheckSsh(int32_t index, const char* name);
    ~CWThreadCheckSsh() override;

protected:
    int OnStart() override { return OnStartOnce(); }
    int OnStop() override { return OnStopOnce(); }
    void DoCheck(CTwNode& node) override;
    void CheckSshScript(CTwNode& node);
    void CheckSftp(CTwNode& node);

private:
    struct Run;
    // The common start and end of both types around the type's own judgement; false when
    // the result is written already (key file missing, runner not started, timed out, a
    // failure in the result file).
    bool RunRunner(CTwNode& node, const SshLogOnSettings& logOn, Run& run);
};

std::unique_ptr<CWThread> CreateCWThreadCheckSsh(int index, const char* name);
