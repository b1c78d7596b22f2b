// The management-probe checks and the removable drives check read their settings from a
// node: which text holds what, the thresholds, the event log's criteria text, the memory kind
// and how each option character reads.
#include "kernel/checks/WmiCheckSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "kernel/checks/WmiRemDrivesCheckSettings.h"
#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// Settings cannot be deduced from the node argument, so each caller names the type, as in
// Read<WmiCpuCheckSettings>(node).
template <class Settings>
Settings Read(const CTwNode& node) {
    return Settings::FromNode(node);
}

TEST(WmiCheckSettingsTest, ReadTheirTexts) {
    CTwNode node = NodeWithNamedTexts();
    // Has to be set before the reads below, because the settings are built once and then compared;
    // it is what turns the drives check's UseCredentials to "yes".
    node.Cfg.Function.Number2 = 1;
    const auto service = Read<WmiServiceCheckSettings>(node);
    const auto process = Read<WmiProcessCheckSettings>(node);
    const auto msmq = Read<WmiMsmqCheckSettings>(node);
    const auto application = Read<WmiApplicationCheckSettings>(node);
    const auto drives = Read<WmiRemDrivesCheckSettings>(node);
    // The same slot holds different things from check to check. Text5 is the computer for the
    // service, process and queue checks but the domain for the drives check, which takes its
    // computers from Text7; Text7 is also the service, process, queue, printer and log file name.
    ExpectFields({
        {"service computer", service.Computer.str(), "text5"},
        {"service", service.Service.str(), "text7"},
        {"event log", Read<WmiEventLogCheckSettings>(node).LogFile.str(), "text7"},
        {"terminal server computer", Read<WmiTerminalServerCheckSettings>(node).Computer.str(),
         "text5"},
        {"processor", Read<WmiCpuCheckSettings>(node).Processor.str(), "text8"},
        {"printer", Read<WmiPrinterCheckSettings>(node).Printer.str(), "text7"},
        {"process computer", process.Computer.str(), "text5"},
        {"process", process.Process.str(), "text7"},
        {"process memory computer", Read<WmiProcessMemoryAnyCheckSettings>(node).Computer.str(),
         "text5"},
        {"queue computer", msmq.Computer.str(), "text5"},
        {"queue", msmq.Queue.str(), "text7"},
        {"performance counters", Read<WmiPerfCountersCheckSettings>(node).Counters.str(), "text7"},
        {"application services", application.Services.str(), "text8"},
        {"application processes", application.Processes.str(), "text9"},
        {"application counters", application.Counters.str(), "text10"},
        {"drives computers", drives.Computers.str(), "text7"},
        {"drives domain", drives.Domain.str(), "text5"},
        {"drives allowed", drives.Allowed.str(), "text8"},
        {"drives credentials", drives.CredentialsKey.str(), "text0"},
        {"drives use credentials", drives.UseCredentials ? "yes" : "no", "yes"},
    });
}

TEST(WmiCheckSettingsTest, ReadTheirThresholds) {
    using F = CTwNodeCfgFunction;
    // Named once because four rows share it to cover the edge cases of reading a number.
    const auto cpu = [](const CTwNode& n) { return Read<WmiCpuCheckSettings>(n).Maximum; };
    // A text that is not a number gives 0 rather than an error, and a number beyond 32 bits is
    // held at the nearest limit instead of wrapping: "99999999999" becomes INT32_MAX, and its
    // negative INT32_MIN.
    ExpectNumbers({
        {"CPU maximum", &F::Text7, "80", cpu, 80},
        {"CPU maximum, not a number", &F::Text7, "high", cpu, 0},
        {"CPU maximum, above the range", &F::Text7, "99999999999", cpu, INT32_MAX},
        {"CPU maximum, below the range", &F::Text7, "-99999999999", cpu, INT32_MIN},
        {"sessions active", &F::Text7, "5",
         [](const CTwNode& n) { return Read<WmiTerminalServerCheckSettings>(n).MaxActive; }, 5},
        {"sessions inactive", &F::Text8, "6",
         [](const CTwNode& n) { return Read<WmiTerminalServerCheckSettings>(n).MaxInactive; }, 6},
        {"sessions total", &F::Text9, "7",
         [](const CTwNode& n) { return Read<WmiTerminalServerCheckSettings>(n).MaxTotal; }, 7},
        {"memory limit", &F::Text7, "512",
         [](const CTwNode& n) { return Read<WmiMemoryCheckSettings>(n).Limit; }, 512},
        {"process memory", &F::Text8, "100",
         [](const CTwNode& n) { return Read<WmiProcessCheckSettings>(n).MaxMemory; }, 100},
        {"any process memory", &F::Text9, "200",
         [](const CTwNode& n) { return Read<WmiProcessMemoryAnyCheckSettings>(n).Limit; }, 200},
        {"queue length", &F::Text8, "30",
         [](const CTwNode& n) { return Read<WmiMsmqCheckSettings>(n).MaxLength; }, 30},
        {"queue size", &F::Text9, "40",
         [](const CTwNode& n) { return Read<WmiMsmqCheckSettings>(n).MaxSize; }, 40},
    });
}

