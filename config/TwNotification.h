// Request and response files of the queue folder ("Sys/Not"): one INI file per action, log
// entry or statistics row, named by its kind's prefix, and the response to an action. New
// requests are complete under a name no queue pattern matches before they are renamed into
// place without replacing: readers never take half a file, writers never share one. The names
// one process gives to one kind follow its write order. Readers
// ignore files owned by neither the engine's user nor root. An object is used by one thread
// at a time; any number of threads and processes may use the folder at once.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "platform/clock/Clock.h"

// ---- Kinds, names and limits ---------------------------------------------------------------

enum TwRequestType : int32_t {
    TW_REQ_SMTP = 1,
    TW_REQ_NET = 2,
    TW_REQ_SMS = 3,
    TW_REQ_PAGER = 4,
    TW_REQ_MSN = 5,
    TW_REQ_SNMP = 6,
    TW_REQ_RUN = 7,
    TW_REQ_RESTART = 8,
    TW_REQ_REBOOT = 9,
    TW_REQ_LOGA = 10,
    TW_REQ_LOGS = 11,
    TW_REQ_REPORT = 12,
    TW_REQ_GRAPH = 13,
};

struct TwRequestTypeEntry {
    int32_t Type;
    const char* Prefix;  // of the file name
};

// Indexed by type - 1.
inline constexpr std::array<TwRequestTypeEntry, 13> kTwRequestTypes = {{
    {TW_REQ_SMTP, "SMTP"},
    {TW_REQ_NET, "NET"},
    {TW_REQ_SMS, "SMS"},
    {TW_REQ_PAGER, "PG"},
    {TW_REQ_MSN, "MSN"},
    {TW_REQ_SNMP, "SNMP"},
    {TW_REQ_RUN, "RUN"},
    {TW_REQ_RESTART, "RSTRT"},
    {TW_REQ_REBOOT, "RBT"},
    {TW_REQ_LOGA, "LOGA"},
    {TW_REQ_LOGS, "LOGS"},
    {TW_REQ_REPORT, "REP"},
    {TW_REQ_GRAPH, "GRPH"},
}};

// The file-name prefix of a kind; "" outside 1 to 13.
const char* TwGetRequestPrefix(int32_t type);

inline constexpr const char* kTwQueueFolderName = "Sys/Not";  // under the engine's root
inline constexpr const char* kTwLogsFolderName = "Logs";      // under the engine's root
inline constexpr const char* kTwBackupFolderName = "Backup";  // in the queue folder
inline constexpr const char* kTwRequestSection = "Request";
inline constexpr const char* kTwResponseSection = "Response";
inline constexpr const char* kTwRequestExtension = ".REQ";
inline constexpr const char* kTwProcessingExtension = ".PRC";
inline constexpr const char* kTwResponseExtension = ".RSP";
inline constexpr const char* kTwProcessingText = "Processing...";

// The section buffer of requests and responses; a section must fit into its usable bytes
// (one less: readers ask for kTwSectionBufferSize - 1).
inline constexpr int kTwSectionBufferSize = 16384;
inline constexpr int kTwSectionUsableBytes = kTwSectionBufferSize - 1;
inline constexpr int kTwRequestNameTries = 999;
inline constexpr int kTwSmsMaxMessageLength = 160;  // characters, after unescaping
inline constexpr int kTwEntryTextMaxLength = 300;   // names and explanations in entries
// Stands in for "|" inside the texts of log and statistics entries, whose fields are joined
// by "|".
inline constexpr char kTwEntryBarReplacement = '/';

// Creates the queue folder (its parent must exist) with mode 0770 at most, and takes the
// permissions of others away from an existing one: the folder carries commands. 0, or -1
// when it cannot be created or is not a folder.
int TwCreateQueueFolder(const char* folder);
// 1 when path is a regular file (not a symbolic link) owned by the effective user or root;
// only such files are read from the queue folder.
int TwIsTrustedQueueFile(const char* path);
// The engine's root folder (with a trailing "/") of a file in its queue folder, from the
// path alone; "" when the file's folder is not "<root>Sys/Not".
CKvcString TwGetEngineRootOfQueueFile(const char* path);
// Whether a LogFile value may be used: "" always; else, made local against root (see
// KvcToLocalPath), a file inside "<root>Logs/" (when root is not "") or inside the debug
// folder, with no ".." component. out gets the local path, or "" when refused. 1 or 0.
int TwCheckRequestLogFile(const char* value, const char* root, CKvcString& out);

