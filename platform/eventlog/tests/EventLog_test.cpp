/*
 * Checks the syslog writer against a real local socket, and the replaceable sink with lambdas. The
 * fixture binds a datagram socket in a new folder and passes its path to WriteEventToSyslog, so
 * nothing reaches the system's log; Receive then takes the queued message for comparison. The sink
 * test goes through WriteEvent instead and needs no socket. The sink is shared by the whole
 * process, so that test has to put the earlier one back.
 */
#include "platform/eventlog/EventLog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TextShape.h"

namespace fs = std::filesystem;
using tw::platform::EventRecord;
using tw::platform::EventSeverity;
using tw::platform::EventSink;
using tw::platform::SetEventSink;
using tw::platform::WriteEvent;
using tw::platform::WriteEventToSyslog;

namespace {

// A datagram socket in a temporary folder standing in for /dev/log.
class SyslogSocket : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tw-log-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // buffer, and pattern holds the real folder afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        m_dir = pattern;
        m_path = (m_dir / "log").string();
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path is a fixed array; a strictly smaller size leaves room for the NUL that strcpy
        // adds.
        ASSERT_LT(m_path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, m_path.c_str());
        ASSERT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
    }

    void TearDown() override {
        // Also runs after an assertion in SetUp failed, when m_fd may still be -1.
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // The datagram already queued (the writer sends before it returns).
    std::string Receive() {
        char buffer[65536];
        // Without MSG_DONTWAIT a writer that sent nothing would hang the test; this way the result
        // is an empty string, which fails the length check.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
    }

    fs::path m_dir;
    std::string m_path;
    int m_fd = -1;
};

TEST_F(SyslogSocket, WritesPriorityTagAndMessage) {
    struct Case {
        const char* behaviour;
        EventSeverity severity;
        const char* source;
        const char* priority;
        const char* tag;
    };
    // The priority is the facility plus the severity: daemon is 24, and err 3, warning 4 and info
    // 6 give 27, 28 and 30.
    const Case cases[] = {
        {"error is daemon.err", EventSeverity::Error, "KvsTwSvc", "<27>", "KvsTwSvc"},
        {"warning is daemon.warning", EventSeverity::Warning, "KvsTwSvc", "<28>", "KvsTwSvc"},
        {"information is daemon.info", EventSeverity::Information, "KvsTwSvc", "<30>", "KvsTwSvc"},
        {"blanks and colons cannot end the tag", EventSeverity::Information, "My Source:1", "<30>",
         "My_Source_1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        ASSERT_EQ(WriteEventToSyslog({c.source, c.severity, "Kernel started"}, m_path.c_str()), 0);
        // The priority, a timestamp such as "Dec  6 03:20:39", the tag with the process ID.
        std::string tail = " ";
        tail.append(c.tag)
            .append("[")
            .append(std::to_string(::getpid()))
            .append("]: Kernel started");
        const std::string received = Receive();
        const std::string_view priority(c.priority);
        const std::string_view stamp("Aaa _9 99:99:99");
        // Has to stop the test on a mismatch, since substr below throws when its start lies past
        // the end. The stamp is 15 characters long on any date because the day is padded to two
        // places.
        ASSERT_EQ(received.size(), priority.size() + stamp.size() + tail.size()) << received;
        EXPECT_EQ(received.substr(0, priority.size()), priority) << received;
        const std::string_view at =
            std::string_view(received).substr(priority.size(), stamp.size());
        EXPECT_TRUE(tw::test::HasShape(at, stamp)) << received;
        EXPECT_EQ(received.substr(priority.size() + stamp.size()), tail) << received;
    }
}

TEST_F(SyslogSocket, MissingSocketIsReported) {
    const std::string missing = (m_dir / "absent").string();
    EXPECT_EQ(WriteEventToSyslog({"KvsTwSvc", EventSeverity::Error, "x"}, missing.c_str()), ENOENT);
}

TEST(EventSink, ReplacesAndRestores) {
    std::vector<EventRecord> seen;
    // The lambda refers to the local vector, so it must not stay installed after this test
    // returns.
    EventSink previous = SetEventSink([&seen](const EventRecord& record) {
        seen.push_back(record);
        return 0;
    });
    // An empty function stands for syslog, and passing it back below restores that default.
    EXPECT_FALSE(previous) << "syslog is the default";
    EXPECT_EQ(WriteEvent({"KvsTwSvc", EventSeverity::Warning, "Queue full"}), 0);

    EventSink failing = [](const EventRecord&) { return EACCES; };
    EventSink mine = SetEventSink(failing);
    EXPECT_EQ(WriteEvent({"KvsTwSvc", EventSeverity::Error, "dropped"}), EACCES);
    // Done before the first ASSERT, so that an early return cannot leave a test sink installed.
    SetEventSink(previous);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].source, "KvsTwSvc");
    EXPECT_EQ(seen[0].severity, EventSeverity::Warning);
    EXPECT_EQ(seen[0].message, "Queue full");
    // Calling an empty std::function would throw. The returned sink still works once it is no
    // longer installed, so the direct call adds a second record to seen.
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine({"a", EventSeverity::Information, "b"}), 0);
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
