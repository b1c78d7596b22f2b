/*
 * Checks the listing of login sessions, the delivery of a message to them and the cleaning of its
 * text, without touching the machine's real sessions. The fixture keeps its own utmp file in a
 * temporary folder and gives each case two pseudo terminals in place of logged-in users. A
 * delivery case first adds records, which name the terminals by their line below /dev, then calls
 * the function under test with m_options and reads the master sides to see what arrived. The utmp
 * file does not exist until the first record is added.
 */
#include "platform/popup/Popup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text/AsciiCase.h"

namespace tw::platform::popup {
namespace {

// A pseudo terminal whose slave side stands for a user's session; the test reads what was
// written to it from the master side.
class Terminal {
public:
    Terminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
        const char* name = ::ptsname(m_master);
        if (name == nullptr) return;
        // Copied at once: ptsname may return a static buffer that the next Terminal's call
        // overwrites.
        m_device = name;
        // Kept open so that what was written stays readable on the master side.
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
        // Messages on ("mesg y"), as a login sets it; some systems create ptys 0600.
        if (m_slave >= 0) ::fchmod(m_slave, 0620);
        ::fcntl(m_master, F_SETFL, O_NONBLOCK);
    }
    ~Terminal() {
        if (m_slave >= 0) ::close(m_slave);
        if (m_master >= 0) ::close(m_master);
    }
    bool Ok() const { return m_slave >= 0; }
    // "pts/N" below /dev.
    std::string Line() const { return m_device.substr(std::strlen("/dev/")); }
    const std::string& Device() const { return m_device; }
    // Takes out all that is waiting, so the next call sees newer output only. The master is
    // non-blocking: once it is drained, read returns -1 and the loop ends instead of hanging.
    std::string Read() const {
        std::string out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof(buffer));
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_device;
};

std::string CurrentUser() {
    const passwd* account = ::getpwuid(::geteuid());
    return account != nullptr ? account->pw_name : "";
}

// A process id that no process has now: a child that has been reaped.
pid_t EndedPid() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stdio buffers inherited from the test program, which would
    // otherwise run or be flushed a second time.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class PopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-popup-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_folder = pattern;
        ASSERT_TRUE(m_terminal.Ok());
        ASSERT_TRUE(m_other.Ok());
        m_user = CurrentUser();
        ASSERT_FALSE(m_user.empty());
        // Only a path so far: AddRecord creates the file, and the case without a sessions database
        // relies on its absence.
        m_options.UtmpFile = m_folder + "/utmp";
        m_options.HostName = "watchhost.example.net";
        m_options.Now = 1700000000;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    void AddRecord(short type, const std::string& user, const std::string& line, pid_t pid) {
        struct utmp record {};
        record.ut_type = type;
        record.ut_pid = pid;
        // The record starts zeroed, so a shorter name stays NUL-padded. One that fills the field
        // has no NUL, which utmp permits.
        std::strncpy(record.ut_user, user.c_str(), sizeof(record.ut_user));
        std::strncpy(record.ut_line, line.c_str(), sizeof(record.ut_line));
        FILE* file = std::fopen(m_options.UtmpFile.c_str(), "ab");
        ASSERT_NE(nullptr, file);
        std::fwrite(&record, sizeof(record), 1, file);
        std::fclose(file);
    }
    // The user's session on m_terminal, a second user's on m_other, a stale entry and a login
    // prompt.
    void AddSessions() {
        AddRecord(USER_PROCESS, m_user, m_terminal.Line(), ::getpid());
        AddRecord(USER_PROCESS, "operator2", m_other.Line(), ::getpid());
        AddRecord(USER_PROCESS, m_user, "pts/999", EndedPid());
        // This process is alive too, so the record type alone has to rule the entry out.
        AddRecord(LOGIN_PROCESS, "LOGIN", "tty1", ::getpid());
    }

    std::string m_folder;
    Terminal m_terminal;
    Terminal m_other;
    std::string m_user;
    PopupOptions m_options;
};

TEST_F(PopupTest, ListsLiveUserSessionsOnly) {
    AddSessions();
    bool readable = false;
    const std::vector<Session> sessions = ListSessions(m_options.UtmpFile, readable);
    EXPECT_TRUE(readable);
    ASSERT_EQ(2u, sessions.size());
    EXPECT_EQ(m_user, sessions[0].User);
    EXPECT_EQ(m_terminal.Line(), sessions[0].Line);
    EXPECT_EQ("operator2", sessions[1].User);

    // readable is still true from the first call, so false here must have been set by this one.
    ListSessions(m_folder + "/missing", readable);
    EXPECT_FALSE(readable);
}

