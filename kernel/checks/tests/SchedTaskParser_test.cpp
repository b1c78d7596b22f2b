// The scheduled-task log: lines in each encoding, today's date in its forms, the blocks of a
// job and the entry found, and the check over logs written with today's date.
#include "kernel/checks/SchedTaskParser.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "config/TwNames.h"
#include "foundation/KvcTimeText.h"
#include "kernel/checks/WThreadCheckWin32.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "platform/clock/Clock.h"
#include "platform/win/WinApi.h"
#include "tests/support/TempFolder.h"

namespace {

// Feeds logs in several encodings to CSchedTaskParser and to the check built on it. SchedTask
// writes a log to a temporary folder, and its Find opens a parser on it and returns what FindJob
// reported. SchedTaskCheck inherits that folder, points a node at the same file name and runs
// DoCheck through Probe, so a log has to be written before Check is called. The parser tests pass
// a fixed day as a time; the check tests use either the current date or a fake clock.
enum class Form { Utf16Le, Utf16LeNoMark, Utf16Be, Utf8, Utf8Mark };

// The UTF-8 forms return early. The others are converted to UTF-16 and written byte by byte with
// shifts, so the file has the wanted byte order whatever the order of the machine.
std::string Encode(const std::string& utf8, Form form) {
    if (form == Form::Utf8) return utf8;
    if (form == Form::Utf8Mark) return "\xEF\xBB\xBF" + utf8;
    const std::u16string wide = tw::platform::Utf8ToUtf16(utf8);
    // Utf16LeNoMark gets no mark here but still takes the low-byte-first branch below, so it
    // differs from Utf16Le only by the two missing bytes.
    std::string out = form == Form::Utf16Le ? "\xFF\xFE" : form == Form::Utf16Be ? "\xFE\xFF" : "";
    for (const char16_t unit : wide) {
        const char lo = static_cast<char>(unit & 0xFF);
        const char hi = static_cast<char>(unit >> 8);
        // The letter A, unit 0x0041, becomes 00 41 in big-endian and 41 00 otherwise.
        if (form == Form::Utf16Be) {
            out += hi;
            out += lo;
        } else {
            out += lo;
            out += hi;
        }
    }
    return out;
}

// Noon of 2 January 2026, local time: a one-digit day and month.
int64_t SecondOfJanuary() {
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so 126 is 2026 and month 0 is January.
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 12;
    // A negative value lets mktime find out whether daylight saving time applies. A fixed 0 would
    // move the hour in zones that have summer time in January.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}

class SchedTask : public ::testing::Test {
protected:
    // The two flags separate three outcomes: {0, 0} for a job that is not in the log, {1, 0} for a
    // job without a matching entry of today, and {1, 1} with the entry's text.
    struct Found {
        int jobFound;
        int matched;
        std::string entry;
    };
    // Each call writes the log anew and opens it with a new parser, so no read position or found
    // block passes from one row to the next.
    Found Find(const std::string& log, const char* job, const char* keyword, const char* pattern,
               Form form = Form::Utf16Le) {
        const std::string path = m_dir / "SchedLgU.txt";
        tw::test::WriteAll(path, Encode(log, form));
        CSchedTaskParser parser("");
        EXPECT_EQ(parser.Open(path.c_str()), 0);
        Found found{};
        CKvcString entry;
        parser.FindJob(job, keyword, pattern, found.jobFound, found.matched, entry,
                       SecondOfJanuary());
        found.entry = entry.str();
        return found;
    }
    // GoogleTest builds a new fixture object for each test, so the tests do not share this folder.
    tw::test::TempFolder m_dir{"schedtask"};
};

TEST_F(SchedTask, TodayComesInThreeForms) {
    CKvcString asIs, single, twoDigit;
    // The first text follows the digits of the pattern, the second drops leading zeros and the
    // third pads to two digits. For "D.M.YYYY" the first is 2.1.2026 and the third 02.01.2026,
    // which also shows that capitals work in a pattern.
    CSchedTaskParser::FormatToday(asIs, single, twoDigit, "mm/dd/yyyy", SecondOfJanuary());
    EXPECT_EQ(asIs.str(), "01/02/2026");
    EXPECT_EQ(single.str(), "1/2/2026");
    EXPECT_EQ(twoDigit.str(), "01/02/2026");
    CSchedTaskParser::FormatToday(asIs, single, twoDigit, "D.M.YYYY", SecondOfJanuary());
    EXPECT_EQ(asIs.str(), "2.1.2026");
    EXPECT_EQ(twoDigit.str(), "02.01.2026");
}

// The job may be named with or without ".job" and in any case. The lines of an entry lose their
// leading tab and line end and are joined with "; ". When a block holds several runs of today the
// last one is the result.
TEST_F(SchedTask, TheJobBlocksGiveTodaysEntry) {
    const std::string header = "\"Backup.job\" (backup.exe)\n";
    const std::string other = "\"Other.job\" (other.exe)\n";
    // This line closes a job's block. In the row with two runs, the one at 4:00 AM follows it and
    // must not replace the entry of 3:00 AM.
    const std::string end = "[ ***** Most recent entry is above this line ***** ]\n";
    struct Case {
        const char* behaviour;
        std::string log;
        const char* job;
        const char* pattern;
        Form form;
        Found expected;
    };
    const Case cases[] = {
        {"a one-digit day against dd",
         header + "\tFinished 1/2/2026 1:05:00 AM\r\n\tResult: 0\n" + end,
         "backup",
         "mm/dd/yyyy",
         Form::Utf16Le,
         {1, 1, "Finished 1/2/2026 1:05:00 AM; Result: 0"}},
        {"two runs today in one block: the last one",
         header + "\tFinished 1/2/2026 1:00 AM\n\tcode 1\n\tFinished 1/2/2026 3:00 AM\n\tcode 0\n" +
             end + "\tFinished 1/2/2026 4:00 AM\n",
         "Backup.job",
         "m/d/yyyy",
         Form::Utf16Le,
         {1, 1, "Finished 1/2/2026 3:00 AM; code 0"}},
        {"a header after a match ends the search",
         header + "\tFinished 1/2/2026 1:00 AM\n" + other + "\tFinished 1/2/2026 2:00 AM\n",
         "backup",
         "m/d/yyyy",
         Form::Utf16Le,
         {1, 1, "Finished 1/2/2026 1:00 AM"}},
        {"a block of another job",
         other + "\tFinished 1/2/2026 1:00 AM\n" + end,
         "backup",
         "m/d/yyyy",
         Form::Utf16Le,
         {0, 0, ""}},
        {"not today",
         header + "\tFinished 1/1/2026 1:00 AM\n" + end,
         "backup",
         "m/d/yyyy",
         Form::Utf16Le,
         {1, 0, ""}},
        {"1/2 is not found in 11/2 or 1/23",
         header + "\tFinished 11/2/2025\n\tFinished 1/23\n",
         "backup",
         "m/d",
         Form::Utf16Le,
         {1, 0, ""}},
        {"the keyword is needed",
         header + "\tStarted 1/2/2026\n",
         "backup",
         "m/d/yyyy",
         Form::Utf16Le,
         {1, 0, ""}},
        {"UTF-16 without a mark",
         header + "\tFinished 1/2/2026\n",
         "backup",
         "m/d/yyyy",
         Form::Utf16LeNoMark,
         {1, 1, "Finished 1/2/2026"}},
        {"UTF-16 big-endian",
         header + "\tFinished 1/2/2026\n",
         "backup",
         "m/d/yyyy",
         Form::Utf16Be,
         {1, 1, "Finished 1/2/2026"}},
        {"UTF-8 written by a Linux job",
         header + "\tFinished 1/2/2026 gr\xC3\xBC\xC3\x9F\n",
         "backup",
         "m/d/yyyy",
         Form::Utf8,
         {1, 1, "Finished 1/2/2026 gr\xC3\xBC\xC3\x9F"}},
        {"UTF-8 with its mark",
         header + "\tFinished 1/2/2026\n",
         "backup",
         "m/d/yyyy",
         Form::Utf8Mark,
         {1, 1, "Finished 1/2/2026"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // The keyword is given in lower case while the logs say "Finished", so every matching row
        // also depends on a comparison without case.
        const Found found = Find(c.log, c.job, "finished", c.pattern, c.form);
        EXPECT_EQ(found.jobFound, c.expected.jobFound);
        EXPECT_EQ(found.matched, c.expected.matched);
        EXPECT_EQ(found.entry, c.expected.entry);
    }
}

TEST_F(SchedTask, ALongLineComesInPieces) {
    const std::string path = m_dir / "long.txt";
    tw::test::WriteAll(path, Encode(std::string(5000, 'x') + "\r\nnext\n", Form::Utf16Le));
    CSchedTaskParser parser("");
    ASSERT_EQ(parser.Open(path.c_str()), 0);
    std::u16string line;
    ASSERT_EQ(parser.ReadLine(line), 0);
    // The text is longer than one read may return, so it comes as a full piece and a rest. The
    // sizes expected here hold only while the limit lies between 2500 and 5000 units.
    EXPECT_EQ(line.size(), kSchedTaskMaxLineUnits);
    ASSERT_EQ(parser.ReadLine(line), 0);
    EXPECT_EQ(line.size(), 5000 - kSchedTaskMaxLineUnits);
    ASSERT_EQ(parser.ReadLine(line), 0);
    // The line end after the second piece adds no empty line, and the string is replaced by each
    // read, not appended to.
    EXPECT_EQ(line, u"next");
    EXPECT_EQ(parser.ReadLine(line), -1);
    // The parser still has the first file open here; opening a missing one must fail all the same.
    EXPECT_EQ(parser.Open((m_dir / "none").c_str()), -1);
}

class SchedTaskCheck : public SchedTask {
protected:
    // The using-declaration makes DoCheck public, so a test can call it directly and look at the
    // node as soon as it returns.
    class Probe : public CWThreadCheckWin32 {
    public:
        Probe() : CWThreadCheckWin32(0, "CWThreadCheckWin32000") {}
        using CWThreadCheckWin32::DoCheck;
    };
    // Text7 only names the log, so the caller has to write it first; without the file the result
    // is state 8. The check leaves its result in the node, which is returned for the caller to
    // inspect.
    CTwNode Check(const char* job, const char* pattern, const char* options) {
        CTwNode node = checktest::MakeCheck(1, TW_CHECK_SCHEDULED_TASK);
        node.Cfg.Function.Text6 = options;
        node.Cfg.Function.Text7 = (m_dir / "SchedLgU.txt").c_str();
        node.Cfg.Function.Text8 = job;
        node.Cfg.Function.Text9 = "finished";
        // The pattern asks for two digits while the logs hold dates such as 1/2/2026. The entry is
        // still found because today is also searched for in its one-digit form.
        node.Cfg.Function.Text10 = "mm/dd/yyyy";
        node.Cfg.Function.Text11 = pattern;
        m_probe.DoCheck(node);
        return node;
    }
    // Declared before the probe, so it is set up first and torn down last, and the probe lives
    // wholly within it.
    checktest::PrivateEnvironment m_environment;
    Probe m_probe;
};

TEST_F(SchedTaskCheck, TodaysEntryIsTestedAgainstThePattern) {
    CKvcString today;
    KvcFormatDate(KvcNow(), today, "m/d/yyyy");
    // One log serves all rows: Backup.job ran today, and Old.job has only an entry of 2001, which
    // leads to the explanation that the job exists but did not complete today.
    const std::string log = "\"Backup.job\" (backup.exe)\n\tFinished " + today.str() +
                            "\n\tResult: exit code (0).\n[ end ]\n\"Old.job\" (old.exe)\n"
                            "\tFinished 1/1/2001\n";
    tw::test::WriteAll(m_dir / "SchedLgU.txt", Encode(log, Form::Utf16Le));
    const std::string entry = "Finished " + today.str() + "; Result: exit code (0).";
    struct Case {
        const char* job;
        // Compared without case and as plain text, so the parentheses have no special meaning. An
        // empty pattern accepts the entry found.
        const char* pattern;
        // 1 swaps the states: "code (0)" matches and gives 2, "code (1)" does not match and gives
        // 1. The explanation still tells whether the pattern matched.
        const char* options;
        // 8 stands for the cases in which no entry of today exists to test the pattern against.
        int32_t state;
        std::string explanation;
    };
    const Case cases[] = {
        {"backup", "EXIT CODE (0)", "0", 1,
         "Job [backup] found in today's list, pattern matched successfully in entry [" + entry +
             "]"},
        {"backup", "", "0", 1,
         "Job [backup] found in today's list, pattern matched successfully in entry [" + entry +
             "]"},
        {"backup", "code (1)", "0", 2,
         "Job [backup] found in today's list, but pattern not matched in entry [" + entry + "]"},
        {"backup", "code (1)", "1", 1,
         "Job [backup] found in today's list, but pattern not matched in entry [" + entry + "]"},
        {"backup", "code (0)", "1", 2,
         "Job [backup] found in today's list, pattern matched successfully in entry [" + entry +
             "]"},
        {"Old.job", "", "0", 8,
         "Job exists [Old.job] in scheduled tasks log file, but it did not complete today"},
        {"missing", "", "0", 8, "Job [missing] not found in scheduled tasks log file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.job) + " " + c.pattern + " " + c.options);
        const CTwNode node = Check(c.job, c.pattern, c.options);
        EXPECT_EQ(node.Srvc.Result.Result, c.state);
        EXPECT_EQ(node.Srvc.Result.Explanation.str(), c.explanation);
    }
    // With the log gone, the same job that matched above must give 8 and an explanation naming the
    // path.
    std::remove((m_dir / "SchedLgU.txt").c_str());
    const CTwNode node = Check("backup", "", "0");
    EXPECT_EQ(node.Srvc.Result.Result, 8);
    EXPECT_EQ(node.Srvc.Result.Explanation.str(), "Scheduled Tasks Log File [" +
                                                      (m_dir / "SchedLgU.txt") +
                                                      "] does not exist or access is denied");
}

TEST_F(SchedTaskCheck, TodayIsTheDayOfTheThreadsClock) {
    // On the thread's clock it is 2 January 2026, whatever the date of the machine.
    tw::platform::FakeClock clock(SecondOfJanuary());
    m_probe.SetCheckClock(&clock);
    const std::string log =
        "\"Backup.job\" (backup.exe)\n\tFinished 1/2/2026\n\tResult: exit code (0).\n[ end ]\n";
    tw::test::WriteAll(m_dir / "SchedLgU.txt", Encode(log, Form::Utf16Le));
    const CTwNode node = Check("backup", "code (0)", "0");
    EXPECT_EQ(node.Srvc.Result.Result, 1);
    EXPECT_EQ(node.Srvc.Result.Explanation.str(),
              "Job [backup] found in today's list, pattern matched successfully in entry "
              "[Finished 1/2/2026; Result: exit code (0).]");
    // The probe belongs to the fixture and outlives the local clock, so its pointer is taken back
    // before the clock is destroyed.
    m_probe.SetCheckClock(nullptr);
}

}  // namespace
