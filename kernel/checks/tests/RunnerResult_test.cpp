// The parsers of printed texts, the script result rule in both variants and the runner result
// file.
#include "kernel/checks/RunnerResult.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kernel/checks/WThreadCheck.h"

namespace {

// Checks how the text printed by a script or runner becomes a check's state, explanation and data.
// The parsing tests hand raw texts straight to ParseRunnerOutput and ParseRunnerError. The rule
// test runs ParseRunnerTexts first and gives the RunnerTexts it fills to ApplyScriptResultRule, so
// its rows depend on the parsing too. The last test writes real files to a temporary folder and
// reads them back with ReadRunnerResultFile.
TEST(RunnerResultParse, OutputGivesDisplayLowerAndDataTexts) {
    const std::string longLine(300, 'a');
    const struct {
        const char* behaviour;
        std::string source;
        const char* display;
        std::string lower;
        const char* data;  // "(kept)" when the value before the parse stays
    } cases[] = {
        {"plain text", "Success: all fine\n\n", "Success: all fine", "success: all fine", "(kept)"},
        {"CRs go before LFs: a raw CR LF leaves a dot", "ok\r\n", "ok.", "ok.", "(kept)"},
        {"trailing CRs go", "ok\r\r", "ok", "ok", "(kept)"},
        {"data keyword cuts the text", "Success: disk ok DATA: 42 \r\n", "Success: disk ok ",
         "success: disk ok ", "42"},
        {"data value lower-cased and trimmed", "ok Data :\tVALUE X\r\n\n", "ok ", "ok ", "value x"},
        {"keyword at the start keeps the text", "data:17", "data:17", "data:17", "17"},
        {"keyword without a colon is no keyword", "database is up", "database is up",
         "database is up", "(kept)"},
        {"keyword ending a longer word", "Metadata: 5", "Meta", "meta", "5"},
        {"unprintable bytes become dots",
         "a\tb\x01"
         "c\n",
         "a.b.c", "a.b.c", "(kept)"},
        {"line ends inside stay as dots", "one\r\ntwo\n", "one..two", "one..two", "(kept)"},
        {"long text cut for display", longLine, "", std::string(300, 'a'), "(kept)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcString work, display, lower, data("(kept)");
        ParseRunnerOutput(c.source.c_str(), work, display, lower, data);
        // An empty display in the table means that the display text is not compared. The only such
        // row is the one with 300 letters, and its cut is checked after the loop.
        if (*c.display != '\0') {
            EXPECT_STREQ(c.display, display.c_str());
        }
        EXPECT_EQ(c.lower, lower.c_str());
        EXPECT_STREQ(c.data, data.c_str());
    }
    CKvcString work, display, lower, data;
    ParseRunnerOutput(longLine.c_str(), work, display, lower, data);
    // 252 letters and three dots make 255 characters, so the dots count within the display limit.
    // The lower-case text of the same input kept all 300 letters in the loop above.
    EXPECT_EQ(std::string(252, 'a') + "...", display.c_str());
}

TEST(RunnerResultParse, VeryLongOutputIsCutAt16384Characters) {
    const std::string huge(20000, 'x');
    CKvcString work, display, lower;
    ParseRunnerError(huge.c_str(), work, display, lower);
    // Here the dots come on top of the limit: 20000 characters become 16384 and three dots, 16387
    // in all. A text of just the maximum length would therefore be the wrong expectation.
    EXPECT_EQ(std::string(kRunnerTextMaxLength, 'x') + "...", lower.c_str());
    EXPECT_EQ(kRunnerDisplayMaxLength, display.GetLength());
}

TEST(RunnerResultParse, ErrorHasNoDataKeyword) {
    CKvcString work, display, lower;
    // ParseRunnerOutput would cut this text before the keyword and take "3" as data. The error
    // parser has no data argument and keeps the text whole, dropping only the line end.
    ParseRunnerError("Access DENIED data: 3\n", work, display, lower);
    EXPECT_STREQ("Access DENIED data: 3", display.c_str());
    EXPECT_STREQ("access denied data: 3", lower.c_str());
}

// A head word counts only at the very start, in any case: "  success now" gives 8. Without one,
// Plain quotes the output as StdOut=[hello], while Ssh puts its message about the missing keyword
// in front.
TEST(RunnerResultRule, JudgesOutputAndErrorAsTheVariantSays) {
    // After "success", 260 blanks push the x to character 268, past what the display text holds.
    // That row expects state 1 with an empty explanation.
    const std::string blanks(260, ' ');
    const struct {
        const char* behaviour;
        std::string out;
        std::string err;
        const char* options;
        // Position in options of the character that lets standard error decide; the character
        // after it gives the state. With position 1, "012" gives 2, "011" gives 1, "01" gives 8 as
        // nothing follows, and "00" leaves the decision to the output. With position 2, "0100"
        // does not decide, although its second character is 1.
        int errorOption;
        ScriptResultVariant variant;
        // 1 is success, 2 is error and 8 is uncertain.
        int32_t state;
        std::string explanation;
        const char* data;
    } cases[] = {
        {"success head word", "success: all fine", "", "00", 1, ScriptResultVariant::Plain, 1,
         "all fine", ""},
        {"error head word", "ERROR disk full", "", "00", 1, ScriptResultVariant::Plain, 2,
         "disk full", ""},
        {"uncertain head word", "Uncertain", "", "", 1, ScriptResultVariant::Plain, 8, "", ""},
        {"no head word", "hello", "", "00", 1, ScriptResultVariant::Plain, 8, "StdOut=[hello]", ""},
        {"only the data keyword", "data:12", "", "00", 1, ScriptResultVariant::Plain, 8,
         "StdOut=[data:12]", "12"},
        {"capitals with data", "SUCCESS: Copied  data: ABC", "", "00", 1,
         ScriptResultVariant::Plain, 1, "Copied", "abc"},
        {"blanks before the head word", "  success now", "", "00", 1, ScriptResultVariant::Plain, 8,
         "success now", ""},
        {"head word then many blanks", "success" + blanks + "x", "", "00", 1,
         ScriptResultVariant::Plain, 1, "", ""},
        {"standard error decides as error", "success", "boom", "012", 1, ScriptResultVariant::Plain,
         2, "StdErr=[boom]", ""},
        {"standard error decides as success", "error", "warn", "011", 1, ScriptResultVariant::Plain,
         1, "StdErr=[warn]", ""},
        {"standard error decides as uncertain", "success", "x", "01", 1, ScriptResultVariant::Plain,
         8, "StdErr=[x]", ""},
        {"standard error appended when it does not decide", "success: ok", "note", "00", 1,
         ScriptResultVariant::Plain, 1, "ok; StdErr=[note]", ""},
        {"blank standard error does not decide", "success: ok", "  ", "012", 1,
         ScriptResultVariant::Plain, 1, "ok; StdErr=[  ]", ""},
        {"appended without a separator to nothing", "success", "note", "00", 1,
         ScriptResultVariant::Plain, 1, "StdErr=[note]", ""},
        {"ssh keyword missing", "hello", "", "000", 2, ScriptResultVariant::Ssh, 8,
         "Keyword [success|error|uncertain] missing in StdOut; StdOut=[hello]", ""},
        {"ssh head word", "error: bad", "", "000", 2, ScriptResultVariant::Ssh, 2, "bad", ""},
        {"ssh uses the third option", "success", "oops", "0012", 2, ScriptResultVariant::Ssh, 2,
         "StdErr=[oops]", ""},
        {"ssh second option does not decide", "success", "oops", "0100", 2,
         ScriptResultVariant::Ssh, 1, "StdErr=[oops]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        RunnerTexts texts;
        ParseRunnerTexts(c.out.c_str(), c.err.c_str(), texts);
        // The start values appear in no row, so an output that the rule leaves unwritten fails the
        // test, also where an empty text is expected.
        int32_t state = -1;
        CKvcString data("old"), explanation("old");
        ApplyScriptResultRule(texts, c.options, c.errorOption, c.variant, state, data, explanation);
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(c.explanation, explanation.c_str());
        EXPECT_STREQ(c.data, data.c_str());
    }
}

TEST(RunnerResultFile, ReadsTheLineWithoutItsLineEnd) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tw-runner-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string path = std::string(pattern) + "/res.txt";
    const struct {
        const char* behaviour;
        const char* content;
        const char* text;
    } cases[] = {
        {"code alone", "0", "0"},
        {"code with CR LF", "-1\r\n", "-1"},
        {"code and message", "29236||failed to start\n\n", "29236||failed to start"},
        {"empty file", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // The stream is a temporary and closes at the end of this statement, so the content is in
        // the file before it is read. Truncating drops the row before.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        CKvcString text;
        // An empty file counts as read and gives an empty text; only the missing file below
        // returns -1.
        EXPECT_EQ(0, ReadRunnerResultFile(path.c_str(), text));
        EXPECT_STREQ(c.text, text.c_str());
    }
    ::unlink(path.c_str());
    // The old value shows that a failed read clears the text instead of leaving the last one.
    CKvcString text("old");
    EXPECT_EQ(-1, ReadRunnerResultFile(path.c_str(), text));
    EXPECT_STREQ("", text.c_str());
    ::rmdir(pattern);
}

}  // namespace
