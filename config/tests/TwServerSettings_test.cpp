/*
 * Runs the server settings readers against a private registry file and checks both what they
 * return and what they leave stored. A typical test removes or sets a value, calls the reader,
 * then queries the registry again, because readers write defaults and corrected values back. The
 * store is chosen through the TARROWIND_REGISTRY environment variable, which the fixture sets
 * before each test and restores afterwards. Since a reader changes the store, table-driven tests
 * remove the value or key before each case where a leftover would matter. The last test makes the
 * store unwritable and expects the defaults all the same.
 */
#include "config/TwServerSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry/Registry.h"

namespace {

namespace reg = tw::platform::reg;
namespace sfs = std::filesystem;

// Points HKEY_LOCAL_MACHINE at a registry file of its own, missing at the start.
class TwServerSettingsTest : public ::testing::Test {
protected:
    // Gives each test a fresh folder and store path. The registry file itself is not created here,
    // so the first read in a test finds no value.
    void SetUp() override {
        // Must be a writable array, because mkdtemp replaces the X characters in place with the
        // name it picked.
        char pattern[] = "/tmp/tw_server_settings_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        if (const char* old = std::getenv("TARROWIND_REGISTRY")) {
            m_hadOld = true;
            // Copied into a string, since the pointer from getenv may no longer be valid once
            // setenv changes the variable.
            m_old = old;
        }
        UseStore(m_dir + "/registry.reg");
    }
    void TearDown() override {
        // A variable that was not set before is removed again, not left as an empty string, so the
        // process environment ends up as it was.
        if (m_hadOld) {
            setenv("TARROWIND_REGISTRY", m_old.c_str(), 1);
        } else {
            unsetenv("TARROWIND_REGISTRY");
        }
        // The error_code overload reports a failed removal through ec and does not throw, so
        // cleanup trouble does not fail the test.
        std::error_code ec;
        sfs::remove_all(m_dir, ec);
    }

    // The path reaches the registry code only through the environment, so call this before the
    // registry access it is meant for. The third argument 1 replaces a value that is already set.
    void UseStore(const std::string& path) { setenv("TARROWIND_REGISTRY", path.c_str(), 1); }

    // Creates the key first, so a test may store a value before any reader has run. A failing
    // ASSERT leaves only this helper; the calling test goes on. Negative numbers are stored by
    // their bit pattern, -1 as 0xFFFFFFFF.
    static void SetDword(const char* key, const char* name, int32_t value) {
        ASSERT_EQ(0, reg::CreateKey(HKEY_LOCAL_MACHINE, key));
        ASSERT_EQ(0, reg::SetValue(HKEY_LOCAL_MACHINE, key, name,
                                   reg::Value::Dword(static_cast<uint32_t>(value))));
    }
    // Stores the text as given, with its blanks and line ends, so that trimming is left to the
    // reader under test.
    static void SetText(const char* key, const char* name, const char* text) {
        ASSERT_EQ(0, reg::CreateKey(HKEY_LOCAL_MACHINE, key));
        ASSERT_EQ(0, reg::SetValue(HKEY_LOCAL_MACHINE, key, name, reg::Value::String(text)));
    }
    // The stored DWORD; fails the test when the value is missing or of another type.
    static int32_t StoredDword(const char* key, const char* name) {
        reg::Value value;
        // EXPECT is used because ASSERT needs a function returning void. After a failure the
        // function still returns a number, and the message carries the value's name.
        EXPECT_EQ(0, reg::QueryValue(HKEY_LOCAL_MACHINE, key, name, value)) << name;
        EXPECT_EQ(reg::kRegDword, value.type) << name;
        uint32_t number = 0;
        EXPECT_TRUE(value.AsDword(number)) << name;
        // Turns the bit pattern back into a signed number, so a stored -3 compares as -3 and not
        // as 4294967293.
        return static_cast<int32_t>(number);
    }
    static std::string StoredText(const char* key, const char* name) {
        reg::Value value;
        EXPECT_EQ(0, reg::QueryValue(HKEY_LOCAL_MACHINE, key, name, value)) << name;
        // The type is checked too: a reader that wrote its text back under another type would fail
        // here.
        EXPECT_EQ(reg::kRegSz, value.type) << name;
        return value.AsText();
    }
    // The result is ignored on purpose, because the value or its key may not exist yet when a case
    // starts.
    static void Remove(const char* key, const char* name) {
        reg::DeleteValue(HKEY_LOCAL_MACHINE, key, name);
    }

