/*
 * Checks that quoting, joining and splitting command lines undo one another and that the splitter
 * follows the Windows argument rules. A list of hostile values is quoted one by one, in one long
 * line and through the join, and the splitter has to return each value unchanged. Two tables then
 * fix the exact text the quoting makes and the reading of lines written by hand. The last tests
 * give the splitter a callback that replaces markers, whose text must land in the current argument
 * without being read as syntax.
 */
#include "kernel/dispatch/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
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
    // The expected list has exactly one element, so the empty value must come back as one empty
    // argument, not as no argument.
    for (const std::string& value : kHostileValues) {
        SCOPED_TRACE("value [" + value + "]");
        CKvcString quoted;
        TwQuoteCommandArgument(value.c_str(), quoted);
        EXPECT_EQ(Args{value}, TwSplitCommandLine(quoted));
    }
}

TEST(CommandLineTest, LineOfManyHostileValuesKeepsEachArgument) {
    // Enclosing the path by hand is enough here: its backslashes stand before letters, not before
    // a quote.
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
    // Gives "x" "--delete" as the line: the value's first quote closes the run and the blank after
    // it separates, so the splitter sees x and --delete.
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
    // Backslashes matter only in front of a quote. In the last row the one backslash before the
    // quote becomes 2 * 1 + 1 = 3; in the row before it the trailing one becomes two, or the
    // closing quote would be read as literal.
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
    // Three backslashes before a quote give one backslash and a literal quote; four give two
    // backslashes and a quote that opens or closes a run. In the fifth row the doubled quote gives
    // one literal quote and leaves the run open, so the blanks behind it stay in the single
    // argument.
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

TEST(CommandLineTest, JoinedArgumentsSplitBackUnchanged) {
    CKvcString line;
    // All three joins use the same string, so text left over from an earlier join would show in
    // the later comparisons.
    EXPECT_EQ(kHostileValues, TwSplitCommandLine(TwJoinCommandLine(kHostileValues, line)));
    EXPECT_STREQ("\"a b\" \"\" \"c\\\\\"", TwJoinCommandLine({"a b", "", "c\\"}, line).c_str());
    EXPECT_STREQ("", TwJoinCommandLine({}, line).c_str());
}

// The marker "<V>" gives value; "<ROOT>" gives "/opt/my root/".
std::vector<std::string> SplitWithMarkers(const char* line, const std::string& value) {
    // The callback sees the rest of the line, appends its replacement to the argument being built
    // and returns how many characters of the line it used; 0 means that no marker starts here.
    return TwSplitCommandLine(line, [&](std::string_view rest, std::string& arg) -> size_t {
        for (const auto& [marker, text] :
             {std::pair<std::string_view, std::string_view>{"<V>", value},
              {"<ROOT>", "/opt/my root/"}}) {
            // A rest shorter than the marker is no special case: substr cuts the length to what is
            // there, and the comparison fails.
            if (rest.substr(0, marker.size()) == marker) {
                arg += text;
                // The length of the marker, not of the text: for "<V>" it is 3 however long the
                // value is, so the splitter goes on behind the marker and does not read the value.
                return marker.size();
            }
        }
        return 0;
    });
}

TEST(CommandLineTest, MarkerValuesStayInTheArgumentTheyStandIn) {
    struct Row {
        const char* name;
        const char* line;
        Args args;
    };
    // A value made of everything the line's own rules would read.
    const std::string value = "a\" \"-x\" b\\\\\" 'c' \\";
    // The value ends in a backslash, so in the second row that backslash meets the closing quote
    // of the line. It must not escape the quote, or q would be drawn into the same argument.
    const std::vector<Row> rows = {
        {"alone", "p <V> q", {"p", value, "q"}},
        {"inside the administrator's quotes", "p \"<V>\" q", {"p", value, "q"}},
        {"inside a word", "p --a=<V>-b q", {"p", "--a=" + value + "-b", "q"}},
        {"inside a quoted run with text", "p \"x <V> y\"", {"p", "x " + value + " y"}},
        {"after backslashes, which stay", "p \\\\<V>", {"p", "\\\\" + value}},
        {"two markers in one word", "p <V><V>", {"p", value + value}},
        {"marker opens the line", "<V> p", {value, "p"}},
        {"root with blanks is one path", "<ROOT>bin/x <V>", {"/opt/my root/bin/x", value}},
        {"ordinary text keeps the rules", "p \"a b\" c\\\"d", {"p", "a b", "c\"d"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.args, SplitWithMarkers(row.line, value));
    }
    // An empty value alone is still its own argument: the arguments behind keep their places.
    EXPECT_EQ((Args{"p", "", "q"}), SplitWithMarkers("p <V> q", ""));
    EXPECT_EQ((Args{"p", "", "q"}), SplitWithMarkers("p \"<V>\" q", ""));
}

}  // namespace
