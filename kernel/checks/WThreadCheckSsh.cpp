/*
 * Runs an SSH script or an SFTP operation in a separate runner process and turns the files that
 * process leaves into the check's result. DoCheck picks CheckSshScript or CheckSftp by the check
 * type; both hand a Run to RunRunner and judge only when it returns true, because on false the
 * result is already written. The Run carries the file paths from the common part back to the
 * judgement. Runner and file names contain the thread index, so threads of different index do not
 * overwrite each other's files.
 */
#include "kernel/checks/WThreadCheckSsh.h"

#include <cstdlib>
#include <vector>

#include "config/TwNames.h"
#include "config/TwSettingsText.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcFiles.h"
#include "foundation/KvcPath.h"
#include "foundation/KvcRunnerFields.h"
#include "kernel/checks/FileContainsText.h"
#include "kernel/checks/RunnerProcess.h"
#include "kernel/checks/RunnerResult.h"

namespace {

// An option text that is too short reads as off: with "1", option 0 is on and option 1 is off.
bool OptionOn(const CKvcString& options, int position) {
    return options.GetLength() > position && options.c_str()[position] == '1';
}

// Index 7 with "stdres%02d.txt" gives "stdres07.txt".
std::string Indexed(const char* format, int32_t index) {
    CKvcString text;
    // The formats are this file's literals, each with one "%02d".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    text.Format(format, index);
#pragma GCC diagnostic pop
    return text.str();
}

}  // namespace

// What differs between the two types, and what the common part hands the judgement.
struct CWThreadCheckSsh::Run {
    // The one member the caller sets, before RunRunner; the paths and the process name are filled
    // in there.
    bool Sftp = false;
    std::string ProcessName;
    std::string ResultFile;
    std::string StdOutFile;  // SSH
    std::string StdErrFile;  // SSH
    std::string LocalFile;   // SFTP, empty without a download
    std::string RemoteFile;  // SFTP, empty without a download
};

std::unique_ptr<CWThread> CreateCWThreadCheckSsh(int index, const char* name) {
    return std::make_unique<CWThreadCheckSsh>(index, name);
}

CWThreadCheckSsh::CWThreadCheckSsh(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::Ssh), index, name) {}

CWThreadCheckSsh::~CWThreadCheckSsh() = default;

void CWThreadCheckSsh::DoCheck(CTwNode& node) {
    static constexpr CheckTableRow<CWThreadCheckSsh> kRows[] = {
        {TW_CHECK_SSH, &CWThreadCheckSsh::CheckSshScript},
        {TW_CHECK_SFTP, &CWThreadCheckSsh::CheckSftp},
    };
    static constexpr CheckTable<CWThreadCheckSsh> kTable = {
        kSshSourceName, kCheckStateUncertain, {}, kRows};
    RunCheckTable(node, kTable);
}

