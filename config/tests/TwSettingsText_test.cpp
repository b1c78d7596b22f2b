/*
 * Checks the functions that turn settings texts into structs and, for the advanced settings, back
 * into text. Advanced and backup texts are "key:=value" pairs joined by ";;", while schedules,
 * date formats and trap destinations use "||" between parts and "~~" between the fields of a
 * destination. Tests parse a text and compare fields, or write a filled struct, read it back and
 * compare the two as text. Backup times depend on the local time zone, so tests that check them
 * set a zone first.
 */
#include "config/TwSettingsText.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/LocalTime.h"

namespace {

// ---- TwKeyValueText and the advanced texts ---------------------------------------------------

struct KeyCase {
    const char* name;
    // Number of the advanced text, counted from 1. It decides which keys are looked up, so
    // "Enabled" means the web interface in text 5 and the trap receiver in text 6.
    int index;
    const char* text;
    // Picks the field to check, so that a row can also reach nested members such as
    // SnmpTrapRcv.Port.
    std::function<int32_t(const CTwAdvancedSettings&)> field;
    int32_t expected;
};

TEST(TwSettingsTextAdvanced, KeysAreFoundWithTheirReadingRules) {
    using S = CTwAdvancedSettings;
    // Flags do not share one rule. Texts 1 and 5 accept only "1", while "yes" also enables the
    // trap receiver in text 6, and AllCommunities is on unless it is switched off.
    const KeyCase cases[] = {
        {"key in small letters with blanks around key and value", 1,
         "  uncertainaserror :=  1 ;;UncertainAsSuccess:=0",
         [](const S& s) { return s.UncertainAsError; }, 1},
        {"second key of text 1", 1, "UncertainAsError:=0;;UNCERTAINASSUCCESS:=1",
         [](const S& s) { return s.UncertainAsSuccess; }, 1},
        {"a flag of text 1 is set only by 1", 1, "UncertainAsError:=yes",
         [](const S& s) { return s.UncertainAsError; }, 0},
        {"yes enables the trap receiver", 6, "Enabled:=yes",
         [](const S& s) { return s.SnmpTrapRcv.Enabled; }, 1},
        {"yes leaves the web interface off", 5, "Enabled:=yes",
         [](const S& s) { return s.WebInterface.Enabled; }, 0},
        {"1 turns the web interface on", 5, "enabled:=1",
         [](const S& s) { return s.WebInterface.Enabled; }, 1},
        {"port 0 gives 162", 6, "Enabled:=1;;Port:=0",
         [](const S& s) { return s.SnmpTrapRcv.Port; }, 162},
        {"missing port gives 162", 6, "Enabled:=1", [](const S& s) { return s.SnmpTrapRcv.Port; },
         162},
        {"port kept", 6, "Port:=1162", [](const S& s) { return s.SnmpTrapRcv.Port; }, 1162},
        {"AllCommunities 0 clears it", 6, "AllCommunities:=0",
         [](const S& s) { return s.SnmpTrapRcv.AllCommunities; }, 0},
        {"AllCommunities missing sets it", 6, "Port:=5",
         [](const S& s) { return s.SnmpTrapRcv.AllCommunities; }, 1},
        {"FreqSeconds decimal", 5, "FreqSeconds:= 45 ",
         [](const S& s) { return s.WebInterface.FreqSeconds; }, 45},
        {"non-numeric number is 0", 6, "DefaultStatus:=abc",
         [](const S& s) { return s.SnmpTrapRcv.DefaultStatus; }, 0},
        {"the first of two equal keys counts", 6, "Protocol:=1;;Protocol:=2",
         [](const S& s) { return s.SnmpTrapRcv.Protocol; }, 1},
    };
    for (const KeyCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A new object per row keeps a field set by one row from passing the check of the next.
        CTwAdvancedSettings settings;
        TwParseAdvancedText(row.index, row.text, settings);
        EXPECT_EQ(row.expected, row.field(settings));
    }
}

TEST(TwSettingsTextAdvanced, HttpLibIsKeptOnlyWithAFolder) {
    CTwAdvancedSettings settings;
    // A bare file name is dropped and leaves the field empty; only a path with a folder in it is
    // kept.
    TwParseAdvancedText(2, "HttpLib:=winhttp.dll", settings);
    EXPECT_EQ("", settings.HttpLib.str());
    TwParseAdvancedText(2, "HttpLib:=C:\\Windows\\System32\\winhttp.dll", settings);
    EXPECT_EQ("C:\\Windows\\System32\\winhttp.dll", settings.HttpLib.str());
}

TEST(TwSettingsTextAdvanced, EmptyTextsGiveEveryDefault) {
    CTwAdvancedSettings settings;
    // These two are set beforehand to show that an empty text resets a field to its default and
    // does not leave the old value.
    settings.UncertainAsError = 1;
    settings.PowerShellCmd = "other";
    for (int index = 1; index <= kTwAdvancedTexts; ++index)
        TwParseAdvancedText(index, "", settings);
    EXPECT_EQ(0, settings.UncertainAsError);
    EXPECT_EQ(0, settings.UncertainAsSuccess);
    EXPECT_EQ("", settings.HttpLib.str());
    EXPECT_EQ(0, settings.WebInterface.Enabled);
    EXPECT_EQ(0, settings.WebInterface.FreqSeconds);
    EXPECT_EQ("", settings.WebInterface.vdir.str());
    const CTwAdvSnmpTrapRcvSettings& trap = settings.SnmpTrapRcv;
    EXPECT_EQ(0, trap.Enabled);
    EXPECT_EQ(162, trap.Port);
    EXPECT_EQ(0, trap.Protocol);
    // A missing key gives 8, whereas a key with an unreadable number gives 0, as the
    // "DefaultStatus:=abc" row shows.
    EXPECT_EQ(8, trap.DefaultStatus);
    EXPECT_EQ(1, trap.AllCommunities);
    EXPECT_EQ("public", trap.Community.str());
    EXPECT_EQ(0, trap.EnableLogging);
    EXPECT_EQ(1, trap.AdoLogging);
    EXPECT_EQ("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<TARROWROOT>Logs\\SnmpTrapsIn.mdb",
              trap.AdoLogString.str());
    EXPECT_EQ("", trap.AdoLogPassword.str());
    EXPECT_EQ("SnmpTraps", trap.AdoLogTable.str());
    EXPECT_EQ("<TARROWROOT>Logs\\SnmpTrapsIn.txt", trap.TextLog.str());
    EXPECT_EQ(",", trap.TextSeparator.str());
    EXPECT_EQ("", settings.PowerShellCmd.str()) << "scripts run by their \"#!\" line";
}

// Every field with a value of its own.
CTwAdvancedSettings DistinctAdvanced() {
    CTwAdvancedSettings s;
    s.UncertainAsError = 1;
    s.UncertainAsSuccess = 0;
    s.HttpLib = "C:\\lib\\winhttp.dll";
    s.WebInterface.Enabled = 1;
    s.WebInterface.FreqSeconds = 60;
    s.WebInterface.vdir = "tw";
    CTwAdvSnmpTrapRcvSettings& t = s.SnmpTrapRcv;
    t.Enabled = 1;
    t.Port = 1162;
    t.Protocol = 2;
    t.DefaultStatus = 3;
    t.AllCommunities = 0;
    t.Community = "private";
    t.EnableLogging = 1;
    t.AdoLogging = 0;
    t.AdoLogString = "DSN=traps";
    t.AdoLogPassword = "SCRAMBLED";
    t.AdoLogTable = "Traps";
    t.TextLog = "<TARROWROOT>Logs\\traps.txt";
    t.TextSeparator = ";";
    s.PowerShellCmd = "/usr/bin/pwsh";
    return s;
}

TEST(TwSettingsTextAdvanced, WriterPutsKeysInTheirOrder) {
    CTwAdvancedSettings settings = DistinctAdvanced();
    settings.SnmpTrapRcv.Enabled = 7;  // a flag is written as 0 or 1
    // Texts 3 and 4 carry no settings and are written as a fixed word. In text 6 the separator
    // value ";" comes last, so it cannot run into the ";;" between two keys.
    const char* expected[kTwAdvancedTexts] = {
        "UncertainAsError:=1;;UncertainAsSuccess:=0",
        "HttpLib:=C:\\lib\\winhttp.dll",
        "Reserved",
        "Reserved",
        "Enabled:=1;;FreqSeconds:=60;;vdir:=tw",
        "Enabled:=1;;Port:=1162;;Protocol:=2;;DefaultStatus:=3;;AllCommunities:=0;;"
        "Community:=private;;EnableLogging:=1;;AdoLogging:=0;;AdoLogString:=DSN=traps;;"
        "AdoLogPassword:=SCRAMBLED;;AdoLogTable:=Traps;;TextLog:=<TARROWROOT>Logs\\traps.txt;;"
        "TextSeparator:=;",
        "PowerShellCmd:=/usr/bin/pwsh",
    };
    CKvcString text;
    for (int index = 1; index <= kTwAdvancedTexts; ++index) {
        SCOPED_TRACE(index);
        // Texts are numbered from 1 and the array from 0, hence the shift.
        EXPECT_EQ(expected[index - 1], TwFormatAdvancedText(index, settings, text).str());
    }
}

TEST(TwSettingsTextAdvanced, WrittenTextsReadBackTheSameFields) {
    const CTwAdvancedSettings source = DistinctAdvanced();
    CTwAdvancedSettings copy;
    CKvcString text;
    for (int index = 1; index <= kTwAdvancedTexts; ++index) {
        // The formatter fills and returns text, which is parsed at once, before the next pass
        // overwrites it.
        TwParseAdvancedText(index, TwFormatAdvancedText(index, source, text), copy);
    }
    CKvcString a;
    CKvcString b;
    for (int index = 1; index <= kTwAdvancedTexts; ++index) {
        SCOPED_TRACE(index);
        // Comparing the written forms covers all written fields without naming them. Each side has
        // its own buffer, so writing the second text cannot disturb the first.
        EXPECT_EQ(TwFormatAdvancedText(index, source, a).str(),
                  TwFormatAdvancedText(index, copy, b).str());
    }
    // A field the writer left out would be missing from both texts and still compare equal, so two
    // fields are also checked directly.
    EXPECT_EQ(1162, copy.SnmpTrapRcv.Port);
    EXPECT_EQ("private", copy.SnmpTrapRcv.Community.str());
}

// The limit applies to the whole text, keys included. In text 5 the part up to "vdir:=" takes 35
// characters, which leaves room for 2012 of the 3000 in the value. Its limit of 2047 is one less
// than that of texts 2 and 6.
TEST(TwSettingsTextAdvanced, LongTextsAreCutAtTheirLimits) {
    CTwAdvancedSettings settings = DistinctAdvanced();
    settings.SnmpTrapRcv.AdoLogString = std::string(3000, 'a');
    settings.WebInterface.vdir = std::string(3000, 'b');
    settings.HttpLib = std::string(3000, '\\');
    CKvcString text;
    EXPECT_EQ(2048, TwFormatAdvancedText(6, settings, text).GetLength());
    EXPECT_EQ(2047, TwFormatAdvancedText(5, settings, text).GetLength());
    EXPECT_EQ(2048, TwFormatAdvancedText(2, settings, text).GetLength());
}

TEST(TwSettingsTextAdvanced, CopyTakesEveryFieldIncludingTheTrapReceiver) {
    const CTwAdvancedSettings source = DistinctAdvanced();
    CTwAdvancedSettings copy;
    copy.CopyFrom(source);
    CKvcString a;
    CKvcString b;
    for (int index = 1; index <= kTwAdvancedTexts; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(TwFormatAdvancedText(index, source, a).str(),
                  TwFormatAdvancedText(index, copy, b).str());
    }
    // Reset clears the fields and does not apply the text defaults: the port becomes 0, not 162,
    // and the community is empty, not "public". Parsing empty texts is what brings the defaults.
    copy.Reset();
    EXPECT_EQ(0, copy.SnmpTrapRcv.Port);
    EXPECT_EQ("", copy.SnmpTrapRcv.Community.str());
    EXPECT_EQ("", copy.PowerShellCmd.str());
}

// ---- Automatic backup ------------------------------------------------------------------------

using tw::test::ScopedTimeZone;

TEST(TwSettingsTextAutoBackup, WithoutSchedulesBacksUpWednesdayAndSaturdayAtSix) {
    // Must be set before parsing, because the default time is worked out from the local zone at
    // that moment.
    ScopedTimeZone zone("America/New_York");
    CTwAutoBackupSettings settings;
    TwParseAutoBackupText("BackupEnabled:=1", settings);
    EXPECT_EQ(1, settings.Enabled);
    // Index 0 is Sunday, so the ones at 3 and 6 are Wednesday and Saturday.
    const std::array<int32_t, 7> days = {0, 0, 0, 1, 0, 0, 1};  // Sunday first
    EXPECT_EQ(days, settings.Days);
    const time_t when = settings.Time;
    struct tm local = {};
    // Time is a UTC instant, so it is converted back in the same zone before the hour is checked.
    // In another zone 6 would not come out.
    ASSERT_NE(nullptr, localtime_r(&when, &local));
    EXPECT_EQ(6, local.tm_hour);
    EXPECT_EQ(0, local.tm_min);
    EXPECT_EQ(1, settings.What[TW_BACKUP_CONFIGURATION]);
    EXPECT_EQ(1, settings.What[TW_BACKUP_SCRIPTS]);
    EXPECT_EQ(0, settings.What[TW_BACKUP_LOGS]);
    EXPECT_EQ("<TARROWROOT>\\TW_SUBDIR_SAVECONFIGURATIONS", settings.Folder.str());
}

TEST(TwSettingsTextAutoBackup, DefaultTimeUsesTheZoneRulesOf1970) {
    // London kept summer time all through 1970: 06:00 local was 05:00 UTC.
    ScopedTimeZone zone("Europe/London");
    // 194400 seconds are 54 hours after the epoch, 06:00 UTC on 3 January 1970. With London one
    // hour ahead, 06:00 local is 190800.
    EXPECT_EQ(194400 - 3600, TwDefaultBackupTime());
    CTwAutoBackupSettings settings;
    // A stored time of 0 counts as not given and is replaced by the default, so the start of the
    // epoch cannot be chosen as a time.
    TwParseAutoBackupText("BackupSchedules:=0000000||0", settings);
    EXPECT_EQ(194400 - 3600, settings.Time);
}

// The day field of the text starts with Monday, the Days array with Sunday. In "1000001" the first
// digit sets index 1 and the last digit wraps round to index 0.
TEST(TwSettingsTextAutoBackup, FieldsOfTheText) {
    // In UTC the default time is exactly 194400, which the rows without a usable time field
    // expect.
    ScopedTimeZone zone("UTC");
    struct Case {
        const char* name;
        const char* text;
        std::array<int32_t, 7> days;
        int32_t time;
        std::array<int32_t, kTwBackupPartCount> what;
        int32_t enabled;
    };
    // A short day field is filled up with zeros, so "1" means Monday only. A missing BackupWhat
    // selects the first two parts, but one that is present and empty selects none.
    const Case cases[] = {
        {"Monday and Sunday, a time of its own",
         "BackupSchedules:=1000001||3600",
         {1, 1, 0, 0, 0, 0, 0},
         3600,
         {1, 1, 0, 0, 0},
         0},
        {"short day field padded",
         "BackupSchedules:=1",
         {0, 1, 0, 0, 0, 0, 0},
         194400,
         {1, 1, 0, 0, 0},
         0},
        {"no time field",
         "BackupSchedules:=0000011",
         {1, 0, 0, 0, 0, 0, 1},
         194400,
         {1, 1, 0, 0, 0},
         0},
        {"parts in order",
         "BackupWhat:=10101;;BackupEnabled:=1",
         {0, 0, 0, 1, 0, 0, 1},
         194400,
         {1, 0, 1, 0, 1},
         1},
        {"only 1 enables",
         "backupenabled:=yes;;BackupWhat:=",
         {0, 0, 0, 1, 0, 0, 1},
         194400,
         {0, 0, 0, 0, 0},
         0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        CTwAutoBackupSettings settings;
        TwParseAutoBackupText(row.text, settings);
        EXPECT_EQ(row.days, settings.Days);
        EXPECT_EQ(row.time, settings.Time);
        EXPECT_EQ(row.what, settings.What);
        EXPECT_EQ(row.enabled, settings.Enabled);
    }
}

TEST(TwSettingsTextAutoBackup, FolderGivenOrDefault) {
    CTwAutoBackupSettings settings;
    TwParseAutoBackupText("BackupDirectory:=D:\\Backups", settings);
    EXPECT_EQ("D:\\Backups", settings.Folder.str());
    // An empty folder would put the backups at the top of the file system.
    TwParseAutoBackupText("BackupDirectory:=", settings);
    // The object still held "D:\Backups" from the first parse, so this also shows that an empty
    // folder value does not keep the earlier one.
    EXPECT_EQ(kTwDefaultBackupFolder, settings.Folder.str());
}

// ---- Date and time ---------------------------------------------------------------------------

TEST(TwSettingsTextDateTime, FormatsAndDefaults) {
    struct Case {
        const char* name;
        const char* text;
        const char* date;
        const char* time;
    };
    // The text is trimmed, then cut at "||". A part that is missing or empty gets its own default,
    // so "||HH:mm:ss" keeps its time and takes "mm/dd/yyyy" as the date.
    const Case cases[] = {
        {"both", "dd.mm.yyyy||HH:mm", "dd.mm.yyyy", "HH:mm"},
        {"without a separator the whole text is the date", "yyyy-mm-dd", "yyyy-mm-dd",
         "hh:mm:ss tt"},
        {"empty", "", "mm/dd/yyyy", "hh:mm:ss tt"},
        {"trimmed first", "  dd/mm/yyyy||hh:mm  ", "dd/mm/yyyy", "hh:mm"},
        {"empty date field", "||HH:mm:ss", "mm/dd/yyyy", "HH:mm:ss"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        CTwDateTimeSettings settings;
        TwParseDateTimeText(row.text, settings);
        EXPECT_EQ(row.date, settings.DateFormat.str());
        EXPECT_EQ(row.time, settings.TimeFormat.str());
    }
}

// ---- SNMP trap destinations ------------------------------------------------------------------

TEST(TwSettingsTextTraps, DestinationsEndAtTheFirstEmptyItem) {
    // "||" separates destinations and "~~" the seven fields of one. The empty item between the two
    // hosts ends the list, so host3 is not read although it is complete.
    std::vector<CTwTrapDestination> out;
    EXPECT_EQ(1,
              TwParseTrapDestinations(
                  "host1~~public~~1.3.6.1.4.1.1~~4~~down~~2~~6||||host3~~c~~1.3~~2~~5~~1~~0", out));
    ASSERT_EQ(1u, out.size());
    const CTwTrapDestination& d = out[0];
    EXPECT_EQ("host1", d.Agent.str());
    EXPECT_EQ("public", d.Community.str());
    EXPECT_EQ("1.3.6.1.4.1.1", d.Oid.str());
    EXPECT_EQ(4, d.OidType);
    EXPECT_EQ("down", d.OidValue.str());
    EXPECT_EQ(2, d.Version);
    EXPECT_EQ(6, d.GenericTrap);

    EXPECT_EQ(0, TwParseTrapDestinations("", out));
    // An item of blanks only counts as empty, so the list ends before the host that follows.
    EXPECT_EQ(0, TwParseTrapDestinations("  ||host~~c", out));
}

TEST(TwSettingsTextTraps, AtMostSixteenAndMissingFields) {
    std::string text;
    // Twenty items are built but only the first sixteen are taken, so the last one is host15. Each
    // has four fields; the missing ones come back as an empty text or 0.
    for (int i = 0; i < 20; ++i) text += "host" + std::to_string(i) + "~~c~~1.3~~x||";
    std::vector<CTwTrapDestination> out;
    EXPECT_EQ(kTwMaxTrapDestinations, TwParseTrapDestinations(text.c_str(), out));
    EXPECT_EQ("host15", out.back().Agent.str());
    EXPECT_EQ(0, out.back().OidType);  // not a number
    EXPECT_EQ("", out.back().OidValue.str());
    EXPECT_EQ(0, out.back().Version);
}

// Reading stops at the first character that is not a digit, so "12abc" gives 12. A number too
// large for 32 bits stops at the nearest bound and does not wrap to an unrelated value.
TEST(TwSettingsTextKeyValue, NumbersSaturate) {
    EXPECT_EQ(0, TwKeyValueToInt(""));
    EXPECT_EQ(12, TwKeyValueToInt("12abc"));
    EXPECT_EQ(-5, TwKeyValueToInt("-5"));
    EXPECT_EQ(INT32_MAX, TwKeyValueToInt("99999999999"));
    EXPECT_EQ(INT32_MIN, TwKeyValueToInt("-99999999999"));
}

}  // namespace
