#include "reports/tallyforge/logic/TfWelcomeStatus.h"

#include "foundation/KvcErrorCatalogue.h"
#include "reports/tallyforge/logic/TfText.h"

namespace {

// The text with its "%ld" replaced by the row count.
std::string WithCount(const char* text, long rows) {
    std::string out(text);
    const size_t at = out.find("%ld");
    if (at != std::string::npos) out.replace(at, 3, std::to_string(rows));
    return out;
}

}  // namespace

TfWelcomeStatus TfEvaluateWelcome(int32_t initializeCode, int32_t statsEnabled,
                                  const TwRpDatabaseInfo& info, const CTwStatsSettings& limits) {
    TfWelcomeStatus status;
    if (initializeCode != 0) {
        CKvcString text;
        KvcDescribeErrorWithCode(initializeCode, text);
        text.AddPeriod();
        status.Icon = TfStatusIcon::Error;
        status.ButtonsEnabled = false;
        status.Text = text.str() + TfText::kInitFailedTail;
        return status;
    }
    if (statsEnabled == 0) {
        status.Icon = TfStatusIcon::Warning;
        status.Text = TfText::kDisabled;
        return status;
    }
    const long rows = info.ReportDataCount;
    if (rows >= limits.RpTblSqlRecordLimit) {
        status.Icon = TfStatusIcon::Error;
        status.ButtonsEnabled = false;
        status.Text = WithCount(TfText::kSqlLimit, rows);
    } else if (rows >= limits.RpTblSqlRecordWarning) {
        status.Icon = TfStatusIcon::Warning;
        status.Text = WithCount(TfText::kSqlWarning, rows);
    } else {
        status.Text = info.Kind == 0 ? TfText::kSqliteInformation : TfText::kServerInformation;
    }
    return status;
}
