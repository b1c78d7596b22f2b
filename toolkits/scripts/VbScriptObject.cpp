/*
 * Runs a script as a child process and turns the lines it prints into a result object. The setters
 * store the script, function name and parameters, which stay for further runs until Clear. Run
 * creates the result and hands it to RunScript, which checks the file, builds the argument list,
 * waits for the process and reads its output; the code it returns becomes the result's LastError.
 * The result holds its own copies, so it stays valid after the script object is changed or gone.
 */
#include "toolkits/scripts/VbScriptObject.h"

#include <strings.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "platform/spawn/Spawn.h"
#include "toolkits/scripts/CommandObject.h"

namespace {

namespace spawn = tw::platform::spawn;

// Two kinds of error live side by side: LastError is the engine's code for the whole run, while
// ErrorSource, ErrorText and ErrorCode tell how the interpreter failed to start or how the script
// ended. They are filled only in those two cases.
class ScriptResult final : public VellomarScriptResult {
public:
    int32_t GetLastError() const override { return LastError; }
    CKvcString& GetErrorDescription(CKvcString& out) const override {
        if (LastError == 0) {
            out.Set("");
        } else {
            KvcDescribeError(LastError, out);
        }
        return out;
    }
    int32_t GetResult() const override { return Result; }
    CKvcString& GetExplanation(CKvcString& out) const override { return Give(Explanation, out); }
    CKvcString& GetData(CKvcString& out) const override { return Give(Data, out); }
    CKvcString& GetScriptErrorSource(CKvcString& out) const override {
        return Give(ErrorSource, out);
    }
    CKvcString& GetScriptErrorText(CKvcString& out) const override { return Give(ErrorText, out); }
    // No position is ever taken from the interpreter's messages, so line and column stay 0.
    int32_t GetErrorLine() const override { return 0; }
    int32_t GetErrorColumn() const override { return 0; }
    int32_t GetScriptErrorCode() const override { return ErrorCode; }

    int32_t LastError = 0;
    // Stays 0 when no usable result was read, which is also what a script reports for an error;
    // LastError tells the two apart.
    int32_t Result = 0;
    std::string Explanation;
    std::string Data;
    std::string ErrorSource;
    std::string ErrorText;
    int32_t ErrorCode = 0;

private:
    static CKvcString& Give(const std::string& text, CKvcString& out) {
        out.Set(text);
        return out;
    }
};

// A carriage return is cut at the end only, so lines ending in CR LF read like plain ones: "
// result=1 \r" becomes "result=1".
std::string TrimmedLine(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.pop_back();
    }
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    return line.substr(start);
}

// A newline at the very end adds no empty line, but empty lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(TrimmedLine(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// The value after "key=" (key without case), when the line holds one.
bool ValueOf(const std::string& line, const char* key, std::string& value) {
    // With the "=" in the prefix, "results=1" is not taken for "result"; "result = 1" does not
    // match either, because of the space.
    const std::string prefix = std::string(key) + "=";
    if (line.size() < prefix.size() ||
        strncasecmp(line.c_str(), prefix.c_str(), prefix.size()) != 0) {
        return false;
    }
    // Spaces after the "=" stay in the value; ResultNumber trims them, the explanation and the
    // data keep them.
    value = line.substr(prefix.size());
    return true;
}

