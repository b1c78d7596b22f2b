#include "kernel/dispatch/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Values that would break a command line quoted by plain enclosing: quotes, backslashes
// before quotes and at the end, blanks, tabs, line breaks, shell characters.
const std::vector<std::string> kHostileValues = {
    "",
    "plain",
    "two words",
    "a\"b",
    "\" \"",
    "x\" \"-rf\" \"/",
    "trailing\\",
    "trailing\\\\",
    "\\\\server\\share\\",
    "back\\\"slash quote",
    "\\\"",
    "\"\"",
    "tab\there",
    "line\nbreak\r\nend",
    "$(reboot); `id` | & > < %PATH% ^",
    "  leading and trailing  ",
    "unicode \xc3\xa9\xe2\x82\xac",
};

TEST(CommandLineTest, QuotedValuesSplitBackUnchanged) {
    for (const std::string& value : kHostileValues) {
        SCOPED_TRACE("value [" + value + "]");
        CKvcString quoted;
        TwQuoteCommandArgument(value.c_str(), quoted);
        EXPECT_EQ(Args{value}, TwSplitCommandLine(quoted));
    }
}

TEST(CommandLineTest, LineOfManyHostileValuesKeepsEachArgument) {
    std::string line = "\"c:\\tools\\alert.exe\"";
    Args expected = {"c:\\tools\\alert.exe"};
    for (const std::string& value : kHostileValues) {
        CKvcString quoted;
        TwQuoteCommandArgument(value.c_str(), quoted);
        line += " " + quoted.str();
        expected.push_back(value);
    }
    EXPECT_EQ(expected, TwSplitCommandLine(line.c_str()));
}

TEST(CommandLineTest, PlainEnclosingWouldAddArguments) {
    // The form that only wraps a value in quotes lets a quote in the value end the argument.
    const std::string value = "x\" \"--delete";
    const std::string plain = "\"" + value + "\"";
    ASSERT_EQ(2u, TwSplitCommandLine(plain.c_str()).size());
    CKvcString quoted;
    TwQuoteCommandArgument(value.c_str(), quoted);
    EXPECT_EQ(Args{value}, TwSplitCommandLine(quoted));
}

TEST(CommandLineTest, QuotingEscapesOnlyWhatTheRulesNeed) {
    struct Row {
        const char* name;
        const char* value;
        const char* quoted;
    };
    const Row rows[] = {
        {"plain text is enclosed", "abc", "\"abc\""},
        {"empty value is an empty pair", "", "\"\""},
        {"quote gets a backslash", "a\"b", "\"a\\\"b\""},
        {"backslash inside stays single", "c:\\x\\y", "\"c:\\x\\y\""},
        {"trailing backslash doubled before the closing quote", "c:\\x\\", "\"c:\\x\\\\\""},
        {"backslashes before a quote doubled plus one", "a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CKvcString out;
        EXPECT_STREQ(row.quoted, TwQuoteCommandArgument(row.value, out).c_str());
    }
}

TEST(CommandLineTest, SplitterFollowsTheWindowsArgumentRules) {
    struct Row {
        const char* name;
        const char* line;
        Args args;
    };
    const std::vector<Row> rows = {
        {"blanks separate, quotes group", "\"abc\" d e", {"abc", "d", "e"}},
        {"backslashes without a quote stay", "a\\\\b d\"e f\"g h", {"a\\\\b", "de fg", "h"}},
        {"odd backslashes give a literal quote", "a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
        {"even backslashes leave a delimiter", "a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
        {"double quote inside a quoted run is literal", "a\"b\"\" c d", {"ab\" c d"}},
        {"empty pair is an empty argument", "x \"\" y", {"x", "", "y"}},
        {"tabs and runs of blanks separate", "  a\t\tb   ", {"a", "b"}},
        {"line breaks separate", "a\r\nb\nc", {"a", "b", "c"}},
        {"unclosed quote runs to the end", "a \"b c", {"a", "b c"}},
        {"empty line has no arguments", "", {}},
        {"blank line has no arguments", " \t ", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.args, TwSplitCommandLine(row.line));
    }
    EXPECT_TRUE(TwSplitCommandLine(nullptr).empty());
}

TEST(CommandLineTest, ProgramPartIsQuotedBeforeTheFirstVariableOrQuote) {
    struct Row {
        const char* name;
        const char* text;
        const char* quoted;
    };
    const Row rows[] = {
        {"program and a variable", "c:\\tools\\alert.exe <%DISPLAYNAME%>",
         "\"c:\\tools\\alert.exe\" <%DISPLAYNAME%>"},
        {"program path with blanks and a quoted argument", "c:\\Program Files\\x.exe \"-v\" <%ID%>",
         "\"c:\\Program Files\\x.exe\" \"-v\" <%ID%>"},
        {"variable comes before a quote", "run.exe <%ID%> \"x\"", "\"run.exe\" <%ID%> \"x\""},
        {"neither: trimmed and quoted whole", "  c:\\a b\\c.exe  ", "\"c:\\a b\\c.exe\""},
        {"trailing backslash of a folder kept", "c:\\tools\\", "\"c:\\tools\\\\\""},
        {"leading quote names the program", "\"/opt/my tools/alert.sh\" <%ID%>",
         "\"/opt/my tools/alert.sh\" <%ID%>"},
        {"leading quote with arguments", " \"/opt/my tools/a.sh\"  -v \"x y\" <%ID%>",
         "\"/opt/my tools/a.sh\" -v \"x y\" <%ID%>"},
        {"quoted program alone", "\"/opt/my tools/alert.sh\"", "\"/opt/my tools/alert.sh\""},
        {"unclosed leading quote runs to the end", "\"/opt/a b", "\"/opt/a b\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CKvcString out;
        EXPECT_STREQ(row.quoted, TwQuoteProgram(row.text, out).c_str());
    }
    CKvcString out;
    TwQuoteProgram("c:\\tools\\", out);
    EXPECT_EQ(Args{"c:\\tools\\"}, TwSplitCommandLine(out));
    TwQuoteProgram("\"/opt/my tools/alert.sh\" \"a b\"", out);
    EXPECT_EQ((Args{"/opt/my tools/alert.sh", "a b"}), TwSplitCommandLine(out));
}

}  // namespace
