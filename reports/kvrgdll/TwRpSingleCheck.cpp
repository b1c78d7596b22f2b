#include "reports/kvrgdll/TwRpSingleCheck.h"

#include "reports/engine/TwRpTallyforge.h"
#include "reports/engine/TwRpText.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

}  // namespace

void TwRpSingleCheckPeriod(int32_t days, time_t now, int32_t& from, int32_t& to) {
    to = static_cast<int32_t>(now);
    from = 0;
    if (days < 1) return;
    // 64-bit on purpose: a large day count must not wrap into a start after now.
    const int64_t start = static_cast<int64_t>(now) - static_cast<int64_t>(days) * kSecondsPerDay;
    if (start > 0) from = static_cast<int32_t>(start);
}

CKvcString TwRpSingleCheckOutputFile(int32_t check) {
    CKvcString name;
    name.Format("Check_%d_%%YYYY%%-%%MM%%-%%DD%%.htm", check);
    return name;
}

int32_t TwRpShowSingleCheck(int32_t check, int32_t days, int32_t open,
                            const tw::platform::Clock* clock, CKvcString* outputPath) {
    const tw::platform::Clock& time = clock != nullptr ? *clock : tw::platform::SystemClock();
    CTwRpTallyforge engine(1);
    engine.SetClock(&time);
    int32_t rc = engine.Initialize();
    if (rc != 0) return rc;

    // A definition of its own: the check's id as the only rule selects the engine's
    // single-check mode.
    CTwRpReportTemplate& definition = engine.Definition();
    definition.Reset();
    definition.ReportType = TW_RP_DETAIL;
    definition.ReportFormat = TW_RP_HTML;
    definition.Stylesheet = TwRpText::kDetailSheet;
    definition.OutputFile = TwRpSingleCheckOutputFile(check);
    definition.Rules.Format("%d", check);
    definition.RuleFilter = 1;
    const time_t now = time.Now();
    TwRpSingleCheckPeriod(days, now, definition.From, definition.To);
    rc = definition.Validate(now);
    if (rc == 0) rc = engine.Generate();
    if (outputPath != nullptr) engine.GetOutputPath(*outputPath);
    // Whether a viewer could be started does not change what was written: the log says it.
    if (rc == 0 && open == 1) engine.OpenReport();
    return rc;
}