// ---- Claimed requests ----------------------------------------------------------------------
// A queue thread claims a request by renaming its ".REQ" file to the processing name: the
// request stays on disk while it is carried out, in the section "Request" of the processing
// file (beside the "Response" section of the progress, for the kinds that write one), and is
// released only after its response was written. A processing file that still holds a request
// without a response file beside it belongs to a kernel that died (two kernels never share a
// root) and is carried out again.

enum TwProcessingState : int {
    TW_PRC_NONE = 0,      // gone, unreadable or not trusted
    TW_PRC_PLAIN = 1,     // progress only: no request in it
    TW_PRC_CLAIMED = 2,   // holds its request, no response file yet
    TW_PRC_ANSWERED = 3,  // holds its request, and the response file exists
};

// The request file's stem with ".PRC"; "" for "".
CKvcString TwGetProcessingFileOf(const char* requestFile);
// Renames the request file to its processing name (replacing a leftover of that name).
// 0, or the errno value (ENOENT: taken or deleted meanwhile).
int TwClaimRequestFile(const char* requestFile, CKvcString& processingFile);
int TwGetProcessingState(const char* processingFile);
// After the response was written: the processing file keeps only its "Response" section, or
// goes when it has none. A file that is gone meanwhile is not made again. 0 or errno.
int TwReleaseClaimedRequest(const char* processingFile);
// Deletes the folder's processing files except those whose request is still unanswered
// (TW_PRC_CLAIMED), which the next start carries out. The number deleted.
int TwDeleteProcessingFiles(const char* folder);

// ---- Requests ------------------------------------------------------------------------------

// The keys of one section in file order, as a writer hands them to the file; Cut indexes the
// one text that is shortened when the section would not fit (-1: none).
struct TwRequestKeyValue {
    const char* Key;
    CKvcString Value;
};
struct TwRequestSectionText {
    std::vector<TwRequestKeyValue> Entries;
    int Cut = -1;
};
// Cuts the Cut text (never inside a UTF-8 sequence or a "||" pair) until the section fits
// into kTwSectionUsableBytes. false when it cannot fit.
bool TwFitRequestSection(TwRequestSectionText& section);

class CTwNotificationRequest : public CKvcBase {
public:
    ~CTwNotificationRequest() override;

    // The path of a free request name in folder: folder, "/" when needed, the prefix, eight
    // upper-case hexadecimal digits and ".REQ", where no request, processing or response file
    // of that base name exists and no backup copy of that name. The number starts at the
    // clock's seconds, or after the last name this process gave to the kind in the folder
    // when that is later, and counts up. Also sets the processing and response paths. "" when
    // folder is "", the type unknown or all 999 candidates are taken. Write does not rely on the
    // name staying free: it publishes without replacing and moves on to the next name.
    CKvcString& MakeNewFileName(int32_t type, const char* folder, CKvcString& path);
    // bNew 1: MakeNewFileName in the folder; bNew 0: the text is the request file. Then the
    // processing, response and backup paths follow from it (backup only when the folder
    // "Backup" exists beside the request).
    void SetFileNames(const char* folderOrFile, int bNew);

    int32_t GetType() const { return m_type; }
    const CKvcString& GetRequestFile() const { return m_requestFile; }
    const CKvcString& GetProcessingFile() const { return m_processingFile; }
    const CKvcString& GetResponseFile() const { return m_responseFile; }
    const CKvcString& GetBackupFile() const { return m_backupFile; }
    // The wall clock of new file names; borrowed, null for the system clock. For tests.
    void SetClock(const tw::platform::Clock* clock) { m_clock = clock; }
    // The errno value of the last Write that wrote no file (ENOSPC or EDQUOT: no room on the
    // disk); 0 after one that wrote it.
    int GetWriteError() const { return m_writeError; }
    // Frees the section buffer of a request kept for a later Write; Write and Read make it again.
    void ReleaseBuffer() { std::vector<char>().swap(m_buffer); }

