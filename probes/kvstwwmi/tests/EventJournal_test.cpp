// Event-log counts over journal files that systemd-journal-remote makes from export-format
// text: the criteria against counts, the logs a name selects, and the library's export on a
// computer without a system bus.
#include "EventJournal.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KvsTwWmi.h"
#include "Probe.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SshdFixture.h"
#include "tests/support/TempFolder.h"

namespace {

using tw::test::kJournalRemote;
constexpr const char* kMachine = tw::test::kJournalMachine;

// Gives each test a temporary system root with one journal of six known entries, and points the
// code under test at it through the environment. The counts expected by the tests below all follow
// from these entries, so a change to one of them changes several tables.
class EventJournal : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kJournalRemote, X_OK) != 0) {
            tw::test::MissingPeer(kJournalRemote);
            GTEST_SKIP() << kJournalRemote << " missing";
        }
        // The old value is remembered before SetUp replaces it further down; the empty optional
        // stands for a variable that was not set, which TearDown must unset again rather than set
        // to "".
        const char* old = std::getenv(kvstwwmi::kSystemRootVariable);
        if (old != nullptr) m_savedRoot = old;
        // Taken once and used both for writing the entries and for counting them, so a slow run
        // cannot push an entry over the edge of a time window.
        m_now = std::time(nullptr);
        m_journalDir = m_root / ("var/log/journal/" + std::string(kMachine));
        std::filesystem::create_directories(m_journalDir);
        // The first number of each entry is its age in minutes before m_now: a window of 60 takes
        // in the entries of 50, 40 and 5 and leaves out 100, 200 and 300. Priorities 2 and 3 count
        // as errors, 4 as a warning, 5 and 6 as information, which splits the six into 2, 1 and 3.
        MakeJournal(
            m_journalDir + "/system.journal",
            {
                {300,
                 "MESSAGE=disk failure | sector 7\nPRIORITY=2\nSYSLOG_IDENTIFIER=smartd\n"
                 "SYSLOG_FACILITY=3\n_UID=0\nMESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1"},
                {200,
                 "MESSAGE=low space\nPRIORITY=4\n_SYSTEMD_UNIT=backup.service\n"
                 "SYSLOG_IDENTIFIER=backup.sh\nSYSLOG_FACILITY=3\n_UID=0"},
                {100,
                 "MESSAGE=session opened\nPRIORITY=6\nSYSLOG_IDENTIFIER=sshd\n"
                 "SYSLOG_FACILITY=10\n_UID=0"},
                {50,
                 "MESSAGE=authentication failure\nPRIORITY=5\nSYSLOG_IDENTIFIER=sshd\n"
                 "SYSLOG_FACILITY=4\n_UID=0"},
                {40,
                 "MESSAGE=bad password\nPRIORITY=3\nSYSLOG_IDENTIFIER=sudo\nSYSLOG_FACILITY=10\n"
                 "_UID=1"},
                {5,
                 "MESSAGE=Started nightly job\nPRIORITY=6\n_SYSTEMD_UNIT=backup.service\n"
                 "SYSLOG_FACILITY=3\n_UID=1\nMESSAGE_ID=39f53479d3a045ac8e11786248231fbf"},
            });
        // From here on the log names resolve beneath the temporary root instead of the computer's
        // own journal.
        setenv(kvstwwmi::kSystemRootVariable, m_root.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_savedRoot) {
            setenv(kvstwwmi::kSystemRootVariable, m_savedRoot->c_str(), 1);
        } else {
            unsetenv(kvstwwmi::kSystemRootVariable);
        }
    }

    // The helper returns "" or the reason for a failure. A failed assertion leaves only this
    // function, not its caller, so code that builds on the file has to ask HasFatalFailure.
    void MakeJournal(const std::string& file,
                     std::initializer_list<tw::test::JournalEntry> entries) {
        const std::string why = tw::test::MakeJournal(file, m_root.Path(), m_now, entries);
        ASSERT_EQ("", why);
    }

    // Passes the fixture's fixed time and discards the trace, so a test names only the log and the
    // criteria.
    int32_t Count(const std::string& log, const std::string& criteria, int32_t& count) {
        return kvstwwmi::CountJournalEvents(
            log, criteria, m_now, [](const std::string&) {}, count);
    }

    tw::test::TempFolder m_root{"journal"};
    std::string m_journalDir;
    time_t m_now = 0;
    std::optional<std::string> m_savedRoot;
};

