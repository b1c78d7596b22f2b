/*
 * Turns a report definition in XML into plain fields and works out which time span the report
 * covers. Load parses the file and fills the fields through small query helpers, which share one
 * CXml object and its current selection. ComputePeriod then replaces From and To when the
 * definition names a relative period, and Validate judges the finished fields and fills in mail
 * defaults. The calls belong in that order, because Validate reads what the other two have stored.
 */
#include "reports/engine/TwRpReportTemplate.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/KvcDateTime.h"
#include "foundation/KvcFiles.h"
#include "reports/engine/TwRpLog.h"
#include "reports/engine/TwRpOutfile.h"
#include "reports/engine/TwRpText.h"
#include "reports/engine/Xml.h"

namespace {

// The leading decimal number of the text's digits, every other character a blank.
int32_t LeadingNumber(const CKvcString& text) {
    // "previous 3 months" becomes blanks around the 3, and strtol skips the leading blanks and
    // reads 3. A text without digits gives 0.
    CKvcString digits(text);
    digits.DigitsOnly();
    const long n = std::strtol(digits.c_str(), nullptr, 10);
    // A number beyond 32 bits is capped rather than wrapped, so it cannot turn into a negative
    // time or count.
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// More periods of a unit than lie between 1970 and the end of 32-bit times: a larger count
// asks for the whole history and would overflow the date arithmetic.
int32_t MaxPeriods(int32_t unit) {
    // For example, 140 years back from any date before 2110 lies before 1970, where ComputePeriod
    // moves the start to 1970 anyway. An unknown unit gives 0, which clamps its count to 0.
    switch (unit) {
        case TW_RP_DAY:
            return 50000;
        case TW_RP_WEEK:
            return 7200;
        case TW_RP_MONTH:
            return 1700;
        case TW_RP_QUARTER:
            return 570;
        case TW_RP_YEAR:
            return 140;
        default:
            return 0;
    }
}

// Unlike LeadingNumber, this does not look past other text: "1" gives 1, but "yes" or an empty
// text gives 0. Load uses it for the on/off settings.
int32_t LeadingDecimal(const CKvcString& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

const char* TrueFalse(int32_t flag) { return flag != 0 ? "TRUE" : "FALSE"; }

}  // namespace

CTwRpReportTemplate::CTwRpReportTemplate(int logFlag)
    : CKvcBase("CTwRpReportTemplate"), m_logFlag(logFlag), m_xml(std::make_unique<CXml>()) {
    m_xml->Init();
    Reset();
}

// Defined here because the header only declares CXml, and unique_ptr needs the complete type to
// delete it.
CTwRpReportTemplate::~CTwRpReportTemplate() = default;

// Load assigns several fields only when a word matches, for example PeriodUnit and ReportFormat.
// Without this reset they would keep the values of the definition loaded before.
void CTwRpReportTemplate::Reset() {
    DefinitionPath = "";
    ReportType = TW_RP_TYPE_NONE;
    ReportFormat = TW_RP_FORMAT_NONE;
    OutputFile = "";
    Stylesheet = "";
    MailTitle = "";
    MailTo = "";
    MailCc = "";
    MailBcc = "";
    MailNote = "";
    ResultFilter = "";
    CheckTypeFilter = "";
    Separator = "|";
    Rules = "";
    Description = "";
    Periodic = 0;
    PeriodUnit = TW_RP_UNIT_NONE;
    PeriodCount = 0;
    From = 0;
    To = 0;
    RuleFilter = 0;
    MailEnabled = 0;
    MailAttachment = 0;
}

// A missing node and a node without text both give an empty result, so callers cannot tell them
// apart.
CKvcString CTwRpReportTemplate::Single(const char* xpath) {
    CKvcString out;
    if (m_xml->Select(xpath) != 0) m_xml->GetFirstText(out);
    return out;
}

// With trailing set, the entries a and b joined by "||" give "a||b||"; without it they give
// "a||b". A path that selects nothing leaves out empty.
void CTwRpReportTemplate::ChildTexts(const char* xpath, const char* separator, bool trailing,
                                     CKvcString& out) {
    out = "";
    if (m_xml->Select(xpath) == 0) return;
    CKvcString entry;
    for (m_xml->GetFirstText(entry); !entry.IsEmpty(); m_xml->GetNextText(entry)) {
        if (!trailing && !out.IsEmpty()) out.Append(separator);
        out.Append(entry);
        if (trailing) out.Append(separator);
    }
}

// Selects the mail node anew on each call, so the result does not depend on what another helper
// selected before. The walk ends at the first empty entry, and entries after it are not read.
CKvcString CTwRpReportTemplate::MailList(const char* name) {
    CKvcString out;
    if (m_xml->Select("//settings/mail") == 0) return out;
    CKvcString entry;
    for (m_xml->SelectFirstChild(name, entry); !entry.IsEmpty(); m_xml->SelectNextChild(entry)) {
        if (!out.IsEmpty()) out.Append(";");
        out.Append(entry);
    }
    return out;
}

// Only the first child of that name counts. An absent one gives an empty text, which Load reads as
// 0 for a flag.
CKvcString CTwRpReportTemplate::MailChild(const char* name) {
    CKvcString out;
    if (m_xml->Select("//settings/mail") != 0) m_xml->SelectFirstChild(name, out);
    return out;
}

int32_t CTwRpReportTemplate::Load(const char* path) {
    if (!m_xml) return TwRpCode::kNoMemory;
    if (path == nullptr || KvcFileExists(path) == 0) return TwRpCode::kDefinitionFailed;
    const int loaded = m_xml->Load(path);
    TwRpLog(m_logFlag, "Load [%s], result: %s", path, loaded != 0 ? "SUCCESS" : "ERROR");
    if (loaded == 0) return TwRpCode::kDefinitionFailed;

    // The fields are cleared only after the file has parsed. A missing or malformed file therefore
    // leaves the previous definition in place, while the type and format errors further down leave
    // a partly filled new one.
    Reset();
    DefinitionPath = path;
    Description = Single("//settings/description");
    TwRpLog(m_logFlag, "Description=[%s]", Description.c_str());
    const CKvcString type = Single("//settings/report/type");
    TwRpLog(m_logFlag, "Report Type=[%s]", type.c_str());
    // The words are searched for anywhere in the text, and "Detail" is tried first, so it wins if
    // both occur.
    if (type.Contains("Detail", 0) != 0) {
        ReportType = TW_RP_DETAIL;
    } else if (type.Contains("Availability", 0) != 0) {
        ReportType = TW_RP_AVAILABILITY;
    } else {
        TwRpLog(m_logFlag, "ERROR: Unknown Report Type [%s]", type.c_str());
        return TwRpCode::kNoType;
    }

    // ---- Period
    const CKvcString period = Single("//settings/report/period");
    // Without a period element the definition has a fixed span, taken directly from two second
    // counts. ComputePeriod then leaves From and To alone.
    if (period.IsEmpty()) {
        Periodic = 0;
        From = LeadingNumber(Single("//settings/report/fromsecs"));
        To = LeadingNumber(Single("//settings/report/tosecs"));
        TwRpLog(m_logFlag, "TimeSpan loaded, results: FromSecs=[%d], ToSecs=[%d]", From, To);
    } else {
        Periodic = 1;
        const struct {
            const char* word;
            int32_t unit;
        } units[] = {{"day", TW_RP_DAY},
                     {"week", TW_RP_WEEK},
                     {"month", TW_RP_MONTH},
                     {"quarter", TW_RP_QUARTER},
                     {"year", TW_RP_YEAR}};
        // The loop does not stop at a match, so the last matching row of the table decides. If no
        // word matches, the unit stays TW_RP_UNIT_NONE and ComputePeriod covers just the current
        // day.
        for (const auto& unit : units) {
            if (period.Contains(unit.word, 0) != 0) PeriodUnit = unit.unit;
        }
        if (period.Contains("this", 0) != 0) PeriodCount = 0;
        if (period.Contains("previous", 0) != 0) PeriodCount = 1;
        // The 1 set above only marks a "previous" period; the real count comes from the text.
        // "previous 3 months" ends with 3, while "this month" keeps 0 and never reaches the
        // number.
        if (PeriodCount != 0) PeriodCount = LeadingNumber(period);
        TwRpLog(m_logFlag, "TimeSpan loaded, results: Period=[%d], NumPeriods=[%d]", PeriodUnit,
                PeriodCount);
    }

    // ---- Format
    const CKvcString format = Single("//settings/report/format");
    // "htm" also matches "html". With no match the format stays at the TW_RP_FORMAT_NONE set by
    // Reset, which ends the load below.
    if (format.Contains("xml", 0) != 0) {
        ReportFormat = TW_RP_XML;
    } else if (format.Contains("csv", 0) != 0) {
        ReportFormat = TW_RP_CSV;
    } else if (format.Contains("htm", 0) != 0) {
        ReportFormat = TW_RP_HTML;
    }
    TwRpLog(m_logFlag, "ReportFormat=[%s], ReportFormat (numeric)=%d", format.c_str(),
            ReportFormat);
    // Only the setting that belongs to the chosen format is read. The early return for an unknown
    // format leaves the output, mail and filter fields at their reset values.
    if (ReportFormat == TW_RP_XML || ReportFormat == TW_RP_HTML) {
        Stylesheet = Single("//settings/report/xsl");
    } else if (ReportFormat == TW_RP_CSV) {
        Separator = Single("//settings/report/separator");
    } else {
        return TwRpCode::kNoFormat;
    }

    // ---- Output and mail
    OutputFile = Single("//settings/report/outfile");
    TwRpLog(m_logFlag, "OutputFile=[%s]", OutputFile.c_str());
    MailTitle = Single("//settings/mail/title");
    MailEnabled = LeadingDecimal(MailChild("enabled")) != 0 ? 1 : 0;
    MailAttachment = LeadingDecimal(MailChild("attachment")) != 0 ? 1 : 0;
    MailTo = MailList("to");
    MailCc = MailList("cc");
    MailBcc = MailList("bcc");
    TwRpLog(m_logFlag, "Use Mail=[%s]", TrueFalse(MailEnabled));
    if (MailEnabled != 0) {
        TwRpLog(m_logFlag, "Mail TO=[%s], Mail CC=[%s], Mail BCC=[%s]", MailTo.c_str(),
                MailCc.c_str(), MailBcc.c_str());
        TwRpLog(m_logFlag, "MailTitle=[%s], Mail Attachment=[%s]", MailTitle.c_str(),
                TrueFalse(MailAttachment));
    }
    MailNote = Single("//settings/mail/note");
    // The definition writes a line break in the note as "{n}"; it becomes a real one here.
    MailNote.Replace("{n}", "\r\n", 0);

    // ---- Filters
    ChildTexts("//settings/filter/rules", "||", false, Rules);
    RuleFilter = Rules.IsEmpty() ? 0 : 1;
    TwRpLog(m_logFlag, "Filter Checks=[%s], Items=[%s]", TrueFalse(RuleFilter), Rules.c_str());
    ChildTexts("//settings/filter/checks", "||", true, CheckTypeFilter);
    ChildTexts("//settings/filter/results", "||", true, ResultFilter);

    // The extension table is indexed by ReportFormat, so its order must follow the enum: 1 CSV, 2
    // HTML, 3 XML. An unknown format has already returned, which keeps the index within 1 to 3. A
    // detail report as CSV becomes "DetailReport.csv".
    if (OutputFile.IsEmpty()) {
        static const char* const kExtensions[] = {"", ".csv", ".htm", ".xml"};
        OutputFile = ReportType == TW_RP_DETAIL ? "DetailReport" : "AvailabilityReport";
        OutputFile.Append(kExtensions[ReportFormat]);
    }
    return 0;
}

// Both ends begin as the day of now, stretched from 00:00:00 to 23:59:59, and are then moved by
// whole calendar units. A count of 0 means the current unit up to its end, even if that lies
// ahead; n means the n units before it.
void CTwRpReportTemplate::ComputePeriod(time_t now) {
    if (Periodic == 0) return;
    CKvcDateTime start(now);
    CKvcDateTime end(now);
    start.SetHour(0);
    start.SetMinute(0);
    start.SetSecond(0);
    end.SetHour(23);
    end.SetMinute(59);
    end.SetSecond(59);
    // Limiting the count first also keeps products such as 7 * n and 12 * n small.
    const int n = std::clamp(PeriodCount, 0, MaxPeriods(PeriodUnit));
    // Asking for day 31 gives the last day of the month, for example 30 in April, because ClampDay
    // cuts the day back.
    auto setDay = [](CKvcDateTime& date, int day) {
        date.SetDay(day);
        date.ClampDay();
    };
    switch (PeriodUnit) {
        case TW_RP_DAY:
            // On 15 May with n = 3 this gives 12 to 14 May.
            if (n > 0) {
                start.AddDays(-n);
                end.AddDays(-1);
            }
            break;
        case TW_RP_WEEK:
            // A week runs from weekday 1 to the weekday 0 six days later. If today is weekday 3,
            // both ends go back two days and the end then moves six forward, four days past today.
            if (n == 0) {
                while (start.GetWeekday() != 1) {
                    start.AddDays(-1);
                    end.AddDays(-1);
                }
                end.AddDays(6);
            } else {
                // From weekday 3 the end goes back three days to weekday 0. With n = 2 the start
                // then moves another 13 days back, which makes 14 days in all.
                while (end.GetWeekday() != 0) {
                    start.AddDays(-1);
                    end.AddDays(-1);
                }
                start.AddDays(1 - 7 * n);
            }
            break;
        case TW_RP_MONTH:
            if (n == 0) {
                setDay(start, 1);
                setDay(end, 31);
            } else {
                // On 15 May with n = 3 this gives 1 February to 30 April. The start is put on day
                // 1 before the months are subtracted, since a later day may not exist in the
                // target month.
                setDay(start, 1);
                start.AddMonths(-n);
                end.AddMonths(-1);
                setDay(end, 31);
            }
            break;
        case TW_RP_QUARTER: {
            const int quarterStart = (start.GetMonth() - 1) / 3 * 3 + 1;  // 1, 4, 7 or 10
            if (n == 0) {
                // Day 1 is set before the month changes, because day 31 does not exist in every
                // month. In May quarterStart is 4, so the period is 1 April to 30 June.
                setDay(start, 1);
                start.SetMonth(quarterStart);
                setDay(end, 1);
                end.SetMonth(quarterStart + 2);
                setDay(end, 31);
            } else {
                // The last day of the previous quarter, then back to its last month's first.
                setDay(end, 1);
                if (quarterStart == 1) {
                    end.SetYear(end.GetYear() - 1);
                    end.SetMonth(12);
                } else {
                    end.SetMonth(quarterStart - 1);
                }
                setDay(end, 31);
                // The copy brings 23:59:59 with it, so the time is set back to midnight.
                start = end;
                start.SetHour(0);
                start.SetMinute(0);
                start.SetSecond(0);
                setDay(start, 1);
                // The start stands in the last month of the previous quarter, hence the 1. In May
                // with n = 2 it goes from 1 March back five months to 1 October, and the end is 31
                // March.
                start.AddMonths(1 - 3 * n);
            }
            break;
        }
        case TW_RP_YEAR:
            setDay(start, 1);
            start.SetMonth(1);
            if (n == 0) {
                setDay(end, 1);
                end.SetMonth(12);
                setDay(end, 31);
            } else {
                // In 2024 with n = 2 the start becomes 1 January 2022. The end is 1 January 2024
                // less one day, which is 31 December 2023.
                start.AddMonths(-12 * n);
                setDay(end, 1);
                end.SetMonth(1);
                end.AddDays(-1);
            }
            break;
        default:
            break;
    }
    // The statistics begin no earlier than 1970: a longer period starts there.
    if (start.GetYear() < 1970) {
        start.SetYear(1970);
        start.SetMonth(1);
        setDay(start, 1);
    }
    From = static_cast<int32_t>(start.GetTime());
    To = static_cast<int32_t>(end.GetTime());
}

// The first error ends the checks, while the warnings are only logged and let the report run. The
// mail defaults are filled in last, so a refused definition does not get them.
int32_t CTwRpReportTemplate::Validate(time_t now) {
    if (ReportType == TW_RP_TYPE_NONE) {
        TwRpLog(m_logFlag,
                "ERROR: Reporttype not specified, specify either 'detail' or 'availability'.");
        return TwRpCode::kNoType;
    }
    if (ReportFormat == TW_RP_FORMAT_NONE) {
        TwRpLog(m_logFlag,
                "ERROR: Reportformat not specified, specify either 'XML', 'HTML' or "
                "'CSV' format.");
        return TwRpCode::kNoFormat;
    }
    // Only a fixed span is compared, because its two ends come straight from the file. Equal ends
    // are accepted.
    if (Periodic == 0 && From > To) {
        TwRpLog(m_logFlag, "ERROR: Ending time is before starting time.");
        return TwRpCode::kBadPeriod;
    }
    // A stylesheet is looked up in the stylesheet folder only: a path, or a name leading out
    // of that folder, is refused.
    if (!Stylesheet.IsEmpty() &&
        (KvcIsValidFileName(Stylesheet.c_str()) == 0 || Stylesheet == "." || Stylesheet == "..")) {
        TwRpLog(m_logFlag, "ERROR: Specified XSL stylesheet (%s) not found.", Stylesheet.c_str());
        return TwRpCode::kStylesheetNotFound;
    }
    if (ReportFormat == TW_RP_CSV && Separator.IsEmpty())
        TwRpLog(m_logFlag, "WARNING: No separator specified when using CSV format.");
    if (ReportFormat == TW_RP_XML && Stylesheet.IsEmpty())
        TwRpLog(m_logFlag, "WARNING: No XSL stylesheet specified, creating raw XML file.");
    if (!OutputFile.IsEmpty()) {
        // Only a copy is expanded, for the log. OutputFile must stay a pattern, since its date is
        // filled in again when the report is written.
        CKvcString expanded(OutputFile);
        CTwRpOutfile::Expand(expanded, now);
        TwRpLog(m_logFlag, "Using output file [%s].", expanded.c_str());
    }
    if (MailNote.IsEmpty()) MailNote = TwRpText::kDefaultMailNote;
    if (MailTitle.IsEmpty()) MailTitle = TwRpText::kDefaultMailTitle;
    return 0;
}
