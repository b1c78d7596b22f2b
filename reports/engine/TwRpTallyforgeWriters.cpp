// The report files: XML written directly, HTML as XML transformed by a stylesheet of the
// stylesheet folder, CSV as separated text; and the stylesheets copied beside XML reports.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/TwCfg.h"
#include "config/TwSettings.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcFiles.h"
#include "foundation/KvcTimeText.h"
#include "foundation/KvcWebFile.h"
#include "reports/engine/TwRpLog.h"
#include "reports/engine/TwRpTallyforge.h"
#include "reports/engine/TwRpText.h"
#include "reports/engine/Xml.h"

namespace {

// Two decimals and no padding in practice: 5 gives "5.00%", as the width of 3 is less than the
// shortest result.
CKvcString XmlPercent(double value) {
    CKvcString out;
    out.Format("%3.2lf%%", value);
    return out;
}

// The blank in the format puts a space before a number that is not negative: 5 gives " 5.00%". The
// availability CSV relies on it to part the percentage from the duration in the same cell.
CKvcString CsvPercent(double value) {
    CKvcString out;
    out.Format("% 3.2lf%%", value);
    return out;
}

CKvcString Duration(int32_t seconds) {
    CKvcString out;
    TwRpFormatDuration(seconds, out);
    return out;
}

// CSV cells are written without quotes, so a separator inside the text would shift the columns
// after it. With "," the text "a,b" becomes "ab".
CKvcString Without(const CKvcString& text, const CKvcString& separator) {
    CKvcString out(text);
    if (!separator.IsEmpty()) out.Replace(separator.c_str(), "", 1);
    return out;
}

// Closes the file on an early way out. The normal paths release the pointer and call fclose
// themselves, because its result is needed.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

// Where the XML goes: the output itself, or a private temporary file for HTML.
struct CTwRpTallyforge::XmlTarget {
    CKvcXmlFile file{"CTwRpTallyforge"};
    CKvcString xmlPath;
    // Tells FinishXml which way to go: true means transform xmlPath into the output and then
    // delete it, false means xmlPath is the output.
    bool temporary = false;
};

// Writes the two lines above the data: the title with the period, then the column names. The names
// must be in the order in which the caller writes its cells. The date patterns must have been set
// by BeginOutput.
void CTwRpTallyforge::WriteCsvHead(FILE* file, const char* title,
                                   std::initializer_list<const char*> headers,
                                   const CKvcString& separator) const {
    CKvcString from;
    CKvcString to;
    KvcFormatDateTime(m_definition.From, from, m_datePattern.c_str(), m_timePattern.c_str());
    KvcFormatDateTime(m_definition.To, to, m_datePattern.c_str(), m_timePattern.c_str());
    std::string line = std::string(title) + from.str() + " To " + to.str();
    // The title fills the first cell and seven empty cells follow it, whichever report is written.
    for (int i = 0; i < 7; ++i) line += separator.str();
    std::fprintf(file, "%s\n", line.c_str());
    line.clear();
    for (const char* header : headers) {
        // An empty line stands for "no header yet", so the first header must not be an empty text.
        if (!line.empty()) line += separator.str();
        line += header;
    }
    std::fprintf(file, "%s\n", line.c_str());
}

// Must run before anything is written: it sets the date and time patterns that the heads, the
// period and the event rows use. Returns 0, or kOutputFailed when the path cannot be written.
int32_t CTwRpTallyforge::BeginOutput(CKvcString& path) {
    CTwDateTimeSettings settings;
    // Without a configuration the settings stay as constructed. Each format that is empty is
    // replaced by its own default pattern.
    if (m_cfg) m_cfg->GetDateTimeSettings(settings);
    m_datePattern = settings.DateFormat.IsEmpty() ? "mm/dd/yyyy" : settings.DateFormat.c_str();
    m_timePattern = settings.TimeFormat.IsEmpty() ? "hh:mm:ss tt" : settings.TimeFormat.c_str();
    GetOutputPath(path);
    // Kept before the test below, so the path is known even when the output fails.
    m_lastOutputPath = path;
    TwRpLog(m_logFlag, "Writing output file [%s]...", path.c_str());
    return KvcCanWriteFile(path.c_str()) != 0 ? 0 : TwRpCode::kOutputFailed;
}

// On 0 the "monitor" element is open and the caller must end with FinishXml. On an error the
// temporary file is already gone, and the caller just returns the code.
int32_t CTwRpTallyforge::OpenXml(XmlTarget& target, const CKvcString& outputPath) {
    if (m_definition.ReportFormat == TW_RP_HTML) {
        // A file of this run only, readable by its user alone, removed after the transformation.
        CKvcString temp;
        KvcGetTempPath(temp);
        std::string pattern = temp.str() + "tallyforge-XXXXXX";
        // mkstemp writes the final name over the X characters of the string itself and creates the
        // file, so the name is taken from pattern afterwards. The descriptor is not used for
        // writing; Create below opens the file again by its path.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return TwRpCode::kOutputFailed;
        ::close(fd);
        target.xmlPath = pattern.c_str();
        target.temporary = true;
    } else {
        target.xmlPath = outputPath;
    }
    if (target.file.Create(target.xmlPath.c_str()) != 0) {
        if (target.temporary) std::remove(target.xmlPath.c_str());
        return TwRpCode::kOutputFailed;
    }
    // Only XML output names its stylesheet, for the reader of the file to apply; for HTML the
    // sheet is applied in FinishXml. The reference is relative and matches the folder that
    // CopyStylesheets fills beside the report.
    if (m_definition.ReportFormat == TW_RP_XML && !m_definition.Stylesheet.IsEmpty()) {
        CKvcString href(TwRpText::kStylesheetsFolder);
        href.Append("/");
        href.Append(m_definition.Stylesheet);
        target.file.WriteHeader(href.c_str());
    }
    target.file.OpenTag("monitor");
    WritePeriod(target.file);
    return 0;
}

// Gives the period both as plain seconds and as text in the patterns chosen by BeginOutput.
void CTwRpTallyforge::WritePeriod(CKvcXmlFile& file) {
    CKvcString from;
    CKvcString to;
    KvcFormatDateTime(m_definition.From, from, m_datePattern.c_str(), m_timePattern.c_str());
    KvcFormatDateTime(m_definition.To, to, m_datePattern.c_str(), m_timePattern.c_str());
    file.WriteElementLong("from-secs", m_definition.From);
    file.WriteElementLong("to-secs", m_definition.To);
    file.WriteElement("from-date", from.c_str());
    file.WriteElement("to-date", to.c_str());
    file.WriteElement("description", m_definition.Description.c_str());
}

// Closes the document and, for HTML, turns it into the output. The file must be closed before the
// transformation, which reads it again by its path.
int32_t CTwRpTallyforge::FinishXml(XmlTarget& target, const CKvcString& outputPath,
                                   const char* defaultSheet) {
    target.file.CloseTag("monitor");
    // A failed Close means the XML may be incomplete, so it is not transformed.
    int32_t rc = target.file.Close() == 0 ? 0 : TwRpCode::kOutputFailed;
    if (target.temporary) {
        if (rc == 0) {
            CKvcString sheet = GetStylesheetFolder();
            sheet.Append("/");
            // The stylesheet named in the definition wins; otherwise the caller's default for its
            // kind of report is used.
            sheet.Append(m_definition.Stylesheet.IsEmpty() ? defaultSheet
                                                           : m_definition.Stylesheet.c_str());
            CXml xml;
            // A failed transformation leaves no output, so no older report of that name is
            // taken for this one.
            if (KvcFileExists(sheet.c_str()) == 0) {
                TwRpLog(m_logFlag, "ERROR: Specified XSL stylesheet (%s) not found.",
                        sheet.c_str());
                std::remove(outputPath.c_str());
                rc = TwRpCode::kStylesheetNotFound;
            } else if (xml.Init() == 0 || xml.Load(target.xmlPath.c_str()) == 0 ||
                       xml.Transform(sheet.c_str(), outputPath.c_str()) == 0) {
                TwRpLog(m_logFlag, "Transformation failed: %s", xml.GetLastError().c_str());
                std::remove(outputPath.c_str());
                rc = TwRpCode::kOutputFailed;
            }
        }
        // The temporary file goes in each case, whether the transformation worked, failed or was
        // not tried.
        std::remove(target.xmlPath.c_str());
    } else if (rc != 0) {
        // Here the XML is the output itself, so an incomplete one is removed.
        std::remove(outputPath.c_str());
    }
    return rc;
}

// Writes the events that LoadEvents left in m_closed, either as "event" elements inside one
// "check" element per check, or as one CSV line per event. The XML nesting needs the events of a
// check to stand together.
int32_t CTwRpTallyforge::WriteDetailReport() {
    CKvcString path;
    int32_t rc = BeginOutput(path);
    if (rc != 0) return rc;
    // The length of the period in seconds, the base of each event's percentage.
    const int32_t length = m_definition.To - m_definition.From;
    CKvcString date;
    CKvcString time;

    if (m_definition.ReportFormat != TW_RP_CSV) {
        XmlTarget target;
        rc = OpenXml(target, path);
        if (rc != 0) return rc;
        CKvcXmlFile& file = target.file;
        bool open = false;
        int32_t current = 0;
        for (const CTwRpEvent& event : m_closed) {
            // The flag is needed beside the id: current starts at 0, and without open a first
            // event with check id 0 would get no "check" element.
            if (!open || event.CheckId != current) {
                if (open) file.CloseTag("check");
                file.OpenTag("check");
                open = true;
                current = event.CheckId;
                file.WriteElementLong("id", event.CheckId);
                if (const CTwRpCheck* check = m_checks.FindById(event.CheckId)) {
                    file.WriteElement("displayname", check->DisplayName.c_str());
                    file.WriteElement("checktype", check->CheckTypeName.c_str());
                    file.WriteElementLong("checktype-id", check->CheckTypeId);
                    file.WriteElement("folder", check->ExpandedFolder.c_str());
                }
            }
            // Tested after the "check" element is opened, so a check with no selected results
            // still appears with its details, only without events.
            if (m_results.IsSelected(event.Result) == 0) continue;
            CKvcString name;
            m_results.GetName(event.Result, name);
            file.OpenTag("event");
            file.WriteElementLong("from-secs", event.From);
            // The strings date and time are used for both ends of the event; each text is written
            // out before the next call fills the string again.
            file.WriteElement("from-date", KvcFormatDate(event.From, date, m_datePattern).c_str());
            file.WriteElement("from-time", KvcFormatTime(event.From, time, m_timePattern).c_str());
            file.WriteElementLong("to-secs", event.To);
            file.WriteElement("to-date", KvcFormatDate(event.To, date, m_datePattern).c_str());
            file.WriteElement("to-time", KvcFormatTime(event.To, time, m_timePattern).c_str());
            file.WriteElementLong("result-id", event.Result);
            file.WriteElement("result", name.c_str());
            // Seconds between the two ends: from 1000 to 1600 gives 600, and the text and the
            // percentage below start from the same difference.
            file.WriteElementLong("duration-secs", event.To - event.From);
            file.WriteElement("duration", Duration(event.To - event.From).c_str());
            file.WriteElement("duration-pct",
                              XmlPercent(TwRpPercent(event.To - event.From, length)).c_str());
            file.WriteElement("reason", event.Explanation.c_str());
            file.CloseTag("event");
        }
        // Closes the last check. Without events none is open, and the document holds only the
        // period.
        if (open) file.CloseTag("check");
        rc = FinishXml(target, path, TwRpText::kDetailSheet);
    } else {
        // A definition without a separator gives comma-separated text.
        const CKvcString separator =
            m_definition.Separator.IsEmpty() ? CKvcString(",") : m_definition.Separator;
        std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
        if (!file) return TwRpCode::kOutputFailed;
        WriteCsvHead(file.get(), TwRpText::kDetailCsvTitle,
                     {"Server", "Folder", "FromDate", "FromTime", "ToDate", "ToTime", "Result",
                      "Duration", "Reason"},
                     separator);
        std::string line;
        for (const CTwRpEvent& event : m_closed) {
            const CTwRpCheck* check = m_checks.FindById(event.CheckId);
            // The names in the line come from the check, so an event whose check is unknown cannot
            // be written and is left out.
            if (check == nullptr || m_checks.IsSelected(event.CheckId) == 0) continue;
            CKvcString name;
            m_results.GetName(event.Result, name);
            CKvcString fromDate;
            CKvcString fromTime;
            CKvcString toDate;
            CKvcString toTime;
            // The cells follow the order of the header names given above; a change to one needs
            // the same change to the other.
            const CKvcString cells[] = {check->DisplayName,
                                        check->ExpandedFolder,
                                        KvcFormatDate(event.From, fromDate, m_datePattern),
                                        KvcFormatTime(event.From, fromTime, m_timePattern),
                                        KvcFormatDate(event.To, toDate, m_datePattern),
                                        KvcFormatTime(event.To, toTime, m_timePattern),
                                        name,
                                        Duration(event.To - event.From),
                                        event.Explanation};
            line.clear();
            bool firstCell = true;
            for (const CKvcString& cell : cells) {
                if (!firstCell) line += separator.str();
                firstCell = false;
                // An explanation of "timeout, 2 tries" comes out as "timeout 2 tries" with a comma
                // as separator, and so stays one cell.
                line += Without(cell, separator).str();
            }
            std::fprintf(file.get(), "%s\n", line.c_str());
        }
        // fprintf only fills a buffer, so a full disk may show up first when fclose writes out the
        // rest. The release keeps the deleter from closing the file a second time.
        if (std::fclose(file.release()) != 0) rc = TwRpCode::kOutputFailed;
    }
    if (rc == 0) {
        CKvcString text;
        // Asks for the text of code 0, as only a success gets here; a failure goes back to the
        // caller without this line in the log.
        KvcDescribeError(0, text);
        TwRpLog(m_logFlag, "Write completed, result: %d (%s).", 0, text.c_str());
    }
    return rc;
}

// Writes the sums that SumAvailability left in m_records, one "check" element or one CSV line per
// record. Failures run down to the end instead of returning early, so the result is logged in each
// case.
int32_t CTwRpTallyforge::WriteAvailabilityReport() {
    CKvcString path;
    int32_t rc = BeginOutput(path);
    if (rc == 0) {
        const int32_t length = m_definition.To - m_definition.From;
        if (m_definition.ReportFormat != TW_RP_CSV) {
            XmlTarget target;
            rc = OpenXml(target, path);
            if (rc == 0) {
                CKvcXmlFile& file = target.file;
                for (const CTwRpRecordAvailability& record : m_records) {
                    // The sums may hold more than the report shows: a record is written only if
                    // its check type is selected and its check belongs to the selection.
                    if (m_checkTypes.IsSelected(record.CheckTypeId) == 0 ||
                        m_checks.Contains(record.CheckId) == 0)
                        continue;
                    file.OpenTag("check");
                    file.WriteElementLong("id", record.CheckId);
                    file.WriteElement("displayname", record.DisplayName.c_str());
                    file.WriteElement("check", record.CheckTypeName.c_str());
                    file.WriteElement("folder", record.Folder.c_str());
                    // Each class gives four elements whose names start with the class name: x
                    // gives x-secs, x-hrsmin, x-pct and x-pctbar. The index serves both arrays, so
                    // kTwRpClassNames and Seconds must keep the same order.
                    for (int i = 0; i < kTwRpClassCount; ++i) {
                        const std::string name = kTwRpClassNames[i];
                        const int32_t seconds = record.Seconds[i];
                        file.WriteElementLong((name + "-secs").c_str(), seconds);
                        file.WriteElement((name + "-hrsmin").c_str(), Duration(seconds).c_str());
                        file.WriteElement((name + "-pct").c_str(),
                                          XmlPercent(TwRpPercent(seconds, length)).c_str());
                        // The bar has a calculation of its own, apart from the percentage shown as
                        // text.
                        file.WriteElement((name + "-pctbar").c_str(),
                                          XmlPercent(TwRpBarPercent(seconds, length)).c_str());
                    }
                    file.CloseTag("check");
                }
                rc = FinishXml(target, path, TwRpText::kAvailabilitySheet);
            }
        } else {
            const CKvcString separator =
                m_definition.Separator.IsEmpty() ? CKvcString(",") : m_definition.Separator;
            std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "w+"));
            if (!file) {
                rc = TwRpCode::kOutputFailed;
            } else {
                WriteCsvHead(file.get(), TwRpText::kAvailabilityCsvTitle,
                             {"Rule", "Folder", "Up", "Down", "Uncertain", "Depender Unavailable",
                              "Maintenance", "On Hold", "Not Monitored"},
                             separator);
                std::string line;
                // The columns after the folder, in the order of the header above, where Success
                // stands under "Up" and NotProcessed under "Not Monitored". It is fixed here and
                // does not follow the class index as the XML does.
                const TwRpClass order[] = {TwRpClass::Success,     TwRpClass::Failure,
                                           TwRpClass::Uncertain,   TwRpClass::DepFailure,
                                           TwRpClass::Maintenance, TwRpClass::OnHold,
                                           TwRpClass::NotProcessed};
                for (const CTwRpRecordAvailability& record : m_records) {
                    if (m_checkTypes.IsSelected(record.CheckTypeId) == 0 ||
                        m_checks.Contains(record.CheckId) == 0)
                        continue;
                    line = Without(record.DisplayName, separator).str() + separator.str() +
                           Without(record.Folder, separator).str();
                    for (TwRpClass which : order) {
                        const int32_t seconds = record.Counter(which);
                        // Duration and percentage share one cell; the blank that CsvPercent puts
                        // first stands between them.
                        line += separator.str() + Duration(seconds).str() +
                                CsvPercent(TwRpPercent(seconds, length)).str();
                    }
                    std::fprintf(file.get(), "%s\n", line.c_str());
                }
                // As in the detail report, the result of fclose decides whether the last buffered
                // lines were written.
                if (std::fclose(file.release()) != 0) rc = TwRpCode::kOutputFailed;
            }
        }
    }
    TwRpLog(m_logFlag, "Write completed, (result: %d).", rc);
    return rc;
}