bool CWThreadCheckSsh::RunRunner(CTwNode& node, Run& run) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const CKvcString& options = function.Text6;
    const char* engine = run.Sftp ? "SFTP" : "SSH";
    CTwCfg* cfg = GetCfg();
    CKvcString root;
    if (cfg != nullptr) cfg->GetRootFolder(root);
    // "Program/" is appended straight to the root further down, so the separator has to be there.
    root.EnsureTrailing('/');
    CKvcString keyFile;
    KvcToLocalPath(function.Text8.c_str(), root.c_str(), keyFile);

    // ---- Files, runner and time-out
    const std::string temp = cfg != nullptr ? cfg->GetTempFolder().str() + "/" : "";
    const int32_t index = GetIndex();
    run.ProcessName = Indexed(run.Sftp ? "Ferrykit%02d" : "Tunnelkit%02d", index);
    std::vector<std::string> files;
    if (run.Sftp) {
        run.ResultFile = temp + Indexed(kSftpResultFileFormat, index);
        // With this option off both names stay empty, and the runner still gets them as empty
        // fields.
        if (OptionOn(options, 2)) {
            run.RemoteFile = function.Text10.str();
            // With index 3, "/in/report.txt" is downloaded to "03report.txt" in the temporary
            // folder; a remote name without a slash becomes "03localfile".
            const size_t slash = run.RemoteFile.rfind('/');
            run.LocalFile = temp + Indexed("%02d", index) +
                            (slash == std::string::npos ? kSftpLocalFileWithoutName
                                                        : run.RemoteFile.substr(slash + 1));
        }
        files = {run.ResultFile, run.LocalFile};
    } else {
        run.ResultFile = temp + Indexed(kSshResultFileFormat, index);
        run.StdOutFile = temp + Indexed(kSshStdOutFileFormat, index);
        run.StdErrFile = temp + Indexed(kSshStdErrFileFormat, index);
        files = {run.ResultFile, run.StdOutFile, run.StdErrFile};
    }
    // The time-out sits in a different text for each type; for SSH, Text9 is a field for the
    // runner instead.
    const int32_t timeoutValue =
        TwKeyValueToInt((run.Sftp ? function.Text9 : function.Text10).c_str());
    // Only the wait falls back to 30000 ms for a value below 1. The SSH runner is still handed the
    // configured value itself, so a setting of 0 waits 30000 ms here but goes out as "0".
    const uint32_t waitMs =
        timeoutValue < 1 ? kSshDefaultWaitMs : static_cast<uint32_t>(timeoutValue);

    // ---- Log-on
    std::string password;
    // Either the password or the key is filled, and the other goes to the runner as an empty
    // field.
    std::string key;
    if (OptionOn(options, 0)) {
        if (KvcFileExists(keyFile.c_str()) == 0) {
            WriteResultF(node, kCheckStateUncertain, "", "Private Key File [%s] does not exist",
                         keyFile.c_str());
            return false;
        }
        key = keyFile.str();
    } else {
        // Unscramble changes its object in place, so it works on a copy and the settings keep the
        // scrambled text.
        CKvcString plain = function.Text3;
        plain.Unscramble();
        password = plain.str();
    }

    // ---- The run
    CKvcString traceFile;
    GetTraceFile(traceFile);
    // The fields carry no names, so their order is the agreement with the runner: seven common
    // ones, then those of the type. An unused field must stay in as an empty text, or the ones
    // after it would move up.
    std::vector<std::string> fields = {traceFile.str(),
                                       function.Text5.str(),
                                       std::to_string(TwKeyValueToInt(function.Text7.c_str())),
                                       function.Text1.str(),
                                       password,
                                       key,
                                       OptionOn(options, 1) ? "1" : "0"};
    if (run.Sftp) {
        fields.insert(fields.end(), {run.RemoteFile, run.LocalFile, run.ResultFile});
    } else {
        fields.insert(fields.end(), {function.Text9.str(), std::to_string(timeoutValue),
                                     run.ResultFile, run.StdOutFile, run.StdErrFile});
    }
    RunnerJob job;
    job.Program = root.str() + "Program/" + run.ProcessName;
    job.InitText = KvcJoinRunnerFields(fields);
    job.Files = files;
    job.TimeoutMs = waitMs;
    job.PollMs = run.Sftp ? kSftpPollMs : kSshPollMs;
    CRunnerProcess runner(GetCheckClock(), [this](uint32_t ms) { return WaitMs(ms); });
    const RunnerEnd end = runner.Run(job);
    // Called for every outcome and ahead of the returns below, so a run that timed out is also
    // ended before this method leaves.
    runner.Kill();
    if (end == RunnerEnd::NotStarted) {
        WriteResultF(node, kCheckStateUncertain, "", "Unable to lauch %s engine [%s]", engine,
                     run.ProcessName.c_str());
        return false;
    }
    if (end == RunnerEnd::TimedOut) {
        WriteResultF(node, kCheckStateUncertain, "", "%s timed out after [%u] milliseconds",
                     run.Sftp ? "SFTP operation" : "SSH script", waitMs);
        return false;
    }

    // ---- The result file: the code, then "||" and a message
    CKvcString text, codeText, message;
    ReadRunnerResultFile(run.ResultFile.c_str(), text);
    // A text of "5||Host not found." gives the code "5" and the message "Host not found.".
    text.GetToken("||", "", codeText, 0);
    text.GetToken("||", "", message, 1);
    const long code = std::strtol(codeText.c_str(), nullptr, 10);
    if (code != 0) {
        CKvcString description;
        KvcDescribeErrorWithCode(code, description);
        // The trimmed copy only tells whether the message holds more than blanks; the message
        // itself is what gets appended, without its closing full stop or semicolon.
        CKvcString trimmed = message;
        trimmed.Trim();
        if (!trimmed.IsEmpty()) {
            message.TrimRight('.');
            message.TrimRight(';');
            // The runner's detail is a clause of its own, not a continuation of the last word.
            description.Append("; ");
            description.Append(message);
        }
        WriteResultF(node, kCheckStateUncertain, "", "%s; %s",
                     run.Sftp ? "SFTP operation failed" : "Failed to execute script",
                     description.c_str());
        return false;
    }
    // strtol also returns 0 for an empty or non-numeric text, so a code of 0 alone proves nothing.
    // Only the exact text "0" counts as success; an empty code ends here as uncertain.
    if (codeText != "0") {
        WriteResultF(node, kCheckStateUncertain, "",
                     "%s engine [%s] failed to determine result of the script", engine,
                     run.ProcessName.c_str());
        return false;
    }
    return true;
}

