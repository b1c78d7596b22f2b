// The trap receiver thread against traps sent by net-snmp's snmptrap: records handed to the
// parent, the trace, the text log and the SQLite log table, listening across settings changes
// and stops. The thread's timer runs in virtual time; the traps travel over loopback for real.
#include "kernel/checks/WThreadCheckSnmpTrapRcv.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/TwServerSettings.h"
#include "foundation/KvcAdo.h"
#include "foundation/KvcRegistry.h"
#include "kernel/checks/SnmpTrapLog.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "kernel/checks/tests/RunnerCheckFixture.h"
#include "platform/snmptrap/SnmpTrap.h"
#include "platform/snmptrap/TrapReceiver.h"
#include "tests/support/FreePort.h"
#include "tests/support/SnmptrapTool.h"
#include "tests/support/TempFolder.h"

namespace {

using checktest::kLongWaitMs;
using checktest::WaitUntil;

// The dispatcher's side: THREAD_MSG2 brings a trap record.
class TrapParent : public CKvcThread {
public:
    TrapParent() : CKvcThread("FakeDispatcher", 60000) {}
    // The thread is stopped here, before m_mutex and m_records are destroyed, because OnMsg2 runs
    // on that thread and uses both. Left to the base class destructor, a late record could arrive
    // after the members are gone.
    ~TrapParent() override { Stop(kLongWaitMs); }

    // Returns a copy made under the lock, so a test can index it freely while the thread goes on
    // appending.
    std::vector<CSnmpTrapRecord> Records() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }

protected:
    // The unique_ptr owns the record from here on and frees it on return, so the list keeps a
    // copy. A null parameter adds nothing.
    int OnMsg2(KvcThreadParam object) override {
        std::unique_ptr<CSnmpTrapRecord> record = KvcTakeParam<CSnmpTrapRecord>(object);
        std::lock_guard<std::mutex> guard(m_mutex);
        if (record) m_records.push_back(*record);
        return 0;
    }

private:
    mutable std::mutex m_mutex;  // guards m_records
    std::vector<CSnmpTrapRecord> m_records;
};

// Arguments of a version 1 trap as snmptrap takes them: enterprise, agent address, generic trap,
// specific trap and uptime, then triples of OID, type and value. Generic 6 means
// enterprise-specific, so the specific number 1 counts, and the receiver reports the trap as
// 1.3.6.1.4.1.99999.0.1.
const std::vector<std::string> kV1Trap = {".1.3.6.1.4.1.99999",
                                          "127.0.0.1",
                                          "6",
                                          "1",
                                          "",
                                          ".1.3.6.1.4.1.99999.1.1.0",
                                          "i",
                                          "42",
                                          ".1.3.6.1.4.1.99999.1.2.0",
                                          "s",
                                          "two",
                                          ".1.3.6.1.4.1.99999.1.3.0",
                                          "i",
                                          "3"};
// A version 2c trap has no enterprise or agent arguments: uptime and trap OID come first, then the
// same kind of triples. Its three variables plus the two leading values make the five records that
// the tests count for each such trap.
const std::vector<std::string> kV2Trap = {"",
                                          ".1.3.6.1.4.1.99999.0.1",
                                          ".1.3.6.1.4.1.99999.1.1.0",
                                          "i",
                                          "1",
                                          ".1.3.6.1.4.1.99999.1.2.0",
                                          "s",
                                          "two",
                                          ".1.3.6.1.4.1.99999.1.3.0",
                                          "i",
                                          "3"};

