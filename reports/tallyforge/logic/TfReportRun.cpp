/*
 * Takes one report through the engine: load, generate, mail, open, with later steps skipped once
 * loading or generating fails. The engine's cancel flag is read again between steps, because
 * Cancel sets it from outside while Run is busy. The first failing code, or the mail's, becomes
 * the outcome and its error text.
 */
#include "reports/tallyforge/logic/TfReportRun.h"

#include "foundation/KvcErrorCatalogue.h"
#include "reports/engine/TwRpLog.h"
#include "reports/engine/TwRpTallyforge.h"
#include "reports/engine/TwRpText.h"

namespace {

// Forwards the hand-over steps to the engine, so Run handles a supplied delivery and the default
// alike.
class EngineDelivery final : public ITfDelivery {
public:
    explicit EngineDelivery(CTwRpTallyforge& engine) : m_engine(engine) {}
    int32_t Mail() override { return m_engine.MailReport(); }
    int32_t Open() override { return m_engine.OpenReport(); }

private:
    CTwRpTallyforge& m_engine;
};

}  // namespace

CTfReportRun::CTfReportRun(CTwRpTallyforge& engine, ITfDelivery* delivery)
    : m_engine(engine), m_delivery(delivery) {}

void CTfReportRun::Cancel() { m_engine.Cancel(); }

TfRunOutcome CTfReportRun::Run(const std::string& definitionPath, bool doNotSend,
                               bool noRecipients) {
    EngineDelivery own(m_engine);
    ITfDelivery& delivery = m_delivery != nullptr ? *m_delivery : own;
    TfRunOutcome outcome;
    int32_t rc = m_engine.LoadReportDefinition(definitionPath.c_str());
    if (rc == 0) rc = m_engine.Generate();
    // A written report is shown also when its mail failed; the error box follows.
    if (rc == 0 && !m_engine.IsCancelled()) {
        if (!doNotSend && !noRecipients) rc = delivery.Mail();
        // Open's result is dropped, so rc still holds the mail's code. The flag is tested again
        // because a cancel may arrive during mailing.
        if (!m_engine.IsCancelled()) delivery.Open();
    }
    // Cancellation outranks a failure code: the outcome then carries no error text, even if a step
    // also failed.
    if (m_engine.IsCancelled()) {
        outcome.Code = TwRpCode::kCancelled;
        outcome.Cancelled = true;
        return outcome;
    }
    outcome.Code = rc;
    if (rc != 0) {
        CKvcString error;
        KvcDescribeErrorWithCode(rc, error);
        // The catalogue's text does not say which stylesheet: the definition does.
        if (rc == TwRpCode::kStylesheetNotFound || rc == TwRpCode::kStylesheetNotCopied)
            error.Append((" (" + m_engine.Definition().Stylesheet.str() + ")").c_str());
        CKvcString log;
        TwRpGetLogPath(log);
        outcome.ErrorText = "Failed to create report.\r\n" + error.str() +
                            ".\r\n\r\nPlease view '" + log.str() + "' for details.";
    }
    return outcome;
}