    int32_t CreatorIsManager = 0;  // 1 for requests of the Manager application

protected:
    CTwNotificationRequest(const char* className, TwRequestType type);
    CTwNotificationRequest(const CTwNotificationRequest&) = default;
    CTwNotificationRequest& operator=(const CTwNotificationRequest&) = default;

    // SetFileNames, fill the buffer (cutting the Cut text until the section fits; when even
    // that is not enough nothing is written), publish the section "Request" and copy it to
    // the backup path. 1 when the request file was written, else 0.
    int WriteSection(const char* folderOrFile, int bNew, TwRequestSectionText& section);
    // SetFileNames with bNew 0 and the section "Request" into the buffer. 0, or -1 (buffer
    // empty) for a file that exists but is not trusted.
    int ReadSection(const char* file);
    const char* GetBuffer() const { return m_buffer.data(); }
    // The engine root of the request file read last ("" outside a queue folder).
    CKvcString GetEngineRoot() const;
    // Write and Read over a kind's key list (Kind::VisitKeys).
    template <class Kind>
    int WriteKeys(Kind& kind, const char* folderOrFile, int bNew);
    template <class Kind>
    int ReadKeys(Kind& kind, const char* file);

private:
    int PublishNew(const char* folder);
    int PublishAt(const char* file);
    void SetSiblingPaths(const CKvcString& requestFile);
    int32_t FirstNameNumber() const;
    void WriteBackupCopy(const std::string& content) const;

    std::vector<char> m_buffer;  // kTwSectionBufferSize bytes
    int32_t m_type;
    CKvcString m_requestFile;
    CKvcString m_processingFile;
    CKvcString m_responseFile;
    CKvcString m_backupFile;  // "" when there is none
    const tw::platform::Clock* m_clock = nullptr;
    int m_writeError = 0;
};

class CTwSmtpNotificationRequest : public CTwNotificationRequest {
public:
    CTwSmtpNotificationRequest();
    int Write(const char* folderOrFile, int bNew);
    int Read(const char* file);

    int32_t Enabled;
    CKvcString MailServer1;
    int32_t MailSecure1;
    int32_t MailServerPort1;
    CKvcString MailServerLogin1;
    CKvcString MailServerEPassword1;  // scrambled
    CKvcString SenderName1;
    CKvcString SenderAddress1;
    CKvcString MailServer2;
    int32_t MailSecure2;
    int32_t MailServerPort2;
    CKvcString MailServerLogin2;
    CKvcString MailServerEPassword2;  // scrambled
    CKvcString SenderName2;
    CKvcString SenderAddress2;
    CKvcString RecipientAddressList;
    CKvcString Subject;
    int32_t CharSet;
    CKvcString Message;
    int32_t RTF;
    CKvcString LogFile;

private:
    friend class CTwNotificationRequest;
    template <class Visitor>
    void VisitKeys(Visitor& v);
    void Reset();
};

class CTwNetworkNotificationRequest : public CTwNotificationRequest {
public:
    CTwNetworkNotificationRequest();
    int Write(const char* folderOrFile, int bNew);
    int Read(const char* file);

    int32_t Enabled = 0;
    CKvcString RecipientAddress;
    CKvcString Message;
    CKvcString LogFile;

private:
    friend class CTwNotificationRequest;
    template <class Visitor>
    void VisitKeys(Visitor& v);
};

class CTwSmsNotificationRequest : public CTwNotificationRequest {
public:
    CTwSmsNotificationRequest();
    int Write(const char* folderOrFile, int bNew);
    // Message is cut to its first 160 characters after unescaping.
    int Read(const char* file);

