// CTwRpTallyforge: the report engine. It opens the configuration for the statistical
// database and mail settings, loads the lookup lists, and runs one report at a time from a
// loaded definition: events over the period, availability sums, and the XML, HTML or CSV
// file. An engine is used by one thread at a time; every object it holds is its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "config/TwSettings.h"
#include "foundation/KvcAdo.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "platform/clock/Clock.h"
#include "reports/engine/TwRpChecks.h"
#include "reports/engine/TwRpEvent.h"
#include "reports/engine/TwRpReportTemplate.h"

class CTwCfg;
class CEMailMessage;
class CSmtp;

// The database summary the wizard shows.
struct TwRpDatabaseInfo {
    CKvcString DatabaseFile;
    CKvcString ConnectionText;
    CKvcString Password;        // plain
    CKvcString StoredPassword;  // scrambled
    int32_t ReportDataCount = 0;
    int32_t GraphDataCount = 0;
    int32_t CheckCount = 0;
    int32_t FileSizeKB = 0;
    int32_t Kind = 0;  // 0 database file, 1 SQL Server or another server, 2 MySQL
};

class CTwRpTallyforge : public CKvcBase {
public:
    explicit CTwRpTallyforge(int logFlag);
    ~CTwRpTallyforge() override;
    CTwRpTallyforge(const CTwRpTallyforge&) = delete;
    CTwRpTallyforge& operator=(const CTwRpTallyforge&) = delete;

    // The wall clock that dates relative periods and output names; borrowed; null for the
    // system clock. Set before Initialize.
    void SetClock(const tw::platform::Clock* clock) { m_clock = clock; }

    // 0 or the error of the first failing step (also kept as the state). A ready engine
    // answers 0 at once; a failed one tries again.
    int32_t Initialize();
    void Shutdown();
    int32_t ConnectDatabase();
    void DisconnectDatabase();
    // The connection's code; the counts stay 0 when it fails.
    int32_t GetDatabaseInfo(TwRpDatabaseInfo& info);

    // Load, relative period and Validate.
    int32_t LoadReportDefinition(const char* path);
    // One report of the loaded definition: 0, or the first error. A rule list that selects
    // nothing writes no report and returns the rule expansion's error (25312 when it names no
    // existing node).
    int32_t Generate();

    // Stops the run from any thread: the query under way is interrupted, the row loop stops,
    // a report being written is removed once its writer returns, and MailReport and
    // OpenReport do nothing; each answers kCancelled. Lasts for the engine's life.
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(); }

    // The steps of Generate, for the wizard and tests.
    int32_t LoadEvents();
    void CloseCheckEvents();
    int32_t WriteDetailReport();
    int32_t WriteAvailabilityReport();
    int32_t CopyStylesheets();
    // The output folder, "/" and the expanded output pattern.
    void GetOutputPath(CKvcString& out) const;

    // ---- Delivery (TwRpDelivery.cpp), after a successful report
    // Mails the written report to the definition's recipients: 0, the connection's or the
    // send's code, 37609 when no recipient remains (nothing sent), 25375 without mail objects.
    // 0 also when the definition does not ask for mail.
    int32_t MailReport();
    // Connects the primary server (secondary 0) or the secondary one and sets the sender.
    int32_t ConnectMailServer(CSmtp& smtp, CEMailMessage& message, int secondary);
    // The To, CC and BCC entries, groups expanded; 37609 when none was added.
    int32_t AddMailRecipients(CEMailMessage& message);
    // Replaces "~n" group references of a ";" list by the members of e-mail group n.
    void ExpandRecipients(CKvcString& list) const;
    // Shows the written report on the desktop: 0 when the viewer was started.
    int32_t OpenReport();
    // The file the last writer wrote ("" before the first).
    const CKvcString& GetLastOutputPath() const { return m_lastOutputPath; }

    int32_t GetState() const { return m_state; }
    int GetLogFlag() const { return m_logFlag; }
    CTwRpReportTemplate& Definition() { return m_definition; }
    const CTwReportSettings& ReportSettings() const { return m_reportSettings; }
    const CTwSmtpSettings& SmtpSettings() const { return m_smtpSettings; }
    CTwRpChecks& Checks() { return m_checks; }
    CTwRpCheckTypes& CheckTypes() { return m_checkTypes; }
    CTwRpCheckResults& Results() { return m_results; }
    const std::vector<CTwRpEvent>& ClosedEvents() const { return m_closed; }
    const std::vector<CTwRpRecordAvailability>& AvailabilityRecords() const { return m_records; }
    const CKvcString& GetOutputFolder() const { return m_outputFolder; }
    void SetOutputFolder(const char* folder) { m_outputFolder = folder != nullptr ? folder : ""; }
    // The root folder's "Report Definitions/stylesheets".
    CKvcString GetStylesheetFolder() const;

private:
    time_t Now() const;
    void ChooseOutputFolder();
    void SumAvailability();
    // Shared start of both writers: the output path, checked writable; 0 or 25338.
    int32_t BeginOutput(CKvcString& path);
    struct XmlTarget;
    int32_t OpenXml(XmlTarget& target, const CKvcString& outputPath);
    int32_t FinishXml(XmlTarget& target, const CKvcString& outputPath, const char* defaultSheet);
    void WritePeriod(class CKvcXmlFile& file);
    // The last written file, else the output path of now.
    CKvcString WrittenOutputPath() const;
    // The report as attachment or HTML body, and an XML report's stylesheet.
    int32_t AttachReport(CEMailMessage& message, const std::string& output, CKvcString& body);
    // The title line (period and seven separators) and the header line of a CSV report.
    void WriteCsvHead(FILE* file, const char* title, std::initializer_list<const char*> headers,
                      const CKvcString& separator) const;

    int m_logFlag;
    CTwReportSettings m_reportSettings;
    CTwRpReportTemplate m_definition;
    CTwSmtpSettings m_smtpSettings;
    int32_t m_state = -1;
    std::unique_ptr<CTwCfg> m_cfg;
    std::unique_ptr<CKvcAdo> m_ado;
    CTwRpCheckTypes m_checkTypes;
    CTwRpCheckResults m_results;
    CTwRpChecks m_checks;
    CKvcString m_expandedRules;
    std::vector<CTwRpEvent> m_buffer;
    std::vector<CTwRpEvent> m_closed;
    std::vector<CTwRpRecordAvailability> m_records;
    CKvcString m_outputFolder;
    CKvcString m_lastOutputPath;
    std::atomic<bool> m_cancelled{false};
    CKvcString m_datePattern;
    CKvcString m_timePattern;
    const tw::platform::Clock* m_clock = nullptr;
};

// records / 300, and / 15 more for a server database; text "A few minutes" from 60 on,
// else "Less than a minute".
int32_t TwRpEstimateDuration(int32_t records, int sql, CKvcString& out);
// 1 SQL Server, 2 MySQL, 0 a database file (its name in file, from "DBQ=" or "Data Source="),
// 1 for any other server reached through ODBC.
int32_t TwRpDatabaseKind(const char* connectionText, CKvcString& file);
int TwRpIsSqlServer(const char* text);
int TwRpIsMySql(const char* text);
