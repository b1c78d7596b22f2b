/*
 * Runs steps that return or throw through the guard functions and checks the bool they hand back
 * and the record left in the error log. The fixture's DebugFolder supplies the log text,
 * ErrorRecords cuts each line to the part that stays the same between runs, and the tests compare
 * that with literal strings. KvcGuardAt and KvcGuardHere are checked through the log, KvcGuard
 * through a handler from the caller.
 */
#include "foundation/KvcGuard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/DebugFolder.h"

namespace {

// The error records without their time stamp and kind.
std::vector<std::string> ErrorRecords(const tw::test::DebugFolder& folder) {
    std::vector<std::string> records;
    std::istringstream in(folder.ErrorLog());
    for (std::string line; std::getline(in, line);) {
        const size_t file = line.find("file [");
        // A line without the marker is kept whole, so an unexpected record fails the comparison
        // instead of vanishing.
        records.push_back(file == std::string::npos ? line : line.substr(file));
    }
    return records;
}

class KvcGuardTest : public ::testing::Test {
protected:
    std::vector<std::string> Records() const { return ErrorRecords(m_folder); }
    tw::test::DebugFolder m_folder;
};

// Has no std::exception base, so a catch of that type misses it and there is no what() text to
// log.
struct NotAnException {};

TEST_F(KvcGuardTest, LogsWhatTheStepThrowsAndGoesOn) {
    struct Case {
        const char* name;
        const char* context;
        int throws;  // 0 returns, 1 std::exception, 2 something else
        bool returned;
        const char* record;  // null: no record
    };
    const Case cases[] = {
        {"a step that returns leaves no record", "Sort failed", 0, true, nullptr},
        {"the exception's text follows the context", "Sort failed", 1, false,
         "file [Guard:12]; Sort failed: disk full"},
        {"without a context the exception's text stands alone", nullptr, 1, false,
         "file [Guard:12]; disk full"},
        {"a throw that is no std::exception logs the context", "Sort failed", 2, false,
         "file [Guard:12]; Sort failed"},
        {"a throw that is no std::exception and no context", "", 2, false,
         "file [Guard:12]; Unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so a record from the case before would be counted again.
        // Removing a file that does not exist is no error.
        std::filesystem::remove(m_folder.Debug() / "Korvane.log");
        bool ran = false;
        const bool returned = KvcGuardAt("Guard", 12, c.context, [&] {
            ran = true;
            if (c.throws == 1) throw std::runtime_error("disk full");
            if (c.throws == 2) throw NotAnException{};
        });
        EXPECT_TRUE(ran);
        EXPECT_EQ(returned, c.returned);
        const std::vector<std::string> records = Records();
        if (c.record == nullptr) {
            EXPECT_TRUE(records.empty());
        } else {
            EXPECT_EQ(records, std::vector<std::string>{c.record});
        }
    }
}

TEST_F(KvcGuardTest, HandsTheTextToTheCallersHandler) {
    std::vector<std::string> seen;
    // The handler gets null for a throw without text, such as 42, and a std::string must not be
    // built from null.
    const auto handler = [&](const char* what) { seen.push_back(what ? what : "(none)"); };
    EXPECT_FALSE(KvcGuard([] { throw std::logic_error("bad state"); }, handler));
    EXPECT_FALSE(KvcGuard([] { throw 42; }, handler));
    EXPECT_TRUE(KvcGuard([] {}, handler));
    EXPECT_EQ(seen, (std::vector<std::string>{"bad state", "(none)"}));
    EXPECT_TRUE(Records().empty());
}

TEST_F(KvcGuardTest, HereLogsTheCallersLine) {
    // Must stay directly above the call, because the + 1 stands for the next line.
    const int line = __LINE__ + 1;
    KvcGuardHere("Guard", "Open failed", [] { throw std::runtime_error("gone"); });
    EXPECT_EQ(Records(), std::vector<std::string>{"file [Guard:" + std::to_string(line) +
                                                  "]; Open failed: gone"});
}

}  // namespace
