// CRelaykit: the client of the Relaykit runner, which runs one command line on this or another
// computer through the script toolkit's command object and leaves the result code, the
// command's standard output and its standard error in three files for the kernel. One object
// per process, used by its single thread.
#pragma once

#include <memory>
#include <string>

#include "foundation/KvcBase.h"
#include "toolkits/Toolkit.h"
#include "toolkits/ToolkitFactory.h"

// What a time-out field of 0, empty or not a number stands for.
inline constexpr long kRelaykitDefaultTimeoutMs = 5000;
// The fields of its init text, and the answer to a command line it does not take.
inline constexpr size_t kRelaykitFieldCount = 9;
inline constexpr const char kRelaykitUsage[] =
    "Usage: Relaykit [INITTEXT]\n"
    "INITTEXT, on standard input or as the one argument: 9 fields joined by \"||\" (host, user,\n"
    "password, command, time-out in ms, result file, standard output file, standard error file,\n"
    "log file)\n";

// The runner's own toolkit objects (the command object alone), which it takes when neither its
// thread nor the program installed a factory.
ToolkitFactory& RelaykitToolkits();

class CRelaykit : public CKvcBase {
public:
    // The command object comes from the factory; null leaves the runner without one.
    explicit CRelaykit(ToolkitFactory& factory = CurrentToolkitFactory(RelaykitToolkits()));
    ~CRelaykit() override;

    // The init text's nine fields: host, user, password, command, time-out, result file,
    // standard output file, standard error file, log file.
    void Initialize(const std::string& initText);
    void Run();

    const std::string& GetHost() const { return m_host; }
    const std::string& GetUser() const { return m_user; }
    const std::string& GetCommand() const { return m_command; }
    long GetTimeoutMs() const;
    const std::string& GetResultFile() const { return m_resultFile; }

private:
    std::unique_ptr<VellomarCommand> m_pCommand;
    std::string m_host;
    std::string m_user;
    std::string m_password;
    std::string m_command;
    std::string m_timeout;
    std::string m_resultFile;
    std::string m_stdOutFile;
    std::string m_stdErrFile;
    std::string m_logFile;
};
