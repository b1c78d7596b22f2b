// CTfReportRun: the third page's run of one report on the worker thread: load the definition,
// generate, mail it unless the user chose not to or nobody is listed, open it; or the error
// text the page shows. Cancel may come from any thread: the run then stops where it is, and
// nothing is written, mailed or opened. The engine is borrowed and must outlive the run.
#pragma once

#include <cstdint>
#include <string>

class CTwRpTallyforge;

// The two hand-over steps after a report, the engine's own unless a test records them.
class ITfDelivery {
public:
    virtual ~ITfDelivery() = default;
    virtual int32_t Mail() = 0;
    virtual int32_t Open() = 0;
};

struct TfRunOutcome {
    int32_t Code = 0;  // the failing step's code, 0 when the report went out
    bool Cancelled = false;
    std::string ErrorText;  // the error box's text; "" when there is none to show
};

class CTfReportRun {
public:
    // delivery null: the engine's MailReport and OpenReport.
    explicit CTfReportRun(CTwRpTallyforge& engine, ITfDelivery* delivery = nullptr);

    TfRunOutcome Run(const std::string& definitionPath, bool doNotSend, bool noRecipients);
    void Cancel();

private:
    CTwRpTallyforge& m_engine;
    ITfDelivery* m_delivery;
};