// One row of the table: the label for a failure message, the criteria text and the number of
// entries it must select. The local and the SSH tests share the rows, which holds both ways of
// counting to the same results.
struct Selection {
    const char* behaviour;
    std::string criteria;
    int32_t count;
};

// The criteria and their counts over the fixture's journal.
std::vector<Selection> Selections() {
    // The account with uid 0 is looked up rather than assumed to be called "root". If there is
    // none the list is empty, and the callers assert that it is not, so the tests fail instead of
    // passing without a case.
    struct passwd* root = getpwuid(0);
    if (root == nullptr) return {};
    const std::string rootName = root->pw_name;
    // Seven fields parted by bars: five type digits (error, warning, information, audit success,
    // audit failure), source, facility, event id, user, text and a window in minutes. "00000" and
    // an empty field set no limit. A source matches an identifier or a unit: "backup" finds the
    // two entries of backup.service, while "backup.sh" finds the one with that identifier. The
    // four entries with _UID=0 answer to the user name, the two with _UID=1 to the number.
    return {
        {"everything", "00000||||||", 6},
        {"errors", "10000||||||", 2},
        {"warnings", "01000||||||", 1},
        {"information", "00100||||||", 3},
        {"errors or warnings", "11000||||||", 3},
        {"audit success", "00010||||||", 2},
        {"audit failure", "00001||||||", 1},
        {"source as identifier", "00000|sshd|||||", 2},
        {"source as unit without its suffix", "00000|backup|||||", 2},
        {"source as identifier with a dot", "00000|backup.sh|||||", 1},
        {"facility by name", "00000||authpriv||||", 2},
        {"facility by number", "00000||4||||", 1},
        {"event id with hyphens and capitals", "00000|||FC2E22BC-6EE6-47B6-B907-29AB34A250B1|||",
         1},
        {"source and event id", "00000|backup||39f53479d3a045ac8e11786248231fbf|||", 1},
        {"uid", "00000||||1||", 2},
        {"user name", "00000||||" + rootName + "||", 4},
        {"text without case", "00000|||||FAILURE|", 2},
        {"a text holding an escaped bar", "00000|||||failure \\| sector|", 1},
        {"the last 60 minutes", "00000||||||60", 3},
        {"window and type", "10000||||||60", 1},
    };
}

TEST_F(EventJournal, CriteriaSelectEntries) {
    const std::vector<Selection> cases = Selections();
    ASSERT_FALSE(cases.empty());
    for (const Selection& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Starting at -1, which no row expects, shows a call that returns success without writing
        // a count.
        int32_t count = -1;
        EXPECT_EQ(Count("System", c.criteria, count), KVSTWWMI_OK);
        EXPECT_EQ(count, c.count);
    }
}

TEST_F(EventJournal, TheLogNameSelectsTheJournal) {
    int32_t count = -1;
    // Security takes in only the entries of facilities 4 and 10: one and two of them, together 3.
    EXPECT_EQ(Count("Security", "00000||||||", count), KVSTWWMI_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Count("", "00000||||||", count), KVSTWWMI_OK);
    EXPECT_EQ(count, 6);
    // The log name is matched without regard to case, and Application reads the same entries as
    // System: the two errors are those of the first table.
    EXPECT_EQ(Count("application", "10000||||||", count), KVSTWWMI_OK);
    EXPECT_EQ(count, 2);
    // A path selects a single journal file or, two lines on, a whole folder. This folder holds
    // just that file, so both give the two sshd entries.
    EXPECT_EQ(Count(m_journalDir + "/system.journal", "00000|sshd|||||", count), KVSTWWMI_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Count(m_journalDir, "00000|sshd|||||", count), KVSTWWMI_OK);
    EXPECT_EQ(count, 2);

    // A word that is neither a known log nor a path is a wrong argument; a path with nothing
    // behind it is a failure to read.
    EXPECT_EQ(Count("Setup", "00000||||||", count), KVSTWWMI_E_ARGUMENT);
    EXPECT_EQ(Count(m_root / "missing", "00000||||||", count), KVSTWWMI_E_FAILED);
    // A root without a journal folder must be reported as a failure and not as a count of zero.
    // TearDown undoes this change of the variable.
    setenv(kvstwwmi::kSystemRootVariable, (m_root / "empty").c_str(), 1);
    EXPECT_EQ(Count("System", "00000||||||", count), KVSTWWMI_E_FAILED);
}