// -1 for "true", 0 for "false", else a whole decimal number; false for anything else.
bool ResultNumber(const std::string& text, int32_t& out) {
    const std::string value = TrimmedLine(text);
    if (strcasecmp(value.c_str(), "true") == 0) {
        out = -1;
        return true;
    }
    if (strcasecmp(value.c_str(), "false") == 0) {
        out = 0;
        return true;
    }
    // Needed because strtol turns an empty text into 0 with nothing left over, which would pass as
    // a valid number.
    if (value.empty()) return false;
    // strtol sets errno on overflow but does not reset it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    // "12x" fails because end stops at the "x"; 3000000000 fits a 64-bit long but not the 32-bit
    // result.
    if (errno != 0 || *end != '\0' || number < INT32_MIN || number > INT32_MAX) return false;
    out = static_cast<int32_t>(number);
    return true;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class VbScriptObject final : public VellomarVbScript {
public:
    CKvcString& GetVersion(CKvcString& out) const override {
        out.Set(kVbScriptEngineBuild);
        return out;
    }
    void SetLogFile(const char* path) override { m_logFile = path != nullptr ? path : ""; }
    void Clear() override {
        m_timeoutMs = 0;
        m_script.clear();
        m_function.clear();
        m_parameters.fill(std::string());
        m_stopRequested = nullptr;
    }
    void SetTimeout(int32_t timeoutMs) override { m_timeoutMs = timeoutMs; }
    void SetScriptFile(const char* path) override { m_script = path != nullptr ? path : ""; }
    void SetFunctionName(const char* name) override { m_function = name != nullptr ? name : ""; }
    void SetParameter(int32_t index, const char* value) override {
        // Parameters count from 1: index 8 goes to the last slot, while 0 and 9 are ignored
        // without an error.
        if (index < 1 || index > static_cast<int32_t>(m_parameters.size())) return;
        m_parameters[static_cast<size_t>(index - 1)] = value != nullptr ? value : "";
    }
    void SetStopTest(std::function<bool()> stopRequested) override {
        m_stopRequested = std::move(stopRequested);
    }

    // The caller gets a result object for failed runs too, so LastError has to be checked first.
    std::unique_ptr<VellomarScriptResult> Run() override {
        auto result = std::make_unique<ScriptResult>();
        result->LastError = RunScript(*result);
        if (!m_logFile.empty()) {
            KvcTraceToFile(m_logFile.c_str(), "VbScript: [%s] function [%s]: result %d",
                           m_script.c_str(), m_function.c_str(), result->LastError);
        }
        return result;
    }

private:
    int32_t RunScript(ScriptResult& result) const {
        struct stat info {};
        // stat follows links, so a link to a regular file will do, while a folder will not.
        if (::stat(m_script.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return kVbScriptErrNoFile;
        }
        spawn::RunRequest request;
        if (!spawn::ReadInterpreterLine(m_script, request.Argv)) return kVbScriptErrNoEngine;
        const std::string interpreter = request.Argv.empty() ? std::string() : request.Argv[0];
        request.Argv.push_back(m_script);
        // The function name and all eight parameters are passed even when empty, which keeps their
        // positions fixed: with only parameter 2 set, the script still finds it second, after an
        // empty first one.
        request.Argv.push_back(m_function);
        for (const std::string& parameter : m_parameters) request.Argv.push_back(parameter);
        request.OutputLimit = kCommandOutputLimit;
        request.ErrorLimit = kCommandOutputLimit;
        request.Timeout = std::chrono::milliseconds(m_timeoutMs > 0 ? m_timeoutMs : 0);
        request.StopRequested = m_stopRequested;
        const spawn::RunResult run = spawn::RunCaptured(request);
        if (run.Failure != spawn::RunFailure::None) {
            result.ErrorSource = BaseName(interpreter);
            result.ErrorText = std::string("cannot start [") + interpreter + "]";
            result.ErrorCode = run.StartError;
            return kVbScriptErrNoEngine;
        }
        // Output printed before the process was killed is not read, so even a result line among it
        // does not count.
        if (run.TimedOut) return kVbScriptErrTimedOut;

        bool haveResult = false;
        std::string resultText;
        for (const std::string& line : Lines(run.Output)) {
            std::string value;
            if (ValueOf(line, "result", value)) {
                haveResult = true;
                resultText = value;
            } else if (ValueOf(line, "explanation", value)) {
                result.Explanation = value;
            } else if (ValueOf(line, "data", value)) {
                result.Data = value;
            }
        }
        // The exit status matters only without a result line: a script that prints "result=-1" and
        // then exits with 3 still counts as run, with LastError 0.
        const bool exitedWell = run.Exited && run.ExitCode == 0;
        if (!haveResult) {
            if (exitedWell) return kVbScriptErrNoResult;
            result.ErrorSource = BaseName(interpreter);
            // Keeps the last line that is not empty, where interpreters such as Python put the
            // message itself, below the traceback.
            for (const std::string& line : Lines(run.Error)) {
                if (!line.empty()) result.ErrorText = line;
            }
            if (result.ErrorText.empty()) {
                result.ErrorText = run.Exited ? "exit status " + std::to_string(run.ExitCode)
                                              : "signal " + std::to_string(run.Signal);
            }
            // Follows the shell's convention for a process ended by a signal: signal 9 gives 137.
            result.ErrorCode = run.Exited ? run.ExitCode : 128 + run.Signal;
            return kVbScriptErrScript;
        }
        // A text that is no number leaves Result at 0, but the explanation and data already read
        // remain in the result.
        if (!ResultNumber(resultText, result.Result)) return kVbScriptErrResultType;
        return 0;
    }

    std::string m_logFile;
    int32_t m_timeoutMs = 0;
    std::string m_script;
    std::string m_function;
    std::array<std::string, 8> m_parameters;
    std::function<bool()> m_stopRequested;
};

}  // namespace

std::unique_ptr<VellomarVbScript> CreateVellomarVbScriptObject() {
    return std::make_unique<VbScriptObject>();
}
