/*
 * Turns the printed texts of a script-like run into a check result in two stages. ParseRunnerTexts
 * makes a display form and a lower-case form of each text and takes the data value out of standard
 * output. ApplyScriptResultRule then matches on the lower-case forms and words the explanation
 * from the display forms, so a position found in one is used in the other. ReadRunnerResultFile
 * stands apart and only loads a file's text.
 */
#include "kernel/checks/RunnerResult.h"

#include <cstring>
#include <string>

#include "foundation/KvcFiles.h"
#include "kernel/checks/CheckOptions.h"
#include "kernel/checks/WThreadCheck.h"

namespace {

constexpr const char* kDataKeyword = "data";

// The steps both parsers share: line ends off the end, printable, display and lower forms.
void FinishRunnerText(CKvcString& work, CKvcString& displayText, CKvcString& lowerText) {
    work.TrimRight('\r');
    work.TrimRight('\n');
    work.MakePrintable(kRunnerTextMaxLength);
    displayText.Set(work);
    displayText.Truncate(kRunnerDisplayMaxLength, "...");
    lowerText.Set(work);
    lowerText.MakeLower();
}

std::string TrimDataValue(const std::string& text) {
    const char* const blanks = " \r\n\t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Characters other than '1' and '2' give uncertain.
int32_t StateOfOption(const CKvcString& options, int position) {
    switch (CheckOptionAt(options, position)) {
        case '1':
            return kCheckStateSuccess;
        case '2':
            return kCheckStateError;
        default:
            return kCheckStateUncertain;
    }
}

}  // namespace

void ParseRunnerOutput(const char* source, CKvcString& work, CKvcString& displayText,
                       CKvcString& lowerText, CKvcString& dataText) {
    work.Set(source);
    work.MakeLower();
    // Offsets found in this lower-cased copy also cut the original text below, so lower-casing
    // must keep the length. For "success: ok data : 42" the keyword is at 12 and the colon at 17;
    // the data is "42" and the text left is "success: ok ".
    const std::string lowered(work.c_str());
    size_t keyword = lowered.find(kDataKeyword);
    if (keyword != std::string::npos) {
        size_t at = keyword + std::strlen(kDataKeyword);
        while (at < lowered.size() && lowered[at] == ' ') ++at;
        if (at < lowered.size() && lowered[at] == ':') {
            dataText.Set(TrimDataValue(lowered.substr(at + 1)).c_str());
        } else {
            // Only the first "data" is tried. In "metadata ok data: 5" no colon follows it, so no
            // value is taken and the text stays whole.
            keyword = std::string::npos;
        }
    }

    work.Set(source);
    // A keyword at the very start leaves the text whole.
    if (keyword != std::string::npos && keyword > 0) {
        work.Set(std::string(work.c_str(), keyword).c_str());
    }
    FinishRunnerText(work, displayText, lowerText);
}

void ParseRunnerError(const char* source, CKvcString& work, CKvcString& displayText,
                      CKvcString& lowerText) {
    work.Set(source);
    FinishRunnerText(work, displayText, lowerText);
}

void ParseRunnerTexts(const char* stdOut, const char* stdErr, RunnerTexts& texts) {
    // One scratch string serves both parses, because each begins by overwriting it.
    CKvcString work;
    ParseRunnerOutput(stdOut, work, texts.DisplayOut, texts.LowerOut, texts.Data);
    ParseRunnerError(stdErr, work, texts.DisplayErr, texts.LowerErr);
}

void ApplyScriptResultRule(const RunnerTexts& texts, const CKvcString& options, int errorOption,
                           ScriptResultVariant variant, int32_t& state, CKvcString& data,
                           CKvcString& explanation) {
    CKvcString error(texts.LowerErr);
    error.Trim();
    if (!error.IsEmpty() && CheckOptionSetWhenOne(options, errorOption)) {
        // With errorOption 1 and options "011", position 1 lets standard error decide and position
        // 2 makes the state success; the output's head word is not looked at.
        state = StateOfOption(options, errorOption + 1);
        data.Set(texts.Data);
        explanation.Format("StdErr=[%s]", texts.DisplayErr.c_str());
        return;
    }

    static const struct {
        const char* word;
        int32_t state;
    } kHeadWords[] = {
        {"success", kCheckStateSuccess},
        {"error", kCheckStateError},
        {"uncertain", kCheckStateUncertain},
    };
    const std::string lower(texts.LowerOut.c_str());
    size_t index = 0;
    state = kCheckStateUncertain;
    for (const auto& head : kHeadWords) {
        // The word must begin the text. "Success: 5 files" gives index 7, the skip below moves it
        // to 9, and the explanation becomes "5 files".
        if (lower.compare(0, std::strlen(head.word), head.word) == 0) {
            state = head.state;
            index = std::strlen(head.word);
            break;
        }
    }
    // Taken before the skip, because leading blanks can raise index above 0 without a head word.
    const bool headWord = index > 0;
    while (index < lower.size() && (lower[index] == ' ' || lower[index] == ':')) ++index;
    data.Set(texts.Data);

    if (variant == ScriptResultVariant::Ssh && !headWord) {
        explanation.Format("Keyword [%s|%s|%s] missing in StdOut; ", kHeadWords[0].word,
                           kHeadWords[1].word, kHeadWords[2].word);
    } else {
        explanation.Set("");
    }
    const std::string display(texts.DisplayOut.c_str());
    if (index == 0) {
        CKvcString wrapped;
        wrapped.Format("StdOut=[%s]", display.c_str());
        explanation.Append(wrapped);
    } else if (index < display.size()) {
        // The display text is cut but the lower-case text is not, so index can lie past its end;
        // the size test keeps substr in range.
        explanation.Append(display.substr(index).c_str());
    }
    explanation.Trim();

    // Standard error is reported here even when its option is off; it then has no effect on the
    // state.
    if (!texts.DisplayErr.IsEmpty()) {
        if (!explanation.IsEmpty()) explanation.Append("; ");
        CKvcString part;
        part.Format("StdErr=[%s]", texts.DisplayErr.c_str());
        explanation.Append(part);
    }
}

int ReadRunnerResultFile(const char* path, CKvcString& text) {
    const int result = KvcReadTextFile(path, text);
    // Any nonzero result empties the text, not only that of a missing file.
    if (result != 0) text.Set("");
    text.TrimRight('\r');
    text.TrimRight('\n');
    return result;
}