TEST_F(EventJournal, MalformedCriteriaAreRefused) {
    const char* cases[] = {
        "00000|||||",                  // six fields
        "00000|a|b|c|d|e|f|g",         // eight
        "00000|||||failure | x|",      // a bare bar inside the text
        "00000||||||ten",              // window not digits
        "00000||nosuchfacility||||",   // unknown facility
        "00000||||no-such-user-tw||",  // unknown user
    };
    for (const char* criteria : cases) {
        SCOPED_TRACE(criteria);
        int32_t count = -1;
        // Wrong criteria have a result code of their own, and the count is set from -1 to 0, so a
        // caller that ignores the code does not use an old number.
        EXPECT_EQ(Count("System", criteria, count), KVSTWWMI_E_CRITERIA);
        EXPECT_EQ(count, 0);
    }
    // Without the C++ escapes the input is a\\|b\|c| and gives three fields. The doubled backslash
    // is one backslash, so the bar after it separates; the bar after b is escaped and stays in the
    // text; the last bar opens an empty field.
    EXPECT_EQ(kvstwwmi::SplitCriteria("a\\\\|b\\|c|"),
              (std::vector<std::string>{"a\\", "b|c", ""}));
}

TEST_F(EventJournal, TheExportCountsOnThisComputerWithoutASystemBus) {
    // This test goes through the built library and its C exports, whereas the others call the
    // linked functions directly.
    void* module = dlopen(TW_KVSTWWMI_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto init = reinterpret_cast<KvsTwWmiInitializeFn>(dlsym(module, "Initialize"));
    auto shutdown = reinterpret_cast<KvsTwWmiShutdownFn>(dlsym(module, "Shutdown"));
    auto connect = reinterpret_cast<KvsTwWmiConnectFn>(dlsym(module, "Connect"));
    auto events =
        reinterpret_cast<KvsTwWmiGetEventFromEventLogFn>(dlsym(module, "GetEventFromEventLog"));
    ASSERT_TRUE(init && shutdown && connect && events);
    const char* oldBus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::optional<std::string> savedBus =
        oldBus ? std::optional<std::string>(oldBus) : std::nullopt;
    // Nothing listens at this path, so an attempt to open the system bus would fail. Counting
    // events must work all the same.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (m_root / "no-bus")).c_str(), 1);
    int32_t handle = 0;
    ASSERT_EQ(init("Journal", "", &handle), KVSTWWMI_OK);
    int32_t count = -1;
    // The handle exists but has no computer yet, which is refused before the journal is read.
    EXPECT_EQ(events(handle, "System", "00000||||||", &count), KVSTWWMI_E_NOT_CONNECTED);
    // Connect succeeds although the bus is out of reach, and the count that follows needs only the
    // journal files.
    EXPECT_EQ(connect(handle, "localhost", nullptr, nullptr), KVSTWWMI_OK);
    EXPECT_EQ(events(handle, "System", "10000||||||", &count), KVSTWWMI_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(shutdown(handle), KVSTWWMI_OK);
    if (savedBus) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", savedBus->c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    dlclose(module);
}

// Another computer's journal through journalctl over SSH: the private sshd runs on this
// machine, so a journal file or folder named by its path is the remote one. Its system journal
// cannot be arranged, so the named logs are checked by their command lines.
class EventJournalOverSsh : public EventJournal {
protected:
    void SetUp() override {
        // GTEST_SKIP and fatal assertions leave only the function they stand in, so the outcome of
        // the base SetUp has to be asked for before the server is started.
        EventJournal::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        if (!m_server.Start(why, false)) {
            // On the build machines a server that does not start is a failure, so the SSH tests
            // cannot drop out unnoticed; elsewhere they are skipped.
            if (tw::test::UnderCi()) FAIL() << why;
            GTEST_SKIP() << why;
        }
        // Both variables must be in place before Connect, which checks the server's key against
        // the first file and logs on with the second.
        m_knownHosts.emplace(kvstwwmi::kKnownHostsVariable, m_server.KnownHostsFile());
        m_identity.emplace(kvstwwmi::kIdentityVariable, m_server.ClientKey());
        ASSERT_EQ(KVSTWWMI_OK, m_probe.Connect(m_server.Computer().c_str(), "root", nullptr));
    }

    // Members are destroyed in reverse order: the probe goes first, while the server still runs
    // and the variables are still set. The probe's trace file lies in m_root, which belongs to the
    // base class and outlives them all.
    wmitest::SshServer m_server;
    std::optional<tw::test::ScopedEnv> m_knownHosts;
    std::optional<tw::test::ScopedEnv> m_identity;
    kvstwwmi::Probe m_probe{"T", (m_root / "probe-trace.txt")};
};

TEST_F(EventJournalOverSsh, TheSameCriteriaSelectTheSameEntries) {
    const std::vector<Selection> cases = Selections();
    ASSERT_FALSE(cases.empty());
    // File and folder are both tried because the remote command has to choose between --file and
    // --directory by itself.
    for (const std::string& log : {m_journalDir + "/system.journal", m_journalDir}) {
        for (const Selection& c : cases) {
            SCOPED_TRACE(log + " " + c.behaviour);
            int32_t count = -1;
            EXPECT_EQ(m_probe.GetEventFromEventLog(log.c_str(), c.criteria.c_str(), &count),
                      KVSTWWMI_OK);
            EXPECT_EQ(count, c.count);
        }
    }
}

TEST_F(EventJournalOverSsh, CriteriaValuesStayValuesOfOneArgument) {
    const std::string file = m_journalDir + "/system.journal";
    // Several values below carry a touch of this file. The private sshd runs on this machine, so a
    // command that slipped out of its quotes would leave a file that the check at the end can see.
    const std::string marker = m_root / "ran";
    struct Case {
        const char* behaviour;
        std::string log;
        std::string criteria;
        int32_t rc;
        int32_t count;
    };
    // A hostile text in the source or text field is a valid value that matches nothing, so it
    // gives success and 0. In the user field it is an unknown account and therefore an error in
    // the criteria, and as a path it is a journal that cannot be read.
    const Case cases[] = {
        {"a quote in the source", file, "00000|sshd';touch " + marker + ";'|||||", KVSTWWMI_OK, 0},
        {"a command in the text", file, "00000|||||$(touch " + marker + ")|", KVSTWWMI_OK, 0},
        {"a quote in the user", file, "00000||||x';touch " + marker + ";'||", KVSTWWMI_E_CRITERIA,
         0},
        {"a path with a quote and a command", m_journalDir + "/a'$(touch " + marker + ")",
         "00000||||||", KVSTWWMI_E_FAILED, 0},
        {"a source that is a match of its own", file, "00000|sshd _UID=1|||||", KVSTWWMI_OK, 0},
        {"a user unknown there", file, "00000||||no-such-user-tw||", KVSTWWMI_E_CRITERIA, 0},
        {"malformed criteria", file, "00000|||||", KVSTWWMI_E_CRITERIA, 0},
        {"a log that is no log", "Setup", "00000||||||", KVSTWWMI_E_ARGUMENT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        int32_t count = -1;
        EXPECT_EQ(m_probe.GetEventFromEventLog(c.log.c_str(), c.criteria.c_str(), &count), c.rc);
        EXPECT_EQ(count, c.count);
    }
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a criteria value ran as a command";
}

TEST(RemoteJournal, TheCommandLineHoldsEachMatchAsOneQuotedArgument) {
    // A fixed time makes the --since value predictable: 60 minutes are 3600 seconds, and
    // 1700000000 - 3600 is 1699996400.
    const time_t now = 1700000000;
    struct Case {
        const char* log;
        const char* criteria;
        const char* command;
    };
    // journalctl joins different fields by "and" and the groups around "+" by "or". A source needs
    // two groups, identifier and unit, and the other matches must be repeated in each or they
    // would limit only one. The type digits do not appear in the command; PRIORITY and
    // SYSLOG_FACILITY are exported for counting here instead. MESSAGE is added only when a text is
    // searched. A numeric user goes in directly, while a name is first turned into a uid on the
    // remote side.
    const Case cases[] = {
        {"System", "00000||||||",
         "LC_ALL=C journalctl -q --no-pager -o export --output-fields=PRIORITY,SYSLOG_FACILITY"},
        {"Security", "10000|sshd||FC2E-22|0||60",
         "LC_ALL=C journalctl -q --no-pager -o export --output-fields=PRIORITY,SYSLOG_FACILITY "
         "--since=@1699996400 'SYSLOG_IDENTIFIER=sshd' 'MESSAGE_ID=fc2e22' '_UID=0' + "
         "'_SYSTEMD_UNIT=sshd.service' 'MESSAGE_ID=fc2e22' '_UID=0'"},
        {"", "00000|it's||||Disk|",
         "LC_ALL=C journalctl -q --no-pager -o export "
         "--output-fields=PRIORITY,SYSLOG_FACILITY,MESSAGE 'SYSLOG_IDENTIFIER=it'\\''s' + "
         "'_SYSTEMD_UNIT=it'\\''s.service'"},
        {"/var/log/a b", "00000||auth||||",
         "if [ -d '/var/log/a b' ]; then d=--directory; else d=--file; fi; LC_ALL=C journalctl "
         "-q --no-pager -o export --output-fields=PRIORITY,SYSLOG_FACILITY \"$d\" '/var/log/a b' "
         "'SYSLOG_FACILITY=4'"},
        {"Application", "00000||||anna||",
         "u=$(id -u -- 'anna' 2>/dev/null) || { echo 'no such user'; exit 0; }; LC_ALL=C "
         "journalctl -q --no-pager -o export --output-fields=PRIORITY,SYSLOG_FACILITY "
         "\"_UID=$u\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.criteria);
        std::string command;
        ASSERT_EQ(kvstwwmi::RemoteJournalCommand(
                      c.log, c.criteria, now, [](const std::string&) {}, command),
                  KVSTWWMI_OK);
        EXPECT_EQ(command, c.command);
    }
}

TEST(RemoteJournal, ExportedEntriesAreCountedWithTheirBinaryFields) {
    // A value with a line break cannot be written as NAME=value. The export format then puts the
    // name on a line of its own, followed by the length as 8 little-endian bytes, the data and a
    // line break. "disk\nfailure" has 12 bytes, so the length is a byte of 12 and seven zero
    // bytes.
    std::string binary = "MESSAGE\n";
    const std::string text = "disk\nfailure";
    binary += std::string(1, static_cast<char>(text.size())) + std::string(7, '\0') + text + "\n";
    // A blank line ends each entry. In the second entry only the first "=" separates, so its
    // message is "failure=none" and the text search finds both entries.
    const std::string output = "__CURSOR=s=1\nPRIORITY=3\nSYSLOG_FACILITY=4\n" + binary +
                               "\n__CURSOR=s=2\nPRIORITY=6\nMESSAGE=failure=none\n\n";
    int32_t count = -1;
    const auto quiet = [](const std::string&) {};
    EXPECT_EQ(kvstwwmi::CountExportedEvents("", "00000|||||FAILURE|", output, quiet, count),
              KVSTWWMI_OK);
    EXPECT_EQ(count, 2);
    // Only the first entry has a facility of the Security log, and with priority 3 it is also an
    // error, hence 1.
    EXPECT_EQ(kvstwwmi::CountExportedEvents("Security", "10000||||||", output, quiet, count),
              KVSTWWMI_OK);
    EXPECT_EQ(count, 1);
    // The first 40 characters stop before the blank line that would close the first entry. Such an
    // answer is a failure, not a smaller count.
    EXPECT_EQ(kvstwwmi::CountExportedEvents("", "00000||||||", output.substr(0, 40), quiet, count),
              KVSTWWMI_E_FAILED)
        << "an entry cut inside its binary field";
}

}  // namespace