// The criteria are one text of fields separated by '|': five option characters, Text8 to Text11,
// then Text13 and Text12. The five are the options at positions 2 to 6, so "01xy1z2" gives
// "xy1z2", and '0' stands in for missing ones. Text12 appears only with a '1' at position 7 and
// Text13 only with a '1' at position 8; otherwise the field stays empty but its separator remains,
// which keeps the field order fixed.
TEST(WmiCheckSettingsTest, EventLogCriteria) {
    const struct {
        const char* name;
        const char* options;
        const char* criteria;
    } cases[] = {
        {"no options: '0' for each criteria character", "", "00000|a\\|b|c\\\\d|text10|text11||"},
        {"the criteria characters as they stand", "01xy1z2", "xy1z2|a\\|b|c\\\\d|text10|text11||"},
        {"the user field", "000000010", "00000|a\\|b|c\\\\d|text10|text11||text12"},
        {"the time window field", "000000001", "00000|a\\|b|c\\\\d|text10|text11|text13|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTwNode node = NodeWithNamedTexts();
        node.Cfg.Function.Text6.Set(c.options);
        // Holds the separator itself, which must come out as "a\|b" so that it does not read as
        // the end of a field.
        node.Cfg.Function.Text8.Set("a|b");
        // A single backslash in the value, which must come out doubled, since the backslash is the
        // character that marks an escaped separator.
        node.Cfg.Function.Text9.Set("c\\d");
        EXPECT_EQ(c.criteria, Read<WmiEventLogCheckSettings>(node).Criteria);
    }
}

TEST(WmiCheckSettingsTest, MemoryKindByTheFirstOption) {
    // Only '1' and '2' choose another kind; a missing or unknown character falls back to
    // Available, just as '0' does.
    ExpectOfOptions<WmiMemoryKind>(
        {{"", WmiMemoryKind::Available},
         {"0", WmiMemoryKind::Available},
         {"1", WmiMemoryKind::Committed},
         {"2", WmiMemoryKind::PagesPerSecond},
         {"x", WmiMemoryKind::Available}},
        [](const CTwNode& n) { return Read<WmiMemoryCheckSettings>(n).Kind; });
}

TEST(WmiCheckSettingsTest, ProcessMemoryExclusionsOnlyWithTheirOption) {
    CTwNode node = NodeWithNamedTexts();
    // The fourth character, position 3, turns the exclusions on, and they then come from Text10.
    node.Cfg.Function.Text6.Set("0001");
    EXPECT_EQ("text10", Read<WmiProcessMemoryAnyCheckSettings>(node).Exclusions.str());
    // Text10 still holds "text10" here, so the empty result shows that the option, not the text,
    // decides whether exclusions apply.
    node.Cfg.Function.Text6.Set("0000");
    EXPECT_EQ("", Read<WmiProcessMemoryAnyCheckSettings>(node).Exclusions.str());
}

TEST(WmiCheckSettingsTest, Options) {
    // Within one check the flags sit at neighbouring positions, such as 0, 1 and 2 for the
    // terminal server, process and drives checks, so a reader that is off by one picks up another
    // flag's character. The event log's flag is at position 1, just before the characters that go
    // into its criteria text.
    ExpectOptionReadings({
        {"service must not run", 0, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Read<WmiServiceCheckSettings>(n).MustNotRun; }},
        {"event must occur", 1, OptionReading::NotZero,
         [](const CTwNode& n) { return Read<WmiEventLogCheckSettings>(n).MustOccur; }},
        {"sessions active limited", 0, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Read<WmiTerminalServerCheckSettings>(n).LimitActive; }},
        {"sessions inactive limited", 1, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Read<WmiTerminalServerCheckSettings>(n).LimitInactive; }},
        {"sessions total limited", 2, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Read<WmiTerminalServerCheckSettings>(n).LimitTotal; }},
        {"one processor", 0, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Read<WmiCpuCheckSettings>(n).OneProcessor; }},
        {"process must not run", 0, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Read<WmiProcessCheckSettings>(n).MustNotRun; }},
        {"process memory limited", 1, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Read<WmiProcessCheckSettings>(n).LimitMemory; }},
        {"any process's memory", 2, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Read<WmiProcessCheckSettings>(n).AnyProcessMemory; }},
        {"queue by length", 0, OptionReading::IsZero,
         [](const CTwNode& n) { return Read<WmiMsmqCheckSettings>(n).ByLength; }},
        {"drives listed computers", 0, OptionReading::IsZero,
         [](const CTwNode& n) { return Read<WmiRemDrivesCheckSettings>(n).ComputersListed; }},
        {"drives ping", 1, OptionReading::SetUnlessZero,
         [](const CTwNode& n) { return Read<WmiRemDrivesCheckSettings>(n).Ping; }},
        {"drives allowed list", 2, OptionReading::SetUnlessZero,
         [](const CTwNode& n) { return Read<WmiRemDrivesCheckSettings>(n).UseAllowed; }},
    });
}

}  // namespace