// Each test follows one path: it adjusts m_settings, hands them over with PostSettings, sends real
// datagrams with Send and then moves virtual time with Tick or WaitForRecords. Nothing is
// listening until the first PostSettings, as SetUp starts the thread without settings.
class SnmpTrapRcvThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // googletest calls TearDown even after a skip, which is why TearDown tests m_thread for
        // null.
        if (!tw::test::HaveSnmptrap()) {
            tw::test::MissingPeer("snmptrap");
            GTEST_SKIP() << "snmptrap is not installed";
        }
        tw::platform::snmptrap::InitSnmpLibrary("tarrowind-tests");
        m_trace = m_environment.Dir() + "/receiver.trace";
        // The trace path is in the registry before the thread is constructed. PostSettings depends
        // on this file, since it recognises the thread's progress by its trace lines.
        KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwTraceKey, 1);
        KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwTraceKey, "ThreadSnmpTrapRcv000", m_trace.c_str(),
                          1);
        // The engine root whose Logs folder the text log may be written in.
        m_root = m_environment.Dir() + "/root/";
        checktest::MakeEngineRoot(m_root, {"Logs", "Sys/tmp"});
        // A failed ASSERT inside a helper returns only from that helper, so SetUp has to look for
        // the failure itself before it goes on without a usable root.
        if (HasFatalFailure()) return;
        ASSERT_EQ(m_parent.Start(kLongWaitMs), 0);
        m_thread = std::make_unique<CWThreadCheckSnmpTrapRcv>(0, "CWThreadCheckSnmpTrapRcv000");
        // Clocks and parent are set before Start, so the thread never runs with the real time or
        // without a receiver for its records.
        m_thread->SetClock(m_clock);
        m_thread->SetCheckClock(&m_checkClock);
        m_thread->SetParentThread(&m_parent);
        ASSERT_EQ(m_thread->Start(kLongWaitMs), 0);
        // Traps are UDP datagrams, so the port has to be free for SOCK_DGRAM; a port free for TCP
        // would prove nothing.
        m_port = tw::test::FreeLoopbackPort(SOCK_DGRAM);
        m_settings.AdvancedSettings.SnmpTrapRcv.Enabled = 1;
        m_settings.AdvancedSettings.SnmpTrapRcv.Port = m_port;
        m_settings.AdvancedSettings.SnmpTrapRcv.Community.Set("public");
        m_settings.AdvancedSettings.SnmpTrapRcv.EnableLogging = 1;
        m_settings.AdvancedSettings.SnmpTrapRcv.TextLog.Set(TextLog().c_str());
        m_settings.AdvancedSettings.SnmpTrapRcv.TextSeparator.Set(",");
    }
    void TearDown() override {
        if (m_thread) m_thread->Stop(kLongWaitMs);
    }

    // Hands the thread the settings and waits until it (re)started or left off listening.
    void PostSettings() {
        // The count is taken before the post. Read afterwards, it could already include the
        // outcome of a quick thread, and the wait would then run until its time is up.
        const size_t before = Outcomes();
        ASSERT_EQ(m_thread->PostGlobalSettings(m_settings), 0);
        ASSERT_TRUE(WaitUntil([&] { return Outcomes() > before; })) << Trace();
    }
    // The trace grows over the whole test, so the presence of a mark says nothing about the latest
    // settings; only a higher count does. One start followed by one switch-off gives 2.
    size_t Outcomes() const {
        const std::string trace = Trace();
        size_t count = 0;
        for (const char* mark : {"StartListening (", "Snmp Trap Receiver is disabled."}) {
            for (size_t at = trace.find(mark); at != std::string::npos;
                 at = trace.find(mark, at + 1)) {
                ++count;
            }
        }
        return count;
    }
    // One timer period of the thread.
    void Tick() { ASSERT_TRUE(m_clock.AdvanceWhenWaiting(3000)); }

    bool Send(const char* version, const std::string& community,
              const std::vector<std::string>& args) {
        // Traps are not acknowledged, so true does not mean that the thread has read the trap. The
        // datagram may still wait in the socket, and tests go by the parent's records instead.
        return tw::test::SendWithSnmptrap(m_folder.Path(), m_port, version, community, args);
    }
    // Ticks until the parent has count records (or the time is up).
    std::vector<CSnmpTrapRecord> WaitForRecords(size_t count) {
        // The wait ends at count or more and also when the time is up, so the caller has to
        // compare the size of the result. Virtual time moves only through Tick, hence the call
        // inside the condition.
        WaitUntil([&] {
            Tick();
            return m_parent.Records().size() >= count;
        });
        return m_parent.Records();
    }
    std::string Trace() const { return tw::test::ReadAll(m_trace); }
    std::string TextLog() const { return m_root + "Logs/traps.log"; }
    // Logging to the table of an SQLite file of the folder; the file's path.
    std::string UseTableLog(const char* table) {
        const std::string database = m_folder / "traps.mdb";
        CTwAdvSnmpTrapRcvSettings& s = m_settings.AdvancedSettings.SnmpTrapRcv;
        s.AdoLogging = 1;
        s.AdoLogString.Set(("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + database).c_str());
        s.AdoLogTable.Set(table);
        return database;
    }

    checktest::PrivateEnvironment m_environment;
    tw::test::TempFolder m_folder{"traprcvthread"};
    std::string m_root;
    std::string m_trace;
    tw::platform::FakeClock m_clock;
    // The first value is the time in seconds that the text log shows in its TimeSecs column, so
    // the log test can expect 1700000000 exactly.
    tw::platform::FakeClock m_checkClock{1700000000, 5000};
    TrapParent m_parent;
    // Declared after the clocks and the parent, so it is destroyed before them and its pointers to
    // them stay valid to the end.
    std::unique_ptr<CWThreadCheckSnmpTrapRcv> m_thread;
    CTwGlobalSettings2Thread m_settings;
    int m_port = 0;
};

TEST_F(SnmpTrapRcvThreadTest, EveryVariableIsOneRecordAndOneLogLine) {
    PostSettings();
    ASSERT_EQ(1, m_thread->IsListening()) << Trace();
    ASSERT_TRUE(Send("1", "public", kV1Trap));
    ASSERT_TRUE(Send("2c", "public", kV2Trap));
    const std::vector<CSnmpTrapRecord> records = WaitForRecords(10);
    // v1: snmpTrapOID.0, the three variables and snmpTrapEnterprise.0; v2c: sysUpTime.0 and
    // snmpTrapOID.0 before its three.
    ASSERT_EQ(10u, records.size()) << Trace();
    // Indexes 0 to 4 belong to the version 1 trap and 5 to 9 to the version 2c one, so the list
    // also checks that records keep the order of sending and of the variables within a trap.
    const char* oids[] = {"1.3.6.1.6.3.1.1.4.1.0",   "1.3.6.1.4.1.99999.1.1.0",
                          "1.3.6.1.4.1.99999.1.2.0", "1.3.6.1.4.1.99999.1.3.0",
                          "1.3.6.1.6.3.1.1.4.3.0",   "1.3.6.1.2.1.1.3.0",
                          "1.3.6.1.6.3.1.1.4.1.0",   "1.3.6.1.4.1.99999.1.1.0",
                          "1.3.6.1.4.1.99999.1.2.0", "1.3.6.1.4.1.99999.1.3.0"};
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ("127.0.0.1", records[i].Agent.c_str());
        EXPECT_STREQ(oids[i], records[i].Oid.c_str());
    }
    // The version 1 trap OID is put together from enterprise, 0 and specific number:
    // 1.3.6.1.4.1.99999, 0 and 1. The data types below are ASN.1 tags: 6 for an object identifier,
    // 2 for an integer, 4 for an octet string.
    EXPECT_STREQ("1.3.6.1.4.1.99999.0.1", records[0].Data.c_str());
    EXPECT_EQ(6, records[0].DataType);
    EXPECT_STREQ("42", records[1].Data.c_str());
    EXPECT_EQ(2, records[1].DataType);
    EXPECT_STREQ("two", records[2].Data.c_str());
    EXPECT_EQ(4, records[2].DataType);
    EXPECT_STREQ("1.3.6.1.4.1.99999", records[4].Data.c_str());
    EXPECT_EQ(6, records[4].DataType);
    // The data of records[5] is left out because it is the sender's uptime, which has no fixed
    // value.
    EXPECT_STREQ("1.3.6.1.4.1.99999.0.1", records[6].Data.c_str());

    const std::vector<std::string> lines = tw::test::SplitLines(tw::test::ReadAll(TextLog()));
    // One header line and ten records.
    ASSERT_EQ(11u, lines.size());
    EXPECT_EQ("TimeSecs,TimeString,RemoteAgent,OID,SnmpDataType,SnmpDataString", lines[0]);
    // rfind with position 0 can match only at the start of the line, so a result of 0 means
    // "begins with".
    EXPECT_EQ(0u, lines[1].rfind("1700000000,", 0)) << lines[1];
    // The search text starts at the comma after TimeString, so the formatted time, which is not
    // compared, may have any form.
    EXPECT_NE(std::string::npos,
              lines[1].find(",127.0.0.1,1.3.6.1.6.3.1.1.4.1.0,6,1.3.6.1.4.1.99999.0.1"))
        << lines[1];
    EXPECT_NE(std::string::npos, lines[2].find(",127.0.0.1,1.3.6.1.4.1.99999.1.1.0,2,42"))
        << lines[2];
    EXPECT_NE(std::string::npos, Trace().find("StartListening (Community=[****]; Port=[" +
                                              std::to_string(m_port) + "]), result:0."));
}

