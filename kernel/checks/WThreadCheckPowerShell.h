// CWThreadCheckPowerShell: the check thread of the PowerShell check (kind 2, type 290). It finds
// the program that runs the scripts (a PowerShell found on this computer, else the configured
// PowerShellCmd, which may name any interpreter, else the script's own "#!" line), runs
// "program script parameters..." with every word quoted through the thread's command object,
// and judges the printed output by the script result rule. Everything but construction and
// the setter (before Start) runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/checks/WThreadCheck.h"

inline constexpr const char* kPowerShellSourceName = "ThreadCheckPowerShell";
inline constexpr int32_t kPowerShellErrNotStarted = 29245;
inline constexpr const char* kPowerShellTextMissing =
    "Windows PowerShell missing on the monitoring system [%s]. Download PowerShell from the "
    "Microsoft Download Center and install.";
// The catalogue's codes of a script file that is not there, and of one that cannot be read.
inline constexpr int32_t kPowerShellErrScriptNotFound = 29203;
inline constexpr int32_t kPowerShellErrScriptUnreadable = 29131;
// No PowerShellCmd, and the script names no interpreter (script path).
inline constexpr const char* kPowerShellTextNoInterpreter =
    "Script [%s] names no interpreter in a \"#!\" line, and PowerShellCmd names no program";
// The interpreter of the script's "#!" line is not on this computer (interpreter, script).
inline constexpr const char* kPowerShellTextInterpreterMissing =
    "Interpreter [%s] of script [%s] not found";

class CWThreadCheckPowerShell : public CWThreadCheck {
public:
    CWThreadCheckPowerShell(int32_t index, const char* name);
    ~CWThreadCheckPowerShell() override;

    // The PowerShell programs looked for before the configured one, in order: a name is
    // searched on PATH. Default: "pwsh", then "/opt/microsoft/powershell/7/pwsh".
    void SetCandidatePrograms(std::vector<std::string> candidates) {
        m_candidates = std::move(candidates);
    }

    // Text9 to Text14 up to the first empty one, each with "<TARROWROOT>" replaced by root and
    // trimmed.
    static void BuildParameterList(const CTwNode& node, const char* root,
                                   std::vector<std::string>& out);

protected:
    int OnStart() override { return OnStartOnce(); }
    int OnStop() override { return OnStopOnce(); }
    void DoCheck(CTwNode& node) override;
    // Asserts the command object, then PreparePowerShell, for every type.
    bool PrepareCheck(CTwNode& node) override;
    // Finds the program once, and again only when its file is gone; stores it in the advanced
    // settings when it differs from what they hold.
    void PreparePowerShell();
    void CheckPowerShell(CTwNode& node);

private:
    std::vector<std::string> m_candidates;
    CKvcString m_powerShellPath;
};

std::unique_ptr<CWThread> CreateCWThreadCheckPowerShell(int index, const char* name);
