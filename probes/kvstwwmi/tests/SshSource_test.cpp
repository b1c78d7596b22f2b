// The remote texts of printers and sessions, from outputs recorded on Debian 12 (CUPS 2.4,
// systemd 252).
#include <gtest/gtest.h>

#include <string>

#include "KvsTwWmi.h"
#include "SystemSource.h"

namespace {

// Each output has two parts split by "@@": the scheduler's answer, then the printer's. Without a
// running scheduler the result is E_CONNECT; with one but no line for p1 it is E_FAILED, as it is
// when the separator is missing. An idle p1 gives 3, a printing one 4, a disabled one 5.
TEST(SshSourceTexts, LpstatAnswersGiveThePrinterStateOrWhyNot) {
    struct Case {
        const char* what;
        const char* output;
        int32_t rc;
        // In rows that expect an error, state and message are only fillers, as the loop does not
        // compare them.
        int32_t state;
        const char* message;
    };
    const Case cases[] = {
        {"idle", "scheduler is running\n@@\nprinter p1 is idle.  enabled since Thu Dec 17 2026\n",
         KVSTWWMI_OK, 3, ""},
        {"idle with a message",
         "scheduler is running\n@@\nprinter p1 is idle.  enabled since Thu Dec 17 2026\n"
         "\tToner low\n",
         KVSTWWMI_OK, 3, "Toner low"},
        {"printing",
         "scheduler is running\n@@\nprinter p1 now printing p1-12.  enabled since Thu\n",
         KVSTWWMI_OK, 4, ""},
        {"stopped",
         "scheduler is running\n@@\nprinter p1 disabled since Thu Dec 17 2026 -\n"
         "\tPaper jam\n",
         KVSTWWMI_OK, 5, "Paper jam"},
        {"another printer's message is not taken",
         "scheduler is running\n@@\nprinter p1 is idle.  enabled since Thu\n"
         "printer p10 disabled since Thu -\n\tPaper jam\n",
         KVSTWWMI_OK, 3, ""},
        {"a name that only starts the same",
         "scheduler is running\n@@\nprinter p10 is idle.  enabled since Thu\n", KVSTWWMI_E_FAILED,
         0, ""},
        {"unknown printer",
         "scheduler is running\n@@\nlpstat: Invalid destination name in list \"p1\".\n",
         KVSTWWMI_E_FAILED, 0, ""},
        {"no scheduler",
         "scheduler is not running\n@@\nlpstat: Invalid destination name in list \"p1\".\n",
         KVSTWWMI_E_CONNECT, 0, ""},
        {"no lpstat", "sh: 1: lpstat: not found\n@@\nsh: 1: lpstat: not found\n",
         KVSTWWMI_E_CONNECT, 0, ""},
        {"cut short", "scheduler is running\n", KVSTWWMI_E_FAILED, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvstwwmi::PrinterState state;
        // A wrong result code ends the whole test here, so a state from an unexpected outcome is
        // not compared.
        ASSERT_EQ(c.rc, kvstwwmi::ParseLpstat("p1", c.output, state));
        if (c.rc != KVSTWWMI_OK) continue;
        EXPECT_EQ(c.state, state.State);
        EXPECT_EQ(c.message, state.Message);
    }
}

// LC_ALL=C keeps lpstat to the English wording that ParseLpstat matches, and 2>&1 brings its error
// texts into the same output. The closing true makes the exit status 0 even when lpstat fails, so
// the text decides the outcome. The single quotes keep the name one shell word.
TEST(SshSourceTexts, ThePrinterNameIsOneQuotedArgument) {
    EXPECT_EQ("LC_ALL=C lpstat -r 2>&1; echo @@; LC_ALL=C lpstat -p 'HP_4250@floor-2' 2>&1; true",
              kvstwwmi::PrinterCommand("HP_4250@floor-2"));
}

// The first line names the source. After "logind" each line is a state: active, online, closing,
// active gives 2 active and 2 inactive. After "utmp" each line is one active session and inactive
// stays 0. A heading alone is a success with no sessions; a different first line, or no text,
// fails.
TEST(SshSourceTexts, SessionsAreCountedFromLogindStatesOrUtmpLines) {
    struct Case {
        const char* what;
        const char* output;
        bool ok;
        int32_t active;
        int32_t inactive;
    };
    const Case cases[] = {
        {"logind", "logind\nactive\nonline\nclosing\nactive\n", true, 2, 2},
        {"logind without sessions", "logind\n", true, 0, 0},
        {"who",
         "utmp\nroot     pts/0        2026-12-17 11:02 (10.0.0.5)\n"
         "anna     tty1         2026-12-17 09:14\n",
         true, 2, 0},
        {"who without sessions", "utmp\n", true, 0, 0},
        {"neither", "sh: 1: who: not found\n", false, 0, 0},
        {"nothing", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvstwwmi::SessionCounts counts;
        ASSERT_EQ(c.ok, kvstwwmi::ParseSessionStates(c.output, counts));
        // The counts are compared for failed parses too, so a text that is refused must leave both
        // at 0.
        EXPECT_EQ(c.active, counts.Active);
        EXPECT_EQ(c.inactive, counts.Inactive);
    }
}

}  // namespace