// Copies the whole stylesheet folder, not just the one sheet, into the output folder, where the
// relative reference in the XML header expects it.
int32_t CTwRpTallyforge::CopyStylesheets() {
    TwRpLog(m_logFlag, "Copying stylesheet file to output directory...");
    int32_t rc = 0;
    if (m_definition.Stylesheet.IsEmpty()) {
        // Without a named stylesheet nothing is copied, and the caller gets a code of its own for
        // that.
        rc = TwRpCode::kNoStylesheet;
    } else {
        const CKvcString source = GetStylesheetFolder();
        CKvcString target = m_outputFolder;
        target.AddSlash();
        target.Append(TwRpText::kStylesheetsFolder);
        TwRpLog(m_logFlag, "Copy Directory [%s] -> [%s].", source.c_str(), target.c_str());
        KvcCopyDirectory(source.c_str(), target.c_str(), 0);
        CKvcString copied(target);
        copied.Append("/");
        copied.Append(m_definition.Stylesheet);
        // Success is judged by whether the named sheet is in the target folder, not by the result
        // of the copy.
        if (KvcFileExists(copied.c_str()) == 0) rc = TwRpCode::kStylesheetNotCopied;
    }
    if (rc != 0) {
        CKvcString text;
        KvcDescribeError(rc, text);
        TwRpLog(m_logFlag, "Error %d: %s (%s).", rc, text.c_str(), m_definition.Stylesheet.c_str());
    }
    return rc;
}