    int32_t Enabled;
    CKvcString RecipientAddressList;
    CKvcString Message;
    CKvcString LogFile;
    int32_t SmsProtocol;  // 0 GSM modem, 1 HTTP provider, 2 SMS server
    int32_t GsmHasPinCode;
    CKvcString GsmPinCode;
    CKvcString GsmDevice;
    int32_t GsmDeviceSpeed;
    int32_t GsmDeviceFlowControl;
    CKvcString GsmInitString;
    CKvcString HttpProviderUrl;
    CKvcString HttpProviderSuccessResponse;
    CKvcString HttpSender;
    CKvcString HttpAdvWebAccount;
    CKvcString HttpAdvWebEPassword;  // scrambled
    CKvcString HttpAdvProxyServer;
    CKvcString HttpAdvProxyAccount;
    CKvcString HttpAdvProxyEPassword;  // scrambled
    int32_t SmsServerChannel;

private:
    friend class CTwNotificationRequest;
    template <class Visitor>
    void VisitKeys(Visitor& v);
    void Reset();
};

class CTwPagerNotificationRequest : public CTwNotificationRequest {
public:
    CTwPagerNotificationRequest();
    int Write(const char* folderOrFile, int bNew);
    int Read(const char* file);
    // After a failed modem call: when DtmfRedialsLeft is at least 1, writes the request
    // again, with one redial less, under a new name in its folder, then deletes its old
    // files. 1 when it was queued again, else 0 (the old files and names stay).
    int Redial();

    int32_t Enabled;
    CKvcString RecipientAddressList;
    CKvcString LogFile;
    int32_t PagerProtocol;  // 0 SNPP, else DTMF over a modem
    CKvcString SnppServer;
    int32_t SnppPort;
    CKvcString SnppPassword;  // scrambled
    int32_t SnppTimeOut;
    CKvcString Message;
    CKvcString DtmfDevice;
    int32_t DtmfDeviceSpeed;
    int32_t DtmfDeviceFlowControl;
    CKvcString DtmfDeviceInitString;
    int32_t DtmfDialPulse;
    int32_t DtmfRedialsLeft;

private:
    friend class CTwNotificationRequest;
    template <class Visitor>
    void VisitKeys(Visitor& v);
    void Reset();
};

class CTwMsnNotificationRequest : public CTwNotificationRequest {
public:
    CTwMsnNotificationRequest();
    int Write(const char* folderOrFile, int bNew);
    int Read(const char* file);

    int32_t Enabled;
    CKvcString RecipientAddressList;
    CKvcString Message;
    CKvcString LogFile;
    CKvcString MsnServer;
    int32_t MsnServerPort;
    CKvcString MsnAccount;
    CKvcString MsnPassword;  // scrambled
    CKvcString MsnDisplayName;

private:
    friend class CTwNotificationRequest;
    template <class Visitor>
    void VisitKeys(Visitor& v);
    void Reset();
};

class CTwSnmpNotificationRequest : public CTwNotificationRequest {
public:
    CTwSnmpNotificationRequest();
    int Write(const char* folderOrFile, int bNew);
    int Read(const char* file);

    int32_t Enabled;
    CKvcString Agent;  // host, optionally ":" and a port
    CKvcString Community;
    CKvcString OID;
    CKvcString OIDValue;
    int32_t OIDType;  // TwSnmpValueType
    int32_t ProtocolVersion;
    int32_t GenericTrap;
    CKvcString LogFile;

private:
    friend class CTwNotificationRequest;
    template <class Visitor>
    void VisitKeys(Visitor& v);
    void Reset();
};

class CTwRunProgramNotificationRequest : public CTwNotificationRequest {
public:
    CTwRunProgramNotificationRequest();
    int Write(const char* folderOrFile, int bNew);
    // Leaves CreatorIsManager at 0: this kind carries no such key.
    int Read(const char* file);

    CKvcString Program;  // the command line
    int32_t IsVbs = 0;   // 1 runs it as a script through the script host

private:
    friend class CTwNotificationRequest;
    template <class Visitor>
    void VisitKeys(Visitor& v);
};

class CTwRestartServiceNotificationRequest : public CTwNotificationRequest {
public:
    CTwRestartServiceNotificationRequest();
    int Write(const char* folderOrFile, int bNew);
    int Read(const char* file);

    CKvcString Computer;
    CKvcString ServiceList;
    CKvcString Account;
    CKvcString Password;  // scrambled

private:
    friend class CTwNotificationRequest;
    template <class Visitor>
    void VisitKeys(Visitor& v);
};