TEST_F(PopupTest, RecipientsReachTheirSessions) {
    AddSessions();
    const std::string upper = tw::platform::text::ToUpper(m_user);
    struct Case {
        const char* name;
        std::string recipient;
        int32_t code;
        bool mine;   // m_terminal gets the message
        bool other;  // m_other gets it
    };
    // The host is watchhost.example.net, so the rows with plain watchhost also check that its
    // first label is enough.
    const std::vector<Case> cases = {
        {"user name", m_user, kPopupOk, true, false},
        {"user name in other letter case", upper, kPopupOk, true, false},
        {"blanks around the name", "  " + m_user + " ", kPopupOk, true, false},
        {"computer and user", "WATCHHOST\\" + m_user, kPopupOk, true, false},
        {"user at full computer name", m_user + "@watchhost.example.net", kPopupOk, true, false},
        {"user at localhost", m_user + "@localhost", kPopupOk, true, false},
        {"this computer's name", "watchhost", kPopupOk, true, true},
        {"this computer as UNC name", "\\\\watchhost", kPopupOk, true, true},
        {"another computer's user", "otherhost\\" + m_user, kPopupNotFound, false, false},
        {"another computer", "\\\\otherhost", kPopupNotFound, false, false},
        {"user without session", "nobody-logged-in", kPopupNotFound, false, false},
        {"empty recipient", "   ", kPopupInvalidParameter, false, false},
        {"computer without user", "watchhost\\", kPopupInvalidParameter, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no row expects, so a count of 0 has to come from the call.
        int delivered = -1;
        std::string error;
        EXPECT_EQ(c.code,
                  SendPopup(c.recipient, "Check [web] failed", m_options, delivered, error));
        // One delivery per terminal expected: this computer's name gives 1 + 1 = 2, a user without
        // a session 0 + 0 = 0.
        EXPECT_EQ((c.mine ? 1 : 0) + (c.other ? 1 : 0), delivered);
        EXPECT_EQ(c.code == kPopupOk, error.empty()) << error;
        // Both terminals are read in every row, also where nothing should arrive, so one row's
        // text cannot pass for the next row's.
        const std::string mine = m_terminal.Read();
        const std::string other = m_other.Read();
        EXPECT_EQ(c.mine, mine.find("Check [web] failed") != std::string::npos) << mine;
        EXPECT_EQ(c.other, other.find("Check [web] failed") != std::string::npos) << other;
    }
}

TEST_F(PopupTest, TerminalThatRefusesMessagesIsAccessDenied) {
    AddRecord(USER_PROCESS, m_user, m_terminal.Line(), ::getpid());
    struct stat st {};
    ASSERT_EQ(0, ::stat(m_terminal.Device().c_str(), &st));
    // Takes away group write: 0620 becomes 0600. The owner can still write, so the refusal has to
    // come from the mode bit and not from a failed open.
    ASSERT_EQ(0, ::chmod(m_terminal.Device().c_str(), st.st_mode & ~S_IWGRP));  // mesg n
    int delivered = -1;
    std::string error;
    EXPECT_EQ(kPopupAccessDenied, SendPopup(m_user, "x", m_options, delivered, error));
    EXPECT_EQ(0, delivered);
    EXPECT_EQ("", m_terminal.Read());
    ::chmod(m_terminal.Device().c_str(), st.st_mode);
}

TEST_F(PopupTest, NoSessionsDatabaseIsNotSupported) {
    int delivered = -1;
    std::string error;
    EXPECT_EQ(kPopupNotSupported, SendPopup(m_user, "x", m_options, delivered, error));
    EXPECT_EQ(0, delivered);
}

TEST_F(PopupTest, TextCarriesNoControlSequences) {
    struct Case {
        const char* name;
        std::string message;
        std::string body;
    };
    // Some literals are split after a byte because a hex escape runs on over every hex digit that
    // follows: without the split, the 31 after \x9b would become part of the escape.
    const Case cases[] = {
        {"line breaks become CR LF", "one\ntwo\r\nthree", "one\r\ntwo\r\nthree"},
        {"escape sequence dropped", "a\x1b]0;title\x07z", "a]0;titlez"},
        {"clear screen dropped", "x\x1b[2Jy", "x[2Jy"},
        {"C1 control in UTF-8 dropped",
         "a\xc2\x9b"
         "31mb",
         "a31mb"},
        {"lone CSI byte dropped",
         "a\x9b"
         "31mb",
         "a31mb"},
        {"UTF-8 text kept",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac"},
        {"tab kept, DEL dropped", "a\tb\x7f", "a\tb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = FormatPopupText(c.message, "Tarrowind", "host", 1700000000);
        const std::string head = "\r\n\aMessage from Tarrowind on host at ";
        ASSERT_EQ(0u, text.rfind(head, 0)) << text;
        // Skips the 6 characters that end the head line (a blank, three dots, CR, LF), so the body
        // is compared from its first byte and the time before it is not compared.
        const size_t start = text.find(" ...\r\n") + 6;
        EXPECT_EQ(c.body + "\r\nEOF\r\n", text.substr(start));
    }
}

}  // namespace
}  // namespace tw::platform::popup
