/*
 * Runs a script file on the local machine and derives a check state from what it prints.
 * PrepareCheck settles m_powerShellPath, and CheckPowerShell uses that program or, when the path
 * is empty, the interpreter named in the script's first line. The program, its argument, the
 * script and the parameters are quoted into one command line for m_pCommand. Script and program
 * are checked beforehand so that each obstacle gets its own message; the output is judged by
 * ApplyScriptResultRule only after a run without error.
 */
#include "kernel/checks/WThreadCheckPowerShell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "config/TwSettings.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcPath.h"
#include "kernel/checks/CheckOptions.h"
#include "kernel/checks/RunnerResult.h"
#include "platform/spawn/Spawn.h"
#include "platform/ssh/SshText.h"

namespace spawn = tw::platform::spawn;

namespace {

// The program that an interpreter line of "env" starts: the first word of its argument that is
// neither an option nor a variable setting; "" when the line runs no env or names none.
std::string ProgramStartedByEnv(const std::vector<std::string>& line) {
    if (line.size() < 2) return {};
    const std::string& first = line[0];
    // With no slash rfind gives npos, and npos + 1 is 0, so a bare "env" is recognised just like
    // "/usr/bin/env".
    if (first.substr(first.rfind('/') + 1) != "env") return {};
    std::istringstream words(line[1]);
    std::string word;
    while (words >> word) {
        // For "-S LANG=C python3 -u" the option and the setting are skipped and "python3" is
        // returned.
        if (word[0] != '-' && word.find('=') == std::string::npos) return word;
    }
    return {};
}

}  // namespace

std::unique_ptr<CWThread> CreateCWThreadCheckPowerShell(int index, const char* name) {
    return std::make_unique<CWThreadCheckPowerShell>(index, name);
}

// The candidates are tried in this order: the name on the PATH first, then the fixed installation
// path.
CWThreadCheckPowerShell::CWThreadCheckPowerShell(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::PowerShell), index, name),
      m_candidates({"pwsh", "/opt/microsoft/powershell/7/pwsh"}) {}

CWThreadCheckPowerShell::~CWThreadCheckPowerShell() = default;

void CWThreadCheckPowerShell::DoCheck(CTwNode& node) {
    static constexpr CheckTableRow<CWThreadCheckPowerShell> kRows[] = {
        {TW_CHECK_POWERSHELL, &CWThreadCheckPowerShell::CheckPowerShell},
    };
    static constexpr CheckTable<CWThreadCheckPowerShell> kTable = {
        kPowerShellSourceName, kCheckStateUncertain, {ToolkitGroup::Script}, kRows};
    RunCheckTable(node, kTable);
}

bool CWThreadCheckPowerShell::PrepareCheck(CTwNode& node) {
    static_cast<void>(node);
    Assert(m_pCommand != nullptr, kPowerShellSourceName, __LINE__);
    // The check goes ahead even when no program is found, since the script's own interpreter line
    // may still serve.
    PreparePowerShell();
    return true;
}

void CWThreadCheckPowerShell::PreparePowerShell() {
    // The known path is looked up again each time, so a program that was removed or moved leads to
    // a new search instead of a stale path.
    if (!m_powerShellPath.IsEmpty() && !spawn::FindProgram(m_powerShellPath.str()).empty()) {
        return;
    }
    CTwCfg* cfg = GetCfg();
    CTwAdvancedSettings settings;
    if (cfg == nullptr || cfg->GetAdvancedSettings(settings) != 0) return;
    m_powerShellPath = settings.PowerShellCmd;
    for (const std::string& candidate : m_candidates) {
        const std::string found = spawn::FindProgram(candidate);
        if (!found.empty()) {
            m_powerShellPath = found.c_str();
            break;
        }
    }
    m_powerShellPath.Trim();
    // Left empty on purpose: that is what makes CheckPowerShell turn to the interpreter line.
    if (m_powerShellPath.IsEmpty()) return;
    // A bare name becomes the program PATH finds, so the next check finds it at once.
    const std::string resolved = spawn::FindProgram(m_powerShellPath.str());
    // A name that cannot be found is kept as it is, so CheckPowerShell reports the missing program
    // and does not fall back to the interpreter line.
    if (!resolved.empty()) m_powerShellPath = resolved.c_str();
    // The settings are written back only when the path differs from the one just read.
    if (settings.PowerShellCmd == m_powerShellPath) return;
    Trace(1, "PowerShell program: [%s]\n", m_powerShellPath.c_str());
    settings.PowerShellCmd = m_powerShellPath;
    cfg->SaveAdvancedSettings(settings);
}

void CWThreadCheckPowerShell::BuildParameterList(const CTwNode& node, const char* root,
                                                 std::vector<std::string>& out) {
    out.clear();
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    for (const CKvcString* text : {&function.Text9, &function.Text10, &function.Text11,
                                   &function.Text12, &function.Text13, &function.Text14}) {
        // The first empty text ends the list: "a", "", "c" yields just "a". Trimming comes after
        // this test, so a text of blanks alone does not end the list but becomes an empty
        // parameter that keeps its position.
        if (text->IsEmpty()) break;
        CKvcString item(*text);
        item.Replace("<TARROWROOT>", root != nullptr ? root : "", 0);
        item.Trim();
        out.push_back(item.str());
    }
}