TEST_F(SnmpTrapRcvThreadTest, ATrapWithoutVariablesStillReachesTheDispatcherAndTheLog) {
    PostSettings();
    ASSERT_EQ(1, m_thread->IsListening()) << Trace();
    // The two version 1 cases cover both ways to a trap OID. Generic 6 with specific 17 gives
    // enterprise.0.17, while a standard generic trap maps to 1.3.6.1.6.3.1.1.5 followed by the
    // generic number plus one, so linkUp, 3, ends in 4. Null data marks a value that is not
    // compared.
    struct Case {
        const char* name;
        const char* version;
        std::vector<std::string> args;
        std::vector<std::pair<const char*, const char*>> records;  // OID, data
    } cases[] = {
        {"v1 enterprise-specific",
         "1",
         {".1.3.6.1.4.1.99999", "127.0.0.1", "6", "17", ""},
         {{"1.3.6.1.6.3.1.1.4.1.0", "1.3.6.1.4.1.99999.0.17"},
          {"1.3.6.1.6.3.1.1.4.3.0", "1.3.6.1.4.1.99999"}}},
        {"v1 linkUp",
         "1",
         {".1.3.6.1.4.1.99999", "127.0.0.1", "3", "0", ""},
         {{"1.3.6.1.6.3.1.1.4.1.0", "1.3.6.1.6.3.1.1.5.4"},
          {"1.3.6.1.6.3.1.1.4.3.0", "1.3.6.1.4.1.99999"}}},
        {"v2c",
         "2c",
         {"", ".1.3.6.1.4.1.99999.0.17"},
         {{"1.3.6.1.2.1.1.3.0", nullptr}, {"1.3.6.1.6.3.1.1.4.1.0", "1.3.6.1.4.1.99999.0.17"}}},
    };
    size_t total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Send(c.version, "public", c.args));
        // The parent keeps the records of all cases, so this case's first one is at the old total.
        // With two records for each case, before is 0, 2 and 4.
        const size_t before = total;
        total += c.records.size();
        const std::vector<CSnmpTrapRecord> records = WaitForRecords(total);
        ASSERT_EQ(total, records.size()) << Trace();
        for (size_t i = 0; i < c.records.size(); ++i) {
            const CSnmpTrapRecord& record = records[before + i];
            EXPECT_STREQ(c.records[i].first, record.Oid.c_str());
            if (c.records[i].second != nullptr) {
                EXPECT_STREQ(c.records[i].second, record.Data.c_str());
                EXPECT_EQ(6, record.DataType);
            }
        }
        // One log line per record, after the header.
        EXPECT_EQ(total + 1, tw::test::SplitLines(tw::test::ReadAll(TextLog())).size());
    }
}