    std::string m_dir;
    bool m_hadOld = false;
    std::string m_old;
};

// Runs every rule against every kind of thread count, so each reader is checked with its own
// default and upper bound. A value outside 0 to max is replaced by the default, not moved to the
// nearest bound.
TEST_F(TwServerSettingsTest, ThreadCountsKeepValuesInRangeAndResetOthersToTheDefault) {
    const struct {
        int32_t (*read)();
        const char* value;
        int32_t def;
        // The highest value that is kept. Where it equals the default of 1, only 0 and 1 are
        // accepted.
        int32_t max;
    } kinds[] = {
        {TwGetThreadCountVBScript, "VBScript", 4, 16},
        {TwGetThreadCountPowerShell, "PowerShell", 2, 4},
        {TwGetThreadCountWin32, "Win32", 4, 16},
        {TwGetThreadCountOracle, "Oracle", 1, 1},
        {TwGetThreadCountOleDb, "OleDb", 2, 16},
        {TwGetThreadCountSsh, "Ssh", 1, 1},
        {TwGetThreadCountRcmd, "Rcmd", 1, 1},
        {TwGetThreadCountIcmp, "Icmp", 4, 16},
        {TwGetThreadCountWinSock, "WinSock", 8, 16},
        {TwGetThreadCountSnmpTrapRcv, "SnmpTrapRcv", 1, 1},
        {TwGetThreadCountMailServer, "MailServer", 4, 4},
        {TwGetThreadCountMailRoundRobin, "MailRoundRobin", 1, 1},
        {TwGetThreadCountHttp, "Http", 4, 16},
        {TwGetThreadCountFtp, "Ftp", 1, 1},
        {TwGetThreadCountSensatronics, "Sensatronics", 2, 16},
        {TwGetThreadCountWmi, "Wmi", 8, 16},
        {TwGetThreadCountRemDrives, "RemDrives", 1, 1},
        {TwGetThreadCountSerialComm, "SerialComm", 1, 1},
    };
    const struct {
        const char* behaviour;
        bool set;
        // Takes the kind's upper bound, so one rule can yield a different number per kind. Lambdas
        // without captures convert to this plain function pointer.
        int32_t (*stored)(int32_t max);  // the value put in the registry
        bool kept;                       // else the default comes back
    } rules[] = {
        {"missing value gets the default", false, nullptr, false},
        {"0 starts no thread", true, [](int32_t) { return 0; }, true},
        {"the upper bound is kept", true, [](int32_t max) { return max; }, true},
        {"above the range gives the default", true, [](int32_t max) { return max + 1; }, false},
        {"-1 gives the default", true, [](int32_t) { return -1; }, false},
        {"far out of range", true, [](int32_t) { return INT32_MIN; }, false},
    };
    for (const auto& kind : kinds) {
        for (const auto& rule : rules) {
            SCOPED_TRACE(std::string(kind.value) + ": " + rule.behaviour);
            // The previous rule left a value in the registry through the write-back. Without this
            // removal the "missing value" rule would find it.
            Remove(kTwThreadingKey, kind.value);
            // The missing-value rule has a null function here, so set must be tested before the
            // call.
            const int32_t stored = rule.set ? rule.stored(kind.max) : 0;
            if (rule.set) SetDword(kTwThreadingKey, kind.value, stored);
            // For PowerShell, with default 2 and bound 4, a stored 4 is expected back as 4, while
            // a stored 5 is expected back as 2.
            const int32_t expected = rule.kept ? stored : kind.def;
            EXPECT_EQ(expected, kind.read());
            // Reading the registry again proves that a rejected or missing value was replaced
            // there as well, not only in the return value.
            EXPECT_EQ(expected, StoredDword(kTwThreadingKey, kind.value));
        }
    }
}

