// The report run over the engine's SQLite fixture with a recording delivery: what is mailed and
// opened for each outcome, the error box's text, and Cancel during a long query.
#include "reports/tallyforge/logic/TfReportRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "reports/engine/TwRpLog.h"
#include "reports/engine/TwRpTallyforge.h"
#include "reports/engine/TwRpText.h"
#include "reports/engine/tests/EngineFixture.h"
#include "tests/support/CancelWhileRunning.h"

namespace {

// The counters are atomic, so a run on one thread can raise them while the test reads them from
// another.
class RecordingDelivery final : public ITfDelivery {
public:
    int32_t Mail() override {
        // The call is counted before its result is known, so a failed mail still counts as one
        // attempt: with MailResult 550, Mails becomes 1.
        ++Mails;
        return MailResult;
    }
    int32_t Open() override {
        ++Opens;
        return 0;
    }
    std::atomic<int> Mails{0};
    std::atomic<int> Opens{0};
    int32_t MailResult = 0;
};

class TfRunTest : public twrptest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // A fatal failure in the base SetUp() returns only from that function, so it is checked
        // here before m_stats is used.
        if (HasFatalFailure()) return;
        // Both rows must fall inside the range that Definition() writes: 1000100 and 1003600 lie
        // between fromsecs 1000000 and tosecs 1086399.
        twrptest::InsertRows(*m_stats, {{1000100, 3, 1, "ok"}, {1003600, 3, 3, "time-out"}});
        m_stats->Disconnect();
    }

    // Each call writes to the same path, so a path returned earlier then names the newer
    // definition. Mail is enabled with one recipient in the file itself, which leaves the two
    // flags given to Run() to decide whether a valid report is mailed.
    std::string Definition(const std::string& report) {
        const std::string path = m_root + "Report Definitions/run.rep";
        tw::test::WriteAll(path, "<settings><report>" + report +
                                     "<fromsecs>1000000</fromsecs><tosecs>1086399</tosecs></report>"
                                     "<filter></filter><mail><enabled>1</enabled>"
                                     "<to>carol@example.com</to></mail></settings>");
        return path;
    }
};

// The cancel test looks for this outfile name in the output folder, so the two must change
// together.
const char* const kCsv = "<type>Detail</type><format>CSV</format><outfile>run.csv</outfile>";

TEST_F(TfRunTest, MailAndOpenByOutcome) {
    // The code is expected twice: as the outcome's Code and, where an error box is due, as decimal
    // digits in its text. In rows where no mail is sent, mailResult has no effect and stays 0.
    const struct {
        const char* behaviour;
        std::string report;
        bool doNotSend;
        bool noRecipients;
        int32_t mailResult;
        int32_t code;
        int mails;
        int opens;
        const char* errorHolds;  // "" no error box
    } cases[] = {
        {"mailed and opened", kCsv, false, false, 0, 0, 1, 1, ""},
        {"not sent this time", kCsv, true, false, 0, 0, 0, 1, ""},
        {"nobody to send to", kCsv, false, true, 0, 0, 0, 1, ""},
        {"a failed mail is an error, the report still opens", kCsv, false, false, 550, 550, 1, 1,
         "Failed to create report.\r\n"},
        {"a misspelt stylesheet is named: nothing goes out",
         "<type>Detail</type><format>HTML</format><xsl>DetialReport.xsl</xsl>"
         "<outfile>run.htm</outfile>",
         false, false, 0, TwRpCode::kStylesheetNotFound, 0, 0,
         "Error #25335: Specified XSL stylesheet cannot be found or does not exist "
         "(DetialReport.xsl).\r\n"},
        {"a definition without a type: nothing goes out", "<format>CSV</format>", false, false, 0,
         TwRpCode::kNoType, 0, 0, "Please view '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Engine, delivery and run are new for each case, so the counts start at 0 and no outcome
        // carries over.
        CTwRpTallyforge engine(1);
        ASSERT_EQ(0, engine.Initialize());
        RecordingDelivery delivery;
        delivery.MailResult = c.mailResult;
        CTfReportRun run(engine, &delivery);
        const TfRunOutcome outcome = run.Run(Definition(c.report), c.doNotSend, c.noRecipients);
        EXPECT_EQ(c.code, outcome.Code);
        EXPECT_FALSE(outcome.Cancelled);
        EXPECT_EQ(c.mails, delivery.Mails.load());
        EXPECT_EQ(c.opens, delivery.Opens.load());
        // An empty errorHolds demands an exactly empty text. Otherwise the text must hold the
        // phrase, the log path and the code; the failed mail, for example, must show "550".
        if (*c.errorHolds == '\0') {
            EXPECT_EQ("", outcome.ErrorText);
        } else {
            EXPECT_NE(std::string::npos, outcome.ErrorText.find(c.errorHolds)) << outcome.ErrorText;
            CKvcString log;
            TwRpGetLogPath(log);
            EXPECT_NE(std::string::npos, outcome.ErrorText.find(log.str()));
            EXPECT_NE(std::string::npos, outcome.ErrorText.find(std::to_string(c.code)));
        }
    }
}

TEST_F(TfRunTest, CancelDuringTheQueryDeliversNothing) {
    MakeEventQuerySlow();
    // A fatal failure in the helper does not end this test by itself, and without the slow query
    // the cancel could come after the run had ended.
    if (HasFatalFailure()) return;
    CTwRpTallyforge engine(1);
    ASSERT_EQ(0, engine.Initialize());
    RecordingDelivery delivery;
    CTfReportRun run(engine, &delivery);
    // The definition is written beforehand, so that the cancel meets the run and not the writing
    // of its input.
    const std::string path = Definition(kCsv);
    // Both lambdas work on the same run object, so Cancel() has to be callable while Run() is
    // still executing.
    const TfRunOutcome outcome = tw::test::CancelWhileRunning<TfRunOutcome>(
        [&] { return run.Run(path, false, false); }, [&] { run.Cancel(); });
    EXPECT_TRUE(outcome.Cancelled);
    EXPECT_EQ("", outcome.ErrorText);
    EXPECT_EQ(0, delivery.Mails.load());
    EXPECT_EQ(0, delivery.Opens.load());
    // Counting deliveries is not enough: a cancelled run must not leave its output file behind
    // either.
    EXPECT_FALSE(std::filesystem::exists(OutputFolder() + "/run.csv"));
}

}  // namespace