TEST_F(SnmpTrapRcvThreadTest, CommunityFilterAndAnyCommunity) {
    PostSettings();
    ASSERT_TRUE(Send("2c", "private", kV2Trap));
    // The absence of a record cannot be waited for, so the thread gets three timer periods in
    // which it could have handed the trap on.
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_TRUE(m_parent.Records().empty()) << "a trap of another community was handed on";
    EXPECT_EQ(std::string::npos, Trace().find("private")) << "the trace shows the community";

    m_settings.AdvancedSettings.SnmpTrapRcv.AllCommunities = 1;
    PostSettings();
    EXPECT_NE(std::string::npos, Trace().find("StartListening (Community=[<any>]; Port=["));
    ASSERT_TRUE(Send("2c", "private", kV2Trap));
    EXPECT_EQ(5u, WaitForRecords(5).size());
}

TEST_F(SnmpTrapRcvThreadTest, TheCommunityNeverReachesTheTrace) {
    m_settings.AdvancedSettings.SnmpTrapRcv.Community.Set("Tr4p-S3cret");
    PostSettings();
    ASSERT_EQ(1, m_thread->IsListening()) << Trace();
    ASSERT_TRUE(Send("2c", "Tr4p-S3cret", kV2Trap));
    EXPECT_EQ(5u, WaitForRecords(5).size());
    const std::string trace = Trace();
    EXPECT_EQ(std::string::npos, trace.find("Tr4p-S3cret")) << trace;
    // This line shows that the start was traced with its community masked; without it, the search
    // above would also pass on an empty trace.
    EXPECT_NE(std::string::npos, trace.find("StartListening (Community=[****]; Port=[")) << trace;
}