TEST_F(TwServerSettingsTest, ThreadCountEdgeCases) {
    // 20 lies above the bound of 16 and gives the default 4, not 16.
    SetDword(kTwThreadingKey, "Win32", 20);
    EXPECT_EQ(4, TwGetThreadCountWin32());
    EXPECT_EQ(4, StoredDword(kTwThreadingKey, "Win32"));

    // 0 is a valid count and differs from a missing value; only the -1 below brings back the
    // default 2.
    SetDword(kTwThreadingKey, "PowerShell", 0);
    EXPECT_EQ(0, TwGetThreadCountPowerShell());
    SetDword(kTwThreadingKey, "PowerShell", -1);
    EXPECT_EQ(2, TwGetThreadCountPowerShell());
    EXPECT_EQ(2, StoredDword(kTwThreadingKey, "PowerShell"));

    // A number stored as text by an administrator counts like a DWORD.
    SetText(kTwThreadingKey, "Http", "7");
    EXPECT_EQ(7, TwGetThreadCountHttp());
    // StoredDword also checks the type, so this shows that the text "7" was replaced by a DWORD 7.
    EXPECT_EQ(7, StoredDword(kTwThreadingKey, "Http"));

    // No "Custom" value exists, so the second argument, 3, is returned and stored as the default.
    EXPECT_EQ(3, TwGetThreadCount("Custom", 3, 2, 5));
    EXPECT_EQ(3, StoredDword(kTwThreadingKey, "Custom"));
}

TEST_F(TwServerSettingsTest, NotifyTraceFilesAreTrimmedAndWrittenBack) {
    const struct {
        // The reader fills the string passed in and returns a string reference, so one buffer can
        // serve several calls.
        CKvcString& (*read)(CKvcString&);
        const char* value;
    } kinds[] = {
        {TwGetNotifyTraceEmail, "NotifyEmail"}, {TwGetNotifyTraceSms, "NotifySms"},
        {TwGetNotifyTracePager, "NotifyPager"}, {TwGetNotifyTraceSnmp, "NotifySnmp"},
        {TwGetNotifyTraceNet, "NotifyNet"},     {TwGetNotifyTraceMsn, "NotifyMsn"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.value);
        CKvcString out("stale");
        // With nothing stored the reader must overwrite "stale" with an empty text, and it creates
        // the value as an empty string in the registry.
        EXPECT_STREQ("", kind.read(out).c_str());
        EXPECT_EQ("", StoredText(kTwTraceKey, kind.value));

        // Blank, tab and line end stand only at the ends. The trimmed form must come back and must
        // also replace the stored text.
        const std::string file = std::string(" \t/var/log/tarrowind/") + kind.value + ".txt\r\n";
        SetText(kTwTraceKey, kind.value, file.c_str());
        const std::string trimmed = "/var/log/tarrowind/" + std::string(kind.value) + ".txt";
        EXPECT_EQ(trimmed, kind.read(out).str());
        EXPECT_EQ(trimmed, StoredText(kTwTraceKey, kind.value));
    }
}

// A file name is returned only if the file is there. The stored text is kept even when the result
// is empty, so the setting starts to work once the file appears.
TEST_F(TwServerSettingsTest, TlsCaFileIsUsedOnlyWhenItExists) {
    // The trailing slash matters: the root is put directly before "Configuration" when the
    // placeholder is replaced.
    const std::string root = m_dir + "/root/";
    sfs::create_directories(root + "Configuration");
    const std::string caFile = root + "Configuration/ca.pem";
    const std::string other = m_dir + "/other-ca.pem";
    CKvcString out("stale");

    // The default file does not exist yet, so the result is empty, yet the default text is already
    // written to the registry.
    EXPECT_STREQ("", TwGetTlsCaFile(root.c_str(), out).c_str());
    EXPECT_EQ(kTwTlsCaFileDefault, StoredText(kTwServerKey, "TlsCaFile"));

    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the next read.
    std::ofstream(caFile) << "pem";
    EXPECT_EQ(caFile, TwGetTlsCaFile(root.c_str(), out).str());

    std::ofstream(other) << "pem";
    SetText(kTwServerKey, "TlsCaFile", (" " + other + "\r\n").c_str());
    EXPECT_EQ(other, TwGetTlsCaFile(root.c_str(), out).str());
    EXPECT_EQ(other, StoredText(kTwServerKey, "TlsCaFile"));

    // The placeholder is replaced by the root and the backslash is read as a path separator, which
    // gives the same path as caFile.
    SetText(kTwServerKey, "TlsCaFile", "<TARROWROOT>Configuration\\ca.pem");
    EXPECT_EQ(caFile, TwGetTlsCaFile(root.c_str(), out).str());
}

