// The init texts of the runners as the clients read them: missing fields, the defaults of
// port and time-out, the escape rule (a "||" inside a field stays in it), Tunnelkit's quote
// rule, and the result file writer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/KvcRunnerFields.h"
#include "runners/common/RunnerInit.h"
#include "runners/ferrykit/Ferrykit.h"
#include "runners/relaykit/Relaykit.h"
#include "runners/tunnelkit/Tunnelkit.h"

namespace {

// Binary mode keeps the bytes as written, so line ends are compared exactly.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splitting has to undo joining for any content of the fields, since commands and scripts travel
// in them.
TEST(RunnerFields, JoinedFieldsSplitBackWhole) {
    // The hard cases are a field that ends in a backslash right before the separator, a lone "|",
    // a field made only of pipes, and a single empty field, which must come back as one field and
    // not none. Each case needs at least one field because the trace below reads fields[0].
    const std::vector<std::vector<std::string>> cases = {
        {"host", "user", "pw", "echo hi", "0"},
        {"test -f x || echo missing", "a|b", "back\\slash", "ends with \\", "|", ""},
        {"line one\nline two\r\n", "\\|", "||||"},
        {""},
    };
    for (const auto& fields : cases) {
        SCOPED_TRACE(fields[0]);
        EXPECT_EQ(KvcSplitRunnerFields(KvcJoinRunnerFields(fields)), fields);
    }
    // A text without "\" or "|" inside its fields reads as it stands.
    EXPECT_EQ(KvcJoinRunnerFields({"a", "b c", "d"}), "a||b c||d");
    // Four pipes are two separators with an empty field between them.
    EXPECT_EQ(KvcSplitRunnerFields("a||||c"), (std::vector<std::string>{"a", "", "c"}));
}

// Each case gives the text and what the getters must return after Initialize, so the defaults are
// checked together with the positions of the fields.
TEST(RunnerFields, TunnelkitReadsItsFields) {
    struct Case {
        const char* behaviour;
        std::string text;
        const char* host;
        long port;
        const char* script;
        long timeout;
        bool accept;
        const char* resultFile;
    };
    // Counted from 0, the port is field 2, the accept flag 6, the script 7, the time-out 8 and the
    // result file 9. A time-out of 1 stays 1, as the default replaces only values not above 0. In
    // the last case the C++ literal holds \|\|, which reads back as a plain || inside the script,
    // so the time-out and the result file keep their places.
    const Case cases[] = {
        {"all twelve", "t||h||2222||u||p||k||1||uptime||7000||r||o||e", "h", 2222, "uptime", 7000,
         true, "r"},
        {"port and time-out 0", "t||h||0||u||p||k||0||s||0||r||o||e", "h", 22, "s", 5000, false,
         "r"},
        {"port and time-out empty", "t||h||||u||p||k||0||s||||r||o||e", "h", 22, "s", 5000, false,
         "r"},
        {"port and time-out not numbers", "t||h||x||u||p||k||0||s||y||r||o||e", "h", 22, "s", 5000,
         false, "r"},
        {"fewer fields: no accept", "t||h", "h", 22, "", 5000, false, ""},
        {"accept only with 1", "t||h||22||u||p||k||yes||s||1||r||o||e", "h", 22, "s", 1, false,
         "r"},
        {"wrapped in double quotes", "\"t||h||22||u||p||k||1||s||1||r||o||e\"", "h", 22, "s", 1,
         true, "r"},
        {"a script with quotes", "t||h||22||u||p||k||1||echo \"a b\"||1||r||o||e", "h", 22,
         "echo \"a b\"", 1, true, "r"},
        {"a script with an escaped ||",
         "t||h||22||u||p||k||1||test -f x \\|\\| echo \"missing\"||1||r||o||e", "h", 22,
         "test -f x || echo \"missing\"", 1, true, "r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // A new runner for each case, so nothing read from one text can show up in the next.
        CTunnelkit runner;
        runner.Initialize(c.text);
        EXPECT_EQ(runner.GetLogOn().Host, c.host);
        EXPECT_EQ(runner.GetLogOn().GetPort(), c.port);
        EXPECT_EQ(runner.GetScript(), c.script);
        EXPECT_EQ(runner.GetTimeoutMs(), c.timeout);
        EXPECT_EQ(runner.GetLogOn().AcceptHostKey, c.accept);
        EXPECT_EQ(runner.GetResultFile(), c.resultFile);
    }
}

TEST(RunnerFields, FerrykitAndRelaykitReadTheirFields) {
    CFerrykit ferry;
    // Field 6 is empty here, which must read as "do not accept" and still count as a field:
    // otherwise the remote file, the local file and the result file would each move up by one.
    ferry.Initialize("t||h||x||u||p||k||||/remote/f||/local/f||res");
    EXPECT_EQ(ferry.GetLogOn().GetPort(), 22);
    EXPECT_FALSE(ferry.GetLogOn().AcceptHostKey);
    EXPECT_EQ(ferry.GetRemoteFile(), "/remote/f");
    EXPECT_EQ(ferry.GetLocalFile(), "/local/f");
    EXPECT_EQ(ferry.GetResultFile(), "res");
    CFerrykit shortFerry;
    // Two fields only: the flag stays false and the result file is "", a path for which the writer
    // creates nothing.
    shortFerry.Initialize("t||h");
    EXPECT_FALSE(shortFerry.GetLogOn().AcceptHostKey);
    EXPECT_EQ(shortFerry.GetResultFile(), "");

    // The time-out is field 4. The first three texts hold "0", nothing and "x" there, and the last
    // one ends before it; all four must give 5000.
    const struct {
        const char* text;
        long timeout;
    } relays[] = {{"h||u||p||cmd||0||r||o||e||l", 5000},
                  {"h||u||p||cmd||||r||o||e||l", 5000},
                  {"h||u||p||cmd||x||r||o||e||l", 5000},
                  {"h||u||p||cmd||1234||r||o||e||l", 1234},
                  {"h||u||p||cmd", 5000}};
    for (const auto& relay : relays) {
        SCOPED_TRACE(relay.text);
        CRelaykit runner;
        runner.Initialize(relay.text);
        EXPECT_EQ(runner.GetCommand(), "cmd");
        EXPECT_EQ(runner.GetTimeoutMs(), relay.timeout);
    }
}

TEST(RunnerFields, TheResultFileHoldsTheCodeAndAMessage) {
    // The folder's name is fixed, so it may be there already; create_directories accepts that.
    const std::string folder = std::filesystem::temp_directory_path() / "tw-runner-result";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/res.txt";
    struct Case {
        long code;
        const char* message;
        const char* text;
    };
    // Without a message there is no "||", just the code and a line end.
    const Case cases[] = {{0, "", "0\n"},
                          {-1, "", "-1\n"},
                          {22912, "remote file [/x] not opened: no such file",
                           "22912||remote file [/x] not opened: no such file\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The older text is longer than the new results, so any of it left behind would show in
        // the comparison.
        std::ofstream(path) << "an older and much longer result of the last run";
        WriteRunnerResultFile(path, c.code, c.message);
        EXPECT_EQ(Read(path), c.text);
    }
    // A folder that does not exist: nothing is written, nothing breaks.
    WriteRunnerResultFile(folder + "/missing/res.txt", 0, "");
    // Creating a file does not create its parent folder, so the open fails and the writer returns
    // without a trace on disk.
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
    std::filesystem::remove_all(folder);
}

}  // namespace