TEST_F(SnmpTrapRcvThreadTest, TheTextLogIsWrittenOnlyInsideTheLogsFolder) {
    const std::string outside = m_folder / "outside.log";
    // The file has known content, so that an append as well as a truncation through the link would
    // show.
    tw::test::WriteAll(outside, "kept\n");
    std::filesystem::create_symlink(outside, m_root + "Logs/linked.log");
    // The first two paths are refused by their name. The link's own path does lie in the Logs
    // folder, so it gets past that check and is stopped only when the file is opened, hence the
    // different trace text.
    struct Case {
        const char* behaviour;
        std::string configured;
        std::string refusal;  // the start of the trace line
    } cases[] = {
        {"a path outside the root", outside, "Trap log [" + outside + "] refused"},
        {"a climb out of the Logs folder", m_root + "Logs/../Sys/tmp/traps.log",
         "Trap log [" + m_root + "Logs/../Sys/tmp/traps.log] refused"},
        {"a link inside pointing outside", m_root + "Logs/linked.log",
         "Trap log [" + m_root + "Logs/linked.log] not written: open:"},
    };
    size_t traps = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        m_settings.AdvancedSettings.SnmpTrapRcv.TextLog.Set(c.configured.c_str());
        PostSettings();
        ASSERT_TRUE(Send("2c", "public", kV2Trap));
        // A refused log must not hold up the hand-off: the parent still gets all five records of
        // the trap.
        traps += 5;
        ASSERT_EQ(traps, WaitForRecords(traps).size());
        // Older lines stay in the trace, but each refusal names its own path, so an earlier case
        // cannot satisfy a later one.
        EXPECT_NE(std::string::npos, Trace().find(c.refusal)) << Trace();
        EXPECT_EQ("kept\n", tw::test::ReadAll(outside));
        // SetUp created Sys/tmp, so a missing folder cannot be the reason why this file is absent.
        EXPECT_FALSE(std::filesystem::exists(m_root + "Sys/tmp/traps.log"));
    }
    // The root marker names the Logs folder like the path itself.
    m_settings.AdvancedSettings.SnmpTrapRcv.TextLog.Set("<TARROWROOT>Logs/marked.log");
    PostSettings();
    ASSERT_TRUE(Send("2c", "public", kV2Trap));
    traps += 5;
    ASSERT_EQ(traps, WaitForRecords(traps).size());
    // The header and five records.
    EXPECT_EQ(6u, tw::test::SplitLines(tw::test::ReadAll(m_root + "Logs/marked.log")).size());
}

TEST_F(SnmpTrapRcvThreadTest, ASettingsChangeOnTheSamePortLosesNothing) {
    PostSettings();
    ASSERT_TRUE(Send("2c", "public", kV2Trap));
    // The trap waits in the socket while new settings arrive.
    m_settings.AdvancedSettings.SnmpTrapRcv.EnableLogging = 0;
    PostSettings();
    // Were the socket closed and opened again for the new settings, the waiting datagram would be
    // dropped with it and this wait would end with no records.
    EXPECT_EQ(5u, WaitForRecords(5).size()) << Trace();
}

