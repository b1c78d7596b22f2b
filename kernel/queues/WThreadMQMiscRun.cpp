// The run-program handler ("RUN") of the miscellaneous actions queue: a program, or a script run
// by the interpreter its first line names, started from the request's command line split by
// the argument rules of the queue client's quoting. No shell is involved and the program is
// not waited for; its end is reaped on a later timer round.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/KvcFiles.h"
#include "foundation/KvcPath.h"
#include "kernel/dispatch/CommandLine.h"
#include "kernel/queues/WThreadMQMisc.h"
#include "platform/spawn/Spawn.h"

CKvcString CWThreadMQMisc::GetScriptFile(const CKvcString& program) {
    std::string text = program.str();
    const size_t quote = text.find("\" ");
    if (quote != std::string::npos) {
        text.erase(quote);
    } else if (text.size() > 1 && text.front() == '"' && text.back() == '"') {
        // A quoted script without arguments: its closing quote is no part of the name.
        text.pop_back();
    }
    if (!text.empty() && text[0] == '"') text.erase(0, 1);
    return CKvcString(text);
}

std::vector<std::string> CWThreadMQMisc::BuildRunArguments(const CKvcString& program, int isScript,
                                                           const CKvcString& root) {
    std::vector<std::string> args = TwSplitCommandLine(program.c_str());
    if (args.empty() || args[0].empty()) return {};
    CKvcString local;
    KvcToLocalPath(args[0].c_str(), root.c_str(), local);
    args[0] = local.str();
    if (isScript == 0) return args;

    std::vector<std::string> interpreter;
    if (!tw::platform::spawn::ReadInterpreterLine(args[0], interpreter)) return {};
    args.insert(args.begin(), interpreter.begin(), interpreter.end());
    return args;
}

void CWThreadMQMisc::HandleRunRequest(const CKvcString& path) {
    CTwRunProgramNotificationRequest request;
    CTwNotificationResponse response;
    const ClaimScope scope(*this);
    if (!OpenAction(request, path, response,
                    [](const CTwRunProgramNotificationRequest& r) { return HasText(r.Program); })) {
        return;
    }

    CKvcString program(request.Program);
    program.Trim();
    response.Param7 = request.Program;
    const CKvcString root = TwGetEngineRootOfQueueFile(path.c_str());

    if (request.IsVbs != 0) {
        CKvcString script;
        KvcToLocalPath(GetScriptFile(program).c_str(), root.c_str(), script);
        if (!KvcFileExists(script.c_str())) {
            Trace(1, "Script [%s] not found\n", script.c_str());
            response.ErrorCode = -1;
            response.ErrorDescription = kMQMiscProcessFailed;
            response.WriteResponseFile(request);
            return;
        }
    }

    const std::vector<std::string> args = BuildRunArguments(program, request.IsVbs, root);
    int error = EINVAL;
    pid_t pid = -1;
    if (!args.empty()) error = tw::platform::spawn::SpawnDetached(args, pid);
    if (error == 0) {
        Trace(1, "Started [%s], process %d\n", args[0].c_str(), static_cast<int>(pid));
        response.ErrorCode = 0;
    } else {
        Trace(1, "Starting [%s] failed: %s\n", args.empty() ? program.c_str() : args[0].c_str(),
              args.empty() ? "no program, or a script without interpreter line"
                           : std::strerror(error));
        response.ErrorCode = -1;
        response.ErrorDescription = kMQMiscProcessFailed;
    }
    QueueClock().SleepMs(kMQMiscRunPauseMs);
    response.WriteResponseFile(request);
}
