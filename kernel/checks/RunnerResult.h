// What the script-like checks share (remote command, PowerShell, remote shell, SSH): the two
// parsers of a printed text, the rule that turns standard output and standard error into a
// result state and an explanation, and the reading of a runner result file. Free functions
// without state; safe from any thread.
#pragma once

#include <cstdint>

#include "foundation/KvcString.h"

// The longest printable form of a parsed text and of its display form.
inline constexpr int kRunnerTextMaxLength = 16384;
inline constexpr int kRunnerDisplayMaxLength = 255;

// Standard output: displayText the printable text before the keyword "data" (cut to 255
// characters), lowerText its lower-case form before that cut, dataText the lower-case value
// after "data:" (left as it was when the output has none). work is scratch.
void ParseRunnerOutput(const char* source, CKvcString& work, CKvcString& displayText,
                       CKvcString& lowerText, CKvcString& dataText);
// Standard error: as ParseRunnerOutput, without the data keyword.
void ParseRunnerError(const char* source, CKvcString& work, CKvcString& displayText,
                      CKvcString& lowerText);

// The parsed texts the script result rule judges.
struct RunnerTexts {
    CKvcString DisplayOut;
    CKvcString LowerOut;
    CKvcString Data;
    CKvcString DisplayErr;
    CKvcString LowerErr;
};

// Parses both texts into a RunnerTexts.
void ParseRunnerTexts(const char* stdOut, const char* stdErr, RunnerTexts& texts);

// Plain: remote command, PowerShell and remote shell. Ssh: a missing head word is named in
// the explanation before the output.
enum class ScriptResultVariant { Plain, Ssh };

// The rule: option character errorOption of options set to '1' lets a non-empty standard error
// decide (the state from the next character), otherwise the head word of the output ("success",
// "error", "uncertain") gives the state. Writes the state, the data text and the explanation;
// the caller sets the end time.
void ApplyScriptResultRule(const RunnerTexts& texts, const CKvcString& options, int errorOption,
                           ScriptResultVariant variant, int32_t& state, CKvcString& data,
                           CKvcString& explanation);

// The text of a runner result file without its trailing CRs and then LFs; "" for a missing
// file. Returns what KvcReadTextFile returns.
int ReadRunnerResultFile(const char* path, CKvcString& text);