TEST_F(SnmpTrapRcvThreadTest, DisabledOrStoppedTheThreadFreesThePort) {
    // Tries to bind the port with a second receiver; a result of 0 means that nobody else held it.
    // The probe is local and gone on return, so it does not stand in the way when the thread
    // listens again.
    const auto portFree = [&] {
        tw::platform::snmptrap::TrapReceiver probe;
        std::string error;
        return probe.Start("127.0.0.1", static_cast<uint16_t>(m_port), "", error) == 0;
    };
    PostSettings();
    ASSERT_EQ(1, m_thread->IsListening());
    // The counter-check: the probe does fail on a port in use, so the later successes mean
    // something.
    EXPECT_FALSE(portFree());

    m_settings.AdvancedSettings.SnmpTrapRcv.Enabled = 0;
    PostSettings();
    EXPECT_EQ(0, m_thread->IsListening());
    EXPECT_NE(std::string::npos, Trace().find("Snmp Trap Receiver is disabled."));
    EXPECT_TRUE(portFree());

    // Listening is switched on again so that Stop meets a bound port; after the switch-off there
    // would be nothing left to free.
    m_settings.AdvancedSettings.SnmpTrapRcv.Enabled = 1;
    PostSettings();
    ASSERT_EQ(1, m_thread->IsListening());
    ASSERT_EQ(0, m_thread->Stop(kLongWaitMs));
    EXPECT_TRUE(portFree()) << "the port stayed bound after the thread stopped";
}

TEST_F(SnmpTrapRcvThreadTest, TheTableLogKeepsQuotesAndCutsLongTexts) {
    const std::string database = UseTableLog("TrapLog");
    PostSettings();
    // Longer than the log's limit of 255 characters, so the stored text must end in an ellipsis.
    const std::string longText(300, 'x');
    ASSERT_TRUE(
        Send("1", "public",
             {".1.3.6.1.4.1.99999", "127.0.0.1", "6", "1", "", ".1.3.6.1.4.1.99999.1.1.0", "s",
              "it's ok'); DROP TABLE TrapLog; --", ".1.3.6.1.4.1.99999.1.2.0", "s", longText}));
    // The two variables between snmpTrapOID.0 and snmpTrapEnterprise.0.
    ASSERT_EQ(4u, WaitForRecords(4).size());

    CKvcAdo ado("check", 15, 0, 2, 1);
    ASSERT_EQ(0, ado.Init(""));
    ASSERT_EQ(0, ado.ConnectMdb(database.c_str(), 1)) << ado.GetLastError().c_str();
    // Sorting by OID makes the row order independent of the order of insertion. As text, 1.3.6.1.4
    // sorts before 1.3.6.1.6, so the two variables come first, although snmpTrapOID.0 was the
    // first record of the trap.
    ASSERT_EQ(1, ado.MoveFirst("SELECT * FROM TrapLog ORDER BY OID"));
    CKvcString text;
    long type = 0;
    ado.GetFieldString("SnmpDataString", text);
    // Apostrophes are stored as double quotes, so the text cannot end the SQL literal it is
    // written in; the rest of it arrives unchanged as data.
    EXPECT_STREQ("it\"s ok\"); DROP TABLE TrapLog; --", text.c_str());
    ado.GetFieldLong("SnmpDataType", type);
    EXPECT_EQ(4, type);
    ado.GetFieldString("RemoteAgent", text);
    EXPECT_STREQ("127.0.0.1", text.c_str());
    ASSERT_EQ(1, ado.MoveNext());
    ado.GetFieldString("SnmpDataString", text);
    // 252 characters and three dots make 255.
    EXPECT_EQ(std::string(252, 'x') + "...", text.str());
    // The last two rows hold the trap OID and then the enterprise, as 1.3.6.1.6.3.1.1.4.1.0 sorts
    // before 1.3.6.1.6.3.1.1.4.3.0.
    for (const char* oid : {"1.3.6.1.4.1.99999.0.1", "1.3.6.1.4.1.99999"}) {
        SCOPED_TRACE(oid);
        ASSERT_EQ(1, ado.MoveNext());
        ado.GetFieldString("SnmpDataString", text);
        EXPECT_STREQ(oid, text.c_str());
        ado.GetFieldLong("SnmpDataType", type);
        EXPECT_EQ(6, type);
    }
    EXPECT_EQ(0, ado.MoveNext());
}

