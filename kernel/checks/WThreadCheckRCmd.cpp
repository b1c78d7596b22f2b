/*
 * Carries one remote command from node settings to a written result. DoCheck sends the node
 * through a one-row table to CheckRemoteCommand, which asks GetCredentials for the log-on, packs
 * nine fields into the runner's start text and lets CRunnerProcess wait for the end. The runner
 * answers through three files in the temporary folder: the result file says whether the command
 * ran at all, and the two output files are read and judged only after it holds "0". A refused
 * account ends the check before a runner exists.
 */
#include "kernel/checks/WThreadCheckRCmd.h"

#include "config/TwNames.h"
#include "config/TwSettingsText.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcFiles.h"
#include "foundation/KvcRunnerFields.h"
#include "foundation/KvcValidate.h"
#include "kernel/checks/RunnerProcess.h"
#include "kernel/checks/RunnerResult.h"

std::unique_ptr<CWThread> CreateCWThreadCheckRCmd(int index, const char* name) {
    return std::make_unique<CWThreadCheckRCmd>(index, name);
}

CWThreadCheckRCmd::CWThreadCheckRCmd(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::RCmd), index, name) {}

CWThreadCheckRCmd::~CWThreadCheckRCmd() = default;

void CWThreadCheckRCmd::DoCheck(CTwNode& node) {
    static constexpr CheckTableRow<CWThreadCheckRCmd> kRows[] = {
        {TW_CHECK_REMOTE_COMMAND, &CWThreadCheckRCmd::CheckRemoteCommand},
    };
    static constexpr CheckTable<CWThreadCheckRCmd> kTable = {
        kRCmdSourceName, kCheckStateNone, {}, kRows};
    RunCheckTable(node, kTable);
}

// Clears the three outputs first, so a true return with empty user and password means "no stored
// account in use", while false leaves only refused filled.
bool CWThreadCheckRCmd::GetCredentials(int32_t useCredentials, const char* computer,
                                       CKvcString& user, CKvcString& password,
                                       CKvcString& refused) const {
    user.Set("");
    password.Set("");
    refused.Set("");
    CKvcString storedUser, storedPassword;
    if (useCredentials == 0 ||
        m_serverCredentials.Find(computer, storedUser, storedPassword) == 0) {
        return true;
    }
    CKvcString account;
    // Checks the form of the stored name with an empty domain, so a bare "bob" comes back in
    // refused, while "host\bob" goes on as the account.
    if (KvcMakeDomainAccount("", storedUser.c_str(), account) != 0) {
        refused = storedUser;
        return false;
    }
    user = account;
    password = storedPassword;
    // Unscrambles the caller's copy; the stored password keeps its scrambled form.
    password.Unscramble();
    return true;
}

void CWThreadCheckRCmd::CheckRemoteCommand(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CTwCfg* cfg = GetCfg();
    CKvcString root;
    if (cfg != nullptr) cfg->GetRootFolder(root);
    const std::string temp = cfg != nullptr ? cfg->GetTempFolder().str() + "/" : "";
    const std::string resultFile = temp + kRCmdResultFile;
    const std::string stdOutFile = temp + kRCmdStdOutFile;
    const std::string stdErrFile = temp + kRCmdStdErrFile;
    CKvcString user, password, refused;
    if (!GetCredentials(function.Number2, function.Text0.c_str(), user, password, refused)) {
        // Without this the runner logs on with no account and the refusal reads as a wrong
        // password.
        WriteResultF(node, kCheckStateUncertain, "",
                     "Account [%s] stored for [%s] is refused: a bare user name is not accepted, "
                     "store it as computer\\user (\".\\%s\" for this computer)",
                     refused.c_str(), function.Text0.c_str(), refused.c_str());
        return;
    }
    root.EnsureTrailing('/');
    const std::string program = root.str() + "Program/" + kRCmdRunnerName;

    // The raw number goes to the runner as a field, while this side's wait replaces anything below
    // 1: "5000" waits 5000 ms, "0" waits 30000 ms.
    const int32_t timeoutValue = TwKeyValueToInt(function.Text11.c_str());
    const uint32_t waitMs =
        timeoutValue < 1 ? kRCmdDefaultWaitMs : static_cast<uint32_t>(timeoutValue);
    CKvcString traceFile;
    GetTraceFile(traceFile);
    // The runner reads these by position, so the order is part of its interface; the password must
    // stay at index 2, where it is masked below.
    std::vector<std::string> fields = {function.Text5.str(),
                                       user.str(),
                                       password.str(),
                                       function.Text8.str(),
                                       std::to_string(timeoutValue),
                                       resultFile,
                                       stdOutFile,
                                       stdErrFile,
                                       traceFile.str()};
    RunnerJob job;
    job.Program = program;
    job.InitText = KvcJoinRunnerFields(fields);
    job.Files = {resultFile, stdOutFile, stdErrFile};
    job.TimeoutMs = waitMs;
    job.PollMs = kRCmdPollMs;
    // Masking comes after InitText is built: the runner needs the plain password, the trace must
    // not show it.
    fields[2] = KvcMaskPassword(fields[2]);
    Trace(1, "RCmdCommand=[%s]\n", KvcJoinRunnerFields(fields).c_str());

    CRunnerProcess runner(GetCheckClock(), [this](uint32_t ms) { return WaitMs(ms); });
    const RunnerEnd end = runner.Run(job);
    if (end == RunnerEnd::NotStarted) {
        WriteResultF(node, kCheckStateUncertain, "", "Unable to lauch RCMD engine [%s]",
                     kRCmdRunnerName);
    } else if (end == RunnerEnd::TimedOut) {
        WriteResultF(node, kCheckStateUncertain, "",
                     "RCMD script timed out after [%u] milliseconds", waitMs);
    } else {
        CKvcString text;
        ReadRunnerResultFile(resultFile.c_str(), text);
        // A text without a leading number also gives 0 here, so the exact comparison with "0"
        // below tells success from an empty or garbled file. "5" is reported as error 5, "" as an
        // undetermined result, and "0" goes on to the output.
        const long code = std::strtol(text.c_str(), nullptr, 10);
        if (code != 0) {
            CKvcString description;
            KvcDescribeErrorWithCode(code, description);
            WriteResultF(node, kCheckStateUncertain, "", "Failed to execute command; %s",
                         description.c_str());
        } else if (text != "0") {
            WriteResultF(node, kCheckStateUncertain, "",
                         "RCMD engine [%s] failed to determine result of the command",
                         kRCmdRunnerName);
        } else {
            CKvcString stdOut, stdErr;
            KvcReadTextFile(stdOutFile.c_str(), stdOut);
            KvcReadTextFile(stdErrFile.c_str(), stdErr);
            RunnerTexts texts;
            ParseRunnerTexts(stdOut.c_str(), stdErr.c_str(), texts);
            // The state starts as uncertain, and the rule sets the outcome from both output texts
            // and Text6.
            int32_t state = kCheckStateUncertain;
            CKvcString data, explanation;
            ApplyScriptResultRule(texts, function.Text6.c_str(), 1, ScriptResultVariant::Plain,
                                  state, data, explanation);
            WriteResult(node, state, data.c_str(), explanation.c_str());
        }
    }
    // Reached after all three ends, so a runner that outlasted its wait is not left behind.
    runner.Kill();
}