void CWThreadCheckSsh::CheckSshScript(CTwNode& node) {
    Run run;
    if (!RunRunner(node, run)) return;
    CKvcString stdOut, stdErr;
    KvcReadTextFile(run.StdOutFile.c_str(), stdOut);
    KvcReadTextFile(run.StdErrFile.c_str(), stdErr);
    RunnerTexts texts;
    ParseRunnerTexts(stdOut.c_str(), stdErr.c_str(), texts);
    // Starts as uncertain, so a rule that left the state alone could not pass as a success.
    int32_t state = kCheckStateUncertain;
    CKvcString data, explanation;
    ApplyScriptResultRule(texts, node.Cfg.Function.Text6.c_str(), 2, ScriptResultVariant::Ssh,
                          state, data, explanation);
    WriteResult(node, state, data.c_str(), explanation.c_str());
}

// The options decide how far the judgement goes: without option 2 the log-on is enough, without
// option 3 the downloaded file is enough, and with both the file's text is searched for the
// pattern.
void CWThreadCheckSsh::CheckSftp(CTwNode& node) {
    Run run;
    run.Sftp = true;
    if (!RunRunner(node, run)) return;
    const CKvcString& options = node.Cfg.Function.Text6;
    CKvcString elapsed;
    elapsed.Format("%u", GetElapsedMs());
    if (!OptionOn(options, 2)) {
        WriteResult(node, kCheckStateSuccess, elapsed.c_str(),
                    "SFTP server is available, successfully logged on and logged off");
        return;
    }
    if (!OptionOn(options, 3)) {
        WriteResult(node, kCheckStateSuccess, elapsed.c_str(),
                    "File was found on host in specified directory");
        return;
    }
    int isBinary = 0;
    // Only a return of 1 counts as found. The binary flag has to be looked at before this answer
    // is used, since a binary file gives no verdict on the pattern.
    const bool found =
        FileContainsText(run.LocalFile.c_str(), node.Cfg.Function.Text11.c_str(), isBinary) == 1;
    if (isBinary != 0) {
        WriteResult(node, kCheckStateUncertain, elapsed.c_str(),
                    "Pattern cannot be matched because file is binary");
        return;
    }
    // A '0' at position 4 makes a match the success, while another character or a shorter text
    // makes it the error. With "00110" a found pattern succeeds; with "00111" it fails and a
    // missing one succeeds.
    const bool foundIsSuccess = options.GetLength() > 4 && options.c_str()[4] == '0';
    WriteResult(node, found == foundIsSuccess ? kCheckStateSuccess : kCheckStateError, "",
                found ? "File was found, text pattern matched successfully"
                      : "File was found, text pattern not matched");
}