TEST_F(TwServerSettingsTest, SnmpTrapRcvAddressDefaultsToEveryAddressAndIsStoredTrimmed) {
    CKvcString out("stale");
    EXPECT_STREQ("", TwGetSnmpTrapRcvAddress(out).c_str());
    EXPECT_EQ("", StoredText(kTwServerKey, "SnmpTrapRcvAddress"));
    SetText(kTwServerKey, "SnmpTrapRcvAddress", " 127.0.0.1\r\n");
    EXPECT_STREQ("127.0.0.1", TwGetSnmpTrapRcvAddress(out).c_str());
    EXPECT_EQ("127.0.0.1", StoredText(kTwServerKey, "SnmpTrapRcvAddress"));
}

// Unlike the thread counts, a value that is too low is raised to the minimum: 1 and -100 both
// become 5, and 5 is stored.
TEST_F(TwServerSettingsTest, ResultRcvrIntervalHasAMinimumOfFiveSeconds) {
    const struct {
        const char* behaviour;
        bool set;
        int32_t stored;
        int32_t expected;
    } cases[] = {
        {"missing", false, 0, 5},
        {"1 becomes 5", true, 1, 5},
        {"negative becomes 5", true, -100, 5},
        {"5 stays", true, 5, 5},
        {"30 stays", true, 30, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Each case leaves its corrected value behind, so it has to go before the next one, above
        // all for the "missing" case.
        Remove(kTwServerKey, "ResultRcvrIntervalSecs");
        if (c.set) SetDword(kTwServerKey, "ResultRcvrIntervalSecs", c.stored);
        EXPECT_EQ(c.expected, TwGetResultRcvrIntervalSecs());
        EXPECT_EQ(c.expected, StoredDword(kTwServerKey, "ResultRcvrIntervalSecs"));
    }
}

// A usable stored number wins over the flag, also when it is 0. The flag only decides what stands
// in for a missing value.
TEST_F(TwServerSettingsTest, VbsEngineStartupDelay) {
    const struct {
        const char* behaviour;
        bool set;
        int32_t stored;
        // A flag, not a number of seconds: 1 turns a missing value into 3, 0 turns it into 0.
        int32_t defaultDelay;
        int32_t expected;
    } cases[] = {
        {"missing with a virus scanner", false, 0, 1, 3},
        {"missing without one", false, 0, 0, 0},
        {"negative read as its absolute value", true, -7, 1, 7},
        {"a stored value ignores the flag", true, 12, 0, 12},
        {"0 stays 0 with the flag", true, 0, 1, 0},
        {"the marker counts as missing", true, INT32_MAX, 1, 3},
        {"INT32_MIN has no absolute value: missing", true, INT32_MIN, 1, 3},
        {"INT32_MIN without the flag", true, INT32_MIN, 0, 0},
        {"-INT32_MAX reads as the marker", true, INT32_MIN + 1, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        Remove(kTwServerKey, "VbsEngineStartupDelay");
        if (c.set) SetDword(kTwServerKey, "VbsEngineStartupDelay", c.stored);
        // INT32_MAX serves as the marker for "missing". INT32_MIN + 1 has the absolute value
        // INT32_MAX and so falls on the marker, giving 3 with the flag. INT32_MIN cannot be
        // negated in 32 bits and is treated as missing too.
        EXPECT_EQ(c.expected, TwGetVbsEngineStartupDelay(c.defaultDelay));
        EXPECT_EQ(c.expected, StoredDword(kTwServerKey, "VbsEngineStartupDelay"));
    }
}

// These readers supply a default but apply no range, so callers can receive 0 or a negative limit
// exactly as it was stored.
TEST_F(TwServerSettingsTest, QueueLimitsAreWrittenBackUnchanged) {
    const struct {
        int32_t (*read)();
        const char* value;
        int32_t def;
    } kinds[] = {
        {TwGetMaxPendingEmailRequests, "MaxPendingEmailRequests", 1000},
        {TwGetMaxPendingNetRequests, "MaxPendingNetRequests", 1000},
        {TwGetMaxPendingSmsRequests, "MaxPendingSmsRequests", 1000},
        {TwGetMaxPendingPagerRequests, "MaxPendingPagerRequests", 1000},
        {TwGetMaxPendingSnmpRequests, "MaxPendingSnmpRequests", 1000},
        {TwGetMaxPendingMsnRequests, "MaxPendingMsnRequests", 1000},
        {TwGetMaxPendingRunRequests, "MaxPendingRunRequests", 1000},
        {TwGetMaxPendingRestartRequests, "MaxPendingRestartRequests", 1000},
        {TwGetMaxPendingRebootRequests, "MaxPendingRebootRequests", 1000},
        {TwGetMaxPendingLogRequests, "MaxPendingLogRequests", 5000},
        {TwGetMaxPendingSyslogRequests, "MaxPendingSyslogRequests", 500},
        {TwGetMaxPendingReportRequests, "MaxPendingReportRequests", 5000},
        {TwGetMaxPendingGraphRequests, "MaxPendingGraphRequests", 5000},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.value);
        EXPECT_EQ(kind.def, kind.read());
        EXPECT_EQ(kind.def, StoredDword(kTwQueueKey, kind.value));
        // No removal is needed between the numbers, since each one overwrites the last. The
        // default was checked before this loop, while the value was still missing.
        for (const int32_t stored : {0, -3, 123456}) {
            SetDword(kTwQueueKey, kind.value, stored);
            EXPECT_EQ(stored, kind.read());
            EXPECT_EQ(stored, StoredDword(kTwQueueKey, kind.value));
        }
    }
}

// Ties a registry value name to the member that receives it. The pointer to member lets one loop
// check every numeric setting.
struct StatsExpectation {
    const char* value;
    int32_t CTwStatsSettings::*field;
    int32_t def;
};

// Shared by the defaults test and the rules test. The defaults already satisfy the rules, for
// example 1750 is below its limit of 2000, so they come back unchanged.
constexpr StatsExpectation kStats[] = {
    {"DbMsaSizeMBWarning", &CTwStatsSettings::DbMsaSizeMBWarning, 1750},
    {"DbMsaSizeMBLimit", &CTwStatsSettings::DbMsaSizeMBLimit, 2000},
    {"RpTblMsaRecordWarning", &CTwStatsSettings::RpTblMsaRecordWarning, 40000},
    {"RpTblMsaRecordLimit", &CTwStatsSettings::RpTblMsaRecordLimit, 100000},
    {"RpTblSqlRecordWarning", &CTwStatsSettings::RpTblSqlRecordWarning, 2000000},
    {"RpTblSqlRecordLimit", &CTwStatsSettings::RpTblSqlRecordLimit, 10000000},
    {"GrTblMsaRecordWarning", &CTwStatsSettings::GrTblMsaRecordWarning, 2000000},
    {"GrTblMsaRecordLimit", &CTwStatsSettings::GrTblMsaRecordLimit, 10000000},
    {"GrTblSqlRecordWarning", &CTwStatsSettings::GrTblSqlRecordWarning, 1000000000},
    {"GrTblSqlRecordLimit", &CTwStatsSettings::GrTblSqlRecordLimit, 2000000000},
    {"RpLogFrequencySecs", &CTwStatsSettings::RpLogFrequencySecs, 300},
    {"GrLogFrequencySecs", &CTwStatsSettings::GrLogFrequencySecs, 300},
    {"SvcWarningLogIntervalSecs", &CTwStatsSettings::SvcWarningLogIntervalSecs, 300},
    {"HistoryWarningFactor", &CTwStatsSettings::HistoryWarningFactor, 10},
    {"DbCleanupIntervalHours", &CTwStatsSettings::DbCleanupIntervalHours, 24},
};

TEST_F(TwServerSettingsTest, StatsSettingsDefaultsStandInTheRegistry) {
    // Constructing the object does the reading and the writing back; there is no separate load
    // call.
    const CTwStatsSettings stats;
    for (const auto& s : kStats) {
        SCOPED_TRACE(s.value);
        EXPECT_EQ(s.def, stats.*s.field);
        EXPECT_EQ(s.def, StoredDword(kTwStatsKey, s.value));
    }
    EXPECT_STREQ("", stats.DbCleanupLog.c_str());
    EXPECT_EQ("", StoredText(kTwStatsKey, "DbCleanupLog"));
    EXPECT_STREQ(kTwStatsKey, stats.KeyPath.c_str());
}

// Each case stores one number and leaves the rest missing, so the rules between two settings work
// against the defaults of the others.
TEST_F(TwServerSettingsTest, StatsSettingsRules) {
    const struct {
        const char* behaviour;
        const char* value;
        int32_t stored;
        // Differs from value where one setting changes another: storing a limit of 500 is checked
        // on the warning that belongs to it.
        const char* readValue;  // the value whose result is checked
        int32_t expected;
    } cases[] = {
        {"warning above its limit becomes the limit", "DbMsaSizeMBWarning", 3000,
         "DbMsaSizeMBWarning", 2000},
        {"warning below its limit stays", "DbMsaSizeMBWarning", 100, "DbMsaSizeMBWarning", 100},
        {"a lowered limit lowers its warning", "GrTblSqlRecordLimit", 500, "GrTblSqlRecordWarning",
         500},
        {"a lowered limit stays", "GrTblSqlRecordLimit", 500, "GrTblSqlRecordLimit", 500},
        {"cleanup interval 6 becomes 24", "DbCleanupIntervalHours", 6, "DbCleanupIntervalHours",
         24},
        {"cleanup interval 48 stays", "DbCleanupIntervalHours", 48, "DbCleanupIntervalHours", 48},
        {"report frequency 5 becomes 10", "RpLogFrequencySecs", 5, "RpLogFrequencySecs", 10},
        {"graph frequency 0 becomes 10", "GrLogFrequencySecs", 0, "GrLogFrequencySecs", 10},
        {"history factor 0 becomes 1", "HistoryWarningFactor", 0, "HistoryWarningFactor", 1},
        {"warning interval has no rule", "SvcWarningLogIntervalSecs", 1,
         "SvcWarningLogIntervalSecs", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // The whole key must go, not just one value, because each construction writes all settings
        // back. A limit of 500 left by one case would otherwise still apply in the next.
        reg::DeleteKey(HKEY_LOCAL_MACHINE, kTwStatsKey);
        SetDword(kTwStatsKey, c.value, c.stored);
        // With GrTblSqlRecordLimit at 500 the missing warning first stands at its default
        // 1000000000, which is above the limit, so it ends up as 500 in the object and in the
        // registry.
        const CTwStatsSettings stats;
        for (const auto& s : kStats) {
            // Picks the one row whose result the case describes; the other settings are not
            // compared here.
            if (std::string(s.value) != c.readValue) continue;
            EXPECT_EQ(c.expected, stats.*s.field);
            EXPECT_EQ(c.expected, StoredDword(kTwStatsKey, s.value));
        }
    }

    // Starts from an empty key again, since the last case of the loop left its values there.
    reg::DeleteKey(HKEY_LOCAL_MACHINE, kTwStatsKey);
    SetText(kTwStatsKey, "DbCleanupLog", "  /var/log/tarrowind/cleanup.log\t\n");
    const CTwStatsSettings stats;
    EXPECT_STREQ("/var/log/tarrowind/cleanup.log", stats.DbCleanupLog.c_str());
    EXPECT_EQ("/var/log/tarrowind/cleanup.log", StoredText(kTwStatsKey, "DbCleanupLog"));
}

TEST_F(TwServerSettingsTest, AStoreThatCannotBeWrittenStillGivesTheDefaults) {
    // The store's folder is a plain file: nothing can be created there.
    const std::string blocker = m_dir + "/blocker";
    // A regular file cannot act as a folder, so creating the store below it fails whatever rights
    // the test runs with.
    std::ofstream(blocker) << "x";
    UseStore(blocker + "/registry.reg");

    // The readers report no error for the failed write; the caller still gets the value that would
    // have been stored.
    EXPECT_EQ(4, TwGetThreadCountWin32());
    EXPECT_EQ(3, TwGetVbsEngineStartupDelay(1));
    EXPECT_EQ(5, TwGetResultRcvrIntervalSecs());
    EXPECT_EQ(5000, TwGetMaxPendingLogRequests());
    CKvcString trace("stale");
    EXPECT_STREQ("", TwGetNotifyTraceEmail(trace).c_str());
    const CTwStatsSettings stats;
    EXPECT_EQ(1750, stats.DbMsaSizeMBWarning);
    EXPECT_EQ(24, stats.DbCleanupIntervalHours);
}

}  // namespace
