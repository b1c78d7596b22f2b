/*
 * Replaces the event sink with one that records, then checks what KvcReportEvent hands to it: the
 * severity taken from the event id, the source, and the message built from a registered text and
 * typed arguments. The sink's return value is under the test's control, which allows delivery
 * failures to be played through. Sink and registered texts live outside the fixture, so both are
 * put back after each test.
 */
#include "foundation/KvcEventLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/eventlog/EventLog.h"

using tw::platform::EventRecord;
using tw::platform::EventSeverity;

namespace {

// Catches every record in place of syslog, and puts the previous sink back afterwards.
class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda holds a pointer to this fixture, so it must not stay installed once the test
        // object is gone.
        m_previous = tw::platform::SetEventSink([this](const EventRecord& record) {
            m_records.push_back(record);
            return m_sinkResult;
        });
    }
    void TearDown() override {
        tw::platform::SetEventSink(m_previous);
        // Passing null takes back the two texts that MessageText registers, so later tests do not
        // meet them.
        KvcSetEventText("TwTestSource", 0xC0000008u, nullptr);
        KvcSetEventText("TwTestSource", 0x40000001u, nullptr);
    }

    std::vector<EventRecord> m_records;
    // What the recording sink returns: 0 for success, otherwise an errno value.
    int m_sinkResult = 0;

private:
    tw::platform::EventSink m_previous;
};

TEST_F(EventLogTest, SeverityFromTheTopTwoBits) {
    struct Case {
        const char* behaviour;
        unsigned id;
        EventSeverity severity;
    };
    // Only bits 31 and 30 count. 0xBFFFFFFF has all other bits set, but begins with 10 in binary
    // and so is still a warning.
    const Case cases[] = {
        {"both bits: error", 0xC000000Au, EventSeverity::Error},
        {"top bit only: warning", 0x80000003u, EventSeverity::Warning},
        {"second bit only: information", 0x40000001u, EventSeverity::Information},
        {"neither bit: information", 0x00000007u, EventSeverity::Information},
        {"lower bits do not matter", 0xBFFFFFFFu, EventSeverity::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        m_records.clear();
        ASSERT_EQ(KvcReportEvent("KvsTwSvc", c.id, ""), 0);
        ASSERT_EQ(m_records.size(), 1u);
        EXPECT_EQ(m_records[0].severity, c.severity);
        EXPECT_EQ(m_records[0].source, "KvsTwSvc");
    }
}

TEST_F(EventLogTest, MessageText) {
    KvcSetEventText("TwTestSource", 0xC0000008u, "The kernel %1 ended after %2 seconds");
    KvcSetEventText("twtestsource", 0x40000001u, "Kernel initialized");
    struct Case {
        const char* behaviour;
        unsigned id;
        const char* expected;
    };
    const Case cases[] = {
        {"event without a text", 0xC000000Au, "Event 0xC000000A"},
        {"registered text, source without case", 0x40000001u, "Kernel initialized"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        m_records.clear();
        ASSERT_EQ(KvcReportEvent("TwTestSource", c.id, nullptr), 0);
        ASSERT_EQ(m_records.size(), 1u);
        EXPECT_EQ(m_records[0].message, c.expected);
    }

    // Separate calls, as the argument types differ. With placeholders, the values go to %1 and %2
    // in order; without them they are appended after a colon, joined by commas, as in "Kernel
    // initialized: -7, 0xFF, extra".
    m_records.clear();
    ASSERT_EQ(KvcReportEvent("TwTestSource", 0xC0000008u, "sd", "kvstwkrn", 42), 0);
    ASSERT_EQ(KvcReportEvent("TwTestSource", 0x40000001u, "dxs", -7, 255, "extra"), 0);
    ASSERT_EQ(KvcReportEvent("OtherSource", 0x40000001u, "S", "x"), 0);
    ASSERT_EQ(m_records.size(), 3u);
    EXPECT_EQ(m_records[0].message, "The kernel kvstwkrn ended after 42 seconds");
    EXPECT_EQ(m_records[1].message, "Kernel initialized: -7, 0xFF, extra");
    EXPECT_EQ(m_records[2].message, "Event 0x40000001: x") << "texts belong to their source";
}

TEST_F(EventLogTest, InsertionStrings) {
    struct Case {
        const char* behaviour;
        const char* types;
        int value;
        const char* expected;
    };
    // Each letter says how one argument is read and shown. For m, 0x80070005 is cut to its low 16
    // bits, 5, and gives the same message as 5 itself. A code without a message leaves an empty
    // string, but the colon and blank stay.
    const Case cases[] = {
        {"d: decimal", "d", -12, "Event 0x00000001: -12"},
        {"x: hexadecimal", "x", 0x1A2B, "Event 0x00000001: 0x1A2B"},
        {"X: letters in any case", "X", -1, "Event 0x00000001: 0xFFFFFFFF"},
        {"m: system message of a Windows code", "m", 5, "Event 0x00000001: Access is denied."},
        {"m: only the low 16 bits", "M", static_cast<int>(0x80070005u),
         "Event 0x00000001: Access is denied."},
        {"m: empty for a code without text", "m", 31999, "Event 0x00000001: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        m_records.clear();
        ASSERT_EQ(KvcReportEvent("TwTestSource", 1u, c.types, c.value), 0);
        ASSERT_EQ(m_records.size(), 1u);
        EXPECT_EQ(m_records[0].message, c.expected);
    }
    m_records.clear();
    // The cast makes the variadic call pass a character pointer, the type that belongs to the
    // letter s.
    ASSERT_EQ(KvcReportEvent("TwTestSource", 1u, "s", static_cast<const char*>(nullptr)), 0);
    ASSERT_EQ(m_records.size(), 1u);
    EXPECT_EQ(m_records[0].message, "Event 0x00000001: ");
}

TEST_F(EventLogTest, UnknownLetterWritesNothing) {
    errno = ENOTDIR;
    // The first letter is valid, yet nothing may be written: one unknown letter refuses the whole
    // event.
    EXPECT_EQ(KvcReportEvent("KvsTwSvc", 0xC0000004u, "sq", "text", 1), 87);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_TRUE(m_records.empty());
}

TEST_F(EventLogTest, SinkFailureIsAWindowsCodeAndErrnoIsKept) {
    struct Case {
        const char* behaviour;
        int sinkErrno;
        int expected;
    };
    const Case cases[] = {
        {"no syslog socket", ENOENT, 2},
        {"not allowed", EACCES, 5},
        {"out of memory", ENOBUFS, 8},
        {"anything else", EIO, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        m_sinkResult = c.sinkErrno;
        // EINTR is none of the sink's error values, so an errno overwritten with the sink's result
        // would be noticed. The failure must come back only through the return value.
        errno = EINTR;
        EXPECT_EQ(KvcReportEvent("KvsTwSvc", 0xC0000005u, ""), c.expected);
        EXPECT_EQ(errno, EINTR);
    }
}

}  // namespace