TEST_F(SnmpTrapRcvThreadTest, ATableNameThatIsNoIdentifierWritesNoRow) {
    const std::string database = UseTableLog("TrapLog (a) VALUES (1); --");
    PostSettings();
    ASSERT_TRUE(Send("1", "public", kV1Trap));
    EXPECT_EQ(5u, WaitForRecords(5).size()) << "the hand-off must not depend on the log";
    EXPECT_NE(std::string::npos, Trace().find("is not a plain identifier"));
    // The name is rejected early enough that not even the database file comes into being.
    EXPECT_FALSE(std::ifstream(database).good());
}

// ---- The text log's own rules ------------------------------------------------------------

TEST(SnmpTrapLogTest, NoTextAddsALineOrAColumn) {
    // The separator is replaced before control characters are: a tab is normally a dot but turns
    // into a blank where it is the separator. CR and LF count singly, hence two dots. A separator
    // of several characters is matched as a whole, so a lone semicolon survives when it is ";;".
    struct Case {
        const char* name;
        const char* text;
        const char* separator;
        const char* field;
    } cases[] = {
        {"separator becomes a blank", "a,b", ",", "a b"},
        {"line break and tab become dots", "a\r\nb\tc", ",", "a..b.c"},
        {"a tab separator becomes a blank", "a\tb", "\t", "a b"},
        {"a longer separator", "a;;b;c", ";;", "a b;c"},
        {"UTF-8 stays", "Gr\xc3\xbc\xc3\x9f", ",", "Gr\xc3\xbc\xc3\x9f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.field, SnmpTrapLogField(c.text, c.separator).c_str());
    }
    EXPECT_EQ(std::string(252, 'y') + "...",
              SnmpTrapLogField(std::string(300, 'y').c_str(), ",").str());

    // The data tries to start a second line with columns of its own. The line break becomes a dot
    // and the commas become blanks, so the result is still one line of six columns.
    CSnmpTrapRecord record;
    record.Agent.Set("10.0.0.1");
    record.Oid.Set("1.3.6.1");
    record.DataType = 4;
    record.Data.Set("forged\n1,2,3,4,5,6");
    EXPECT_EQ("5,now,10.0.0.1,1.3.6.1,4,forged.1 2 3 4 5 6\n",
              SnmpTrapLogLine(5, "now", record, ","));
}

TEST(SnmpTrapLogTest, TheHeaderIsWrittenOnceAndFirstWithTwoWriters) {
    // Each round starts with a new folder and no log file, which repeats the race for the header
    // 20 times.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        tw::test::TempFolder folder("traplog");
        const std::string path = folder / "traps.log";
        std::vector<std::thread> writers;
        for (int w = 0; w < 2; ++w) {
            // The writer's number is captured by value, because the loop changes it while the
            // thread may still be starting. The error text is local to each thread, so the two
            // share only the file.
            writers.emplace_back([&, w] {
                std::string error;
                for (int i = 0; i < 10; ++i) {
                    SnmpTrapLogAppend(path.c_str(), ",", "line " + std::to_string(w) + "\n", error);
                }
            });
        }
        for (std::thread& writer : writers) writer.join();
        const std::vector<std::string> lines = tw::test::SplitLines(tw::test::ReadAll(path));
        // One header and two times ten lines; a second header or a lost line would change the
        // count.
        ASSERT_EQ(21u, lines.size());
        EXPECT_EQ(SnmpTrapLogHeader(","), lines[0] + "\n");
        for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(0u, lines[i].rfind("line ", 0));
    }
}

TEST(SnmpTrapLogTest, OnlyPlainIdentifiersAreTableNames) {
    // Accepted names start with a letter or an underscore. Blanks, quotes, brackets, semicolons
    // and the dot of a schema prefix are all refused, because the name goes into the SQL text,
    // where it cannot be passed as a value.
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"TrapLog", true}, {"_t1", true},           {"a", true},       {"1abc", false},
        {"", false},       {"trap log", false},     {"t;DROP", false}, {"[TrapLog]", false},
        {"t\"x", false},   {"schema.table", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.valid, SnmpTrapLogIsTableName(c.name));
    }
    // The longest accepted name has 64 characters.
    EXPECT_TRUE(SnmpTrapLogIsTableName(std::string(64, 'a').c_str()));
    EXPECT_FALSE(SnmpTrapLogIsTableName(std::string(65, 'a').c_str()));
}

}  // namespace