void CWThreadCheckPowerShell::CheckPowerShell(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CKvcString root;
    if (GetCfg() != nullptr) GetCfg()->GetRootFolder(root);
    CKvcString script;
    KvcToLocalPath(function.Text7.c_str(), root.c_str(), script);
    std::vector<std::string> parameters;
    BuildParameterList(node, root.c_str(), parameters);

    // A script that is not there, or not readable, is said so whatever program would run it.
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted, while a directory is
    // treated as not found.
    if (::stat(script.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        WriteResultF(node, kCheckStateError, "", "%s [%s]",
                     ErrorCatalogue::Text(kPowerShellErrScriptNotFound), script.c_str());
        return;
    }
    // Read permission is enough: the script is passed to its interpreter as an argument and is not
    // executed directly, so its execute bit does not matter.
    if (::access(script.c_str(), R_OK) != 0) {
        WriteResultF(node, kCheckStateError, "", "%s [%s]",
                     ErrorCatalogue::Text(kPowerShellErrScriptUnreadable), script.c_str());
        return;
    }

    // The program words: the configured program, else the script's own interpreter line.
    std::vector<std::string> program;
    CKvcString configured(m_powerShellPath);
    configured.Trim();
    if (!configured.IsEmpty()) {
        const std::string found = spawn::FindProgram(configured.str());
        if (found.empty()) {
            Trace(1, "No program to run [%s] with: [%s]\n", script.c_str(), configured.c_str());
            const CKvcString engine =
                GetCfg() != nullptr ? GetCfg()->GetEngineName() : CKvcString();
            WriteResultF(node, kCheckStateError, "", kPowerShellTextMissing, engine.c_str());
            return;
        }
        program.push_back(found);
    } else {
        // An unreadable interpreter line and an empty one get the same message; past this test
        // program[0] exists.
        if (!spawn::ReadInterpreterLine(script.str(), program) || program.empty()) {
            WriteResultF(node, kCheckStateError, "", kPowerShellTextNoInterpreter, script.c_str());
            return;
        }
        const std::string found = spawn::FindProgram(program[0]);
        if (found.empty()) {
            WriteResultF(node, kCheckStateError, "", kPowerShellTextInterpreterMissing,
                         program[0].c_str(), script.c_str());
            return;
        }
        // "#!/usr/bin/env python3": env is always there; the program it looks up on the PATH
        // may not be, which env would only say on standard error.
        const std::string started = ProgramStartedByEnv(program);
        if (!started.empty() && spawn::FindProgram(started).empty()) {
            WriteResultF(node, kCheckStateError, "", kPowerShellTextInterpreterMissing,
                         started.c_str(), script.c_str());
            return;
        }
        // Only the program word is replaced by the path found; an argument from the interpreter
        // line stays in program[1].
        program[0] = found;
    }
    std::vector<std::string> words = program;
    words.push_back(script.str());
    words.insert(words.end(), parameters.begin(), parameters.end());
    std::string command;
    // Each word is quoted on its own, so a blank inside it does not split it. Program
    // "/usr/bin/env" with "python3", script "/opt/s.py" and parameter "a b" remain four words for
    // the shell.
    for (const std::string& word : words) {
        if (!command.empty()) command.push_back(' ');
        command.append(tw::platform::ssh::ShellQuote(word));
    }

    // The limit applies only when option 0 of Text6 is set: a Number1 of 30 becomes 30000 ms.
    // Otherwise 0 is handed over.
    const int32_t timeoutMs = CheckOptionIs(function.Text6, 0) ? function.Number1 * 1000 : 0;
    CKvcString traceFile;
    GetTraceFile(traceFile);
    // The same command object serves one check after another, so it is cleared before this check's
    // settings go in.
    m_pCommand->Clear();
    m_pCommand->SetLogFile(traceFile.c_str());
    m_pCommand->SetHost("localhost");
    m_pCommand->SetTimeout(timeoutMs);
    m_pCommand->SetCommand(command.c_str());
    Trace(1, "Execute command with timeout=[%d] msecs: [%s]\n", timeoutMs, command.c_str());
    m_pCommand->Run();
    const int32_t error = m_pCommand->GetLastError();
    Trace(1, "Execute command, result:[%d]\n", error);
    // Tested ahead of the general branch, so that a program which could not be started gives the
    // same message as one that was not found.
    if (error == kPowerShellErrNotStarted) {
        const CKvcString engine = GetCfg() != nullptr ? GetCfg()->GetEngineName() : CKvcString();
        WriteResultF(node, kCheckStateError, "", kPowerShellTextMissing, engine.c_str());
        return;
    }
    // Errors of the run itself end here with the command object's own description; the output is
    // not looked at.
    if (error != 0) {
        CKvcString description;
        m_pCommand->GetErrorDescription(error, description);
        WriteResult(node, kCheckStateError, "", description.c_str());
        return;
    }
    CKvcString stdOut, stdErr;
    m_pCommand->GetStdOut(stdOut);
    m_pCommand->GetStdErr(stdErr);
    RunnerTexts texts;
    ParseRunnerTexts(stdOut.c_str(), stdErr.c_str(), texts);
    // Uncertain is the starting value, so it stands unless the rule sets another state.
    int32_t state = kCheckStateUncertain;
    CKvcString data, explanation;
    ApplyScriptResultRule(texts, function.Text6.c_str(), 1, ScriptResultVariant::Plain, state, data,
                          explanation);
    WriteResult(node, state, data.c_str(), explanation.c_str());
}
