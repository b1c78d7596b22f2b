// CTwRpReportTemplate: one report definition (".rep" file) as loaded: report type, period,
// output format and file, mail delivery and the filters; with the computation of relative
// periods and the checks made before a report runs. The engine owns one; one thread uses it.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"

class CXml;

enum TwRpReportType : int32_t { TW_RP_TYPE_NONE = 0, TW_RP_DETAIL = 1, TW_RP_AVAILABILITY = 2 };
enum TwRpReportFormat : int32_t {
    TW_RP_FORMAT_NONE = 0,
    TW_RP_CSV = 1,
    TW_RP_HTML = 2,
    TW_RP_XML = 3
};
enum TwRpPeriodUnit : int32_t {
    TW_RP_UNIT_NONE = 0,
    TW_RP_DAY = 1,
    TW_RP_WEEK = 2,
    TW_RP_MONTH = 3,
    TW_RP_QUARTER = 4,
    TW_RP_YEAR = 5
};

class CTwRpReportTemplate : public CKvcBase {
public:
    explicit CTwRpReportTemplate(int logFlag);
    ~CTwRpReportTemplate() override;
    CTwRpReportTemplate(const CTwRpReportTemplate&) = delete;
    CTwRpReportTemplate& operator=(const CTwRpReportTemplate&) = delete;

    void Reset();
    // Reads a definition file: 0, or 25204, 25350 (missing or not well-formed), 25330 (type),
    // 25331 (format). A failed load leaves the fields partly filled.
    int32_t Load(const char* path);
    // from and to of a relative period, for the local calendar day of now; nothing for a
    // fixed period.
    void ComputePeriod(time_t now);
    // 0, or 25330, 25331, 25333 (from after to), 25335 (a stylesheet that is not a plain file
    // name). Fills the default mail title and note; now dates the logged output name.
    int32_t Validate(time_t now);

    CKvcString DefinitionPath;
    int32_t ReportType = TW_RP_TYPE_NONE;
    int32_t ReportFormat = TW_RP_FORMAT_NONE;
    CKvcString OutputFile;  // pattern, expanded whenever the file is written
    CKvcString Stylesheet;
    CKvcString MailTitle;
    CKvcString MailTo;   // entries separated by ";"
    CKvcString MailCc;   // ";"
    CKvcString MailBcc;  // ";"
    CKvcString MailNote;
    CKvcString ResultFilter;     // entries each followed by "||"
    CKvcString CheckTypeFilter;  // entries each followed by "||"
    CKvcString Separator;
    CKvcString Rules;  // entries separated by "||"
    CKvcString Description;
    int32_t Periodic = 0;
    int32_t PeriodUnit = TW_RP_UNIT_NONE;
    int32_t PeriodCount = 0;
    int32_t From = 0;
    int32_t To = 0;
    int32_t RuleFilter = 0;
    int32_t MailEnabled = 0;
    int32_t MailAttachment = 0;

private:
    CKvcString Single(const char* xpath);
    // The texts of the node's children up to the first empty one.
    void ChildTexts(const char* xpath, const char* separator, bool trailing, CKvcString& out);
    // The texts of the child elements of //settings/mail named name, joined by ";".
    CKvcString MailList(const char* name);
    CKvcString MailChild(const char* name);

    int m_logFlag;
    std::unique_ptr<CXml> m_xml;
};