class CTwRestartComputerNotificationRequest : public CTwNotificationRequest {
public:
    CTwRestartComputerNotificationRequest();
    int Write(const char* folderOrFile, int bNew);
    int Read(const char* file);

    CKvcString Computer;
    CKvcString Account;
    CKvcString Password;  // scrambled

private:
    friend class CTwNotificationRequest;
    template <class Visitor>
    void VisitKeys(Visitor& v);
};

// The log entry kinds: LOGA (this class), LOGS, REP and GRPH share its keys, Write and Read.
class CTwLogANotificationRequest : public CTwNotificationRequest {
public:
    CTwLogANotificationRequest();
    int Write(const char* folderOrFile, int bNew);
    int Read(const char* file);

    // The LOGA entry of a check result (ten "|"-separated fields; "|" inside the texts is
    // replaced, the name cut to 300 characters and the explanation to its first line and
    // 300 characters, each with "..."), then Write. Returns Write's result.
    int FormatEntry(const char* folder, int64_t time, const char* timeText, int32_t checkId,
                    const char* checkName, int32_t checkType, int32_t state, const char* valueText,
                    const char* explanation, int bNew);
    // The LOGA entry of a system message: the check fields are 0 and "SYSTEM".
    int FormatSystemEntry(const char* folder, int64_t time, const char* timeText,
                          const char* message, int bNew);

    CKvcString Entry;

protected:
    explicit CTwLogANotificationRequest(const char* className, TwRequestType type);

private:
    friend class CTwNotificationRequest;
    template <class Visitor>
    void VisitKeys(Visitor& v);
};

// Entry: "<priority>" followed by the syslog message.
class CTwLogSNotificationRequest : public CTwLogANotificationRequest {
public:
    CTwLogSNotificationRequest();
};

class CTwStatsReportNotificationRequest : public CTwLogANotificationRequest {
public:
    CTwStatsReportNotificationRequest();

    // The statistics row entry (eight "|"-separated fields: time, time text, check ID, name,
    // type, state, value text, explanation; texts treated as in FormatEntry), then Write.
    int FormatStatsEntry(const char* folder, int64_t time, const char* timeText, int32_t checkId,
                         const char* checkName, int32_t checkType, int32_t state,
                         const char* valueText, const char* explanation, int bNew);

protected:
    CTwStatsReportNotificationRequest(const char* className, TwRequestType type);
};

class CTwStatsGraphNotificationRequest : public CTwStatsReportNotificationRequest {
public:
    CTwStatsGraphNotificationRequest();
};

// ---- Responses -----------------------------------------------------------------------------

class CTwNotificationResponse : public CKvcBase {
public:
    CTwNotificationResponse();
    ~CTwNotificationResponse() override;

    // Reads the section "Response"; a missing ErrorCode reads as -1 (nothing set), other
    // numbers as 0 and texts as "". A file that exists but is not trusted reads as nothing
    // and gives -1; otherwise 0.
    int Read(const char* file);
    // The section "Response" as the request's processing or response file, published
    // through a temporary name so that a reader never sees half of it. A file of that name
    // (left by an earlier request of the same name) is replaced; a processing file that holds
    // its claimed request keeps that section beside the new one. 1 or 0.
    int WriteProcessingFile(const CTwNotificationRequest& request);
    int WriteResponseFile(const CTwNotificationRequest& request);

    int32_t CreatorIsManager = 0;
    int32_t ErrorCode = -1;  // 0 success, else -1 or a catalogue code; -1 also: not set
    CKvcString ErrorDescription;
    CKvcString ErrorDescriptionEx;
    CKvcString Param1;
    CKvcString Param2;
    CKvcString Param3;
    CKvcString Param4;
    CKvcString Param5;
    CKvcString Param6;
    CKvcString Param7;
    CKvcString Param8;
    CKvcString Param9;
    CKvcString Param10;

private:
    int WriteTo(const CKvcString& path, bool keepRequest);

    std::vector<char> m_buffer;  // kTwSectionBufferSize bytes
};
