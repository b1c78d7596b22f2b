// The keys of each request kind. Each kind lists its keys once, in file order, in VisitKeys;
// writing, reading and resetting are visitors over that list, so the three cannot drift.
#include <cstdio>
#include <string>

#include "config/TwNames.h"
#include "config/TwNotification.h"
#include "foundation/KvcProfile.h"

namespace {

// Each run of CR and LF becomes one blank: a line break must not reach a file line.
void StripLineBreaks(CKvcString& text) {
    // The result is built in out, apart from in, and handed to text only once the scan is over.
    const std::string& in = text.str();
    if (in.find_first_of("\r\n") == std::string::npos) return;
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\r' && in[i] != '\n') {
            out.push_back(in[i]);
            continue;
        }
        while (i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) ++i;
        // A run at the start or end also leaves one blank, as nothing is trimmed: "a\r\n\r\nb\n"
        // becomes "a b ".
        out.push_back(' ');
    }
    text.Set(out.c_str());
}

// CR LF becomes "||" (in the field itself, as readers expect); a lone CR or LF is a line
// break as well and is stored the same way.
void EscapeMessage(CKvcString& text) {
    // The pairs must go first. For "a\r\nb" this gives "a||b"; if the loop below met the pair, it
    // would turn CR and LF into two bars each and store "a||||b", which reads back as two line
    // breaks.
    text.CrLfToBars();
    const std::string& in = text.str();
    if (in.find_first_of("\r\n") == std::string::npos) return;
    std::string out;
    // A lone break grows from one byte to two, so the 8 spare bytes cover eight of them before the
    // string has to grow again.
    out.reserve(in.size() + 8);
    for (char c : in) {
        if (c == '\r' || c == '\n') {
            out.append("||");
        } else {
            out.push_back(c);
        }
    }
    text.Set(out.c_str());
}

// The first count characters (UTF-8 sequences kept whole).
void KeepFirstCharacters(CKvcString& text, int count) {
    // Walks lead byte by lead byte: each pass steps over one byte and then over its UTF-8
    // continuation bytes (10xxxxxx). With count 2 and the bytes 61 C3 A4 62, pos goes to 1, then
    // to 3, so the two-byte character stays whole and only 62 is dropped. A count of zero or less
    // leaves pos at 0 and empties the text.
    const std::string& in = text.str();
    size_t pos = 0;
    for (int n = 0; n < count && pos < in.size(); ++n) {
        ++pos;
        while (pos < in.size() && (static_cast<unsigned char>(in[pos]) & 0xC0) == 0x80) ++pos;
    }
    if (pos < in.size()) text.Set(in.substr(0, pos).c_str());
}

// A text of a "|"-separated entry: its own bars would shift the fields behind it.
CKvcString EntryField(const char* text) {
    // Null counts as an empty field, so callers may pass on optional texts without a check.
    std::string out(text ? text : "");
    for (char& c : out) {
        // One character replaces one character, so the length stays the same and the length limits
        // applied later count the same text.
        if (c == '|') c = kTwEntryBarReplacement;
    }
    return CKvcString(out.c_str());
}

// Visitor that collects a kind's fields as key and text pairs, in the order in which VisitKeys
// calls it. Cut receives the index of the pair that holds the message or the log entry; if a kind
// visited two such keys, the last one would win.
class KeyWriter {
public:
    // Only a reference is kept, so the section must outlive the writer. WriteKeys declares the
    // section first for that reason.
    explicit KeyWriter(TwRequestSectionText& section) : m_section(section) {}
    // The default is ignored: a number is written even when it equals the default, so the file
    // does not depend on what a reader assumes for a missing key.
    void Number(const char* key, int32_t& value, int32_t) {
        m_section.Entries.push_back({key, CKvcString(static_cast<int>(value))});
    }
    void Text(const char* key, CKvcString& value) {
        // The line breaks are taken out of a copy, so writing leaves the caller's field as it was.
        // Message below differs: it changes the field itself.
        CKvcString text(value);
        StripLineBreaks(text);
        m_section.Entries.push_back({key, text});
    }
    void LogFile(const char* key, CKvcString& value) { Text(key, value); }
    void Message(const char* key, CKvcString& value) {
        // After a write the field holds bars instead of line breaks. A second write of the same
        // object finds no breaks left and stores the same text.
        EscapeMessage(value);
        // Taken before the push, the size is the index the message is about to get. For the
        // network kind three keys come first, so Cut is 3.
        m_section.Cut = static_cast<int>(m_section.Entries.size());
        m_section.Entries.push_back({key, value});
    }
    void Entry(const char* key, CKvcString& value) {
        Text(key, value);
        // Text has already pushed the pair, hence the minus one: with CreatorIsManager at index 0
        // and the entry at 1, the size is 2 and Cut becomes 1.
        m_section.Cut = static_cast<int>(m_section.Entries.size()) - 1;
    }

private:
    TwRequestSectionText& m_section;
};

// Visitor that fills a kind's fields from a key list. It keeps the bare pointer to the list, so
// that buffer must stay in place and unchanged until VisitKeys is done; the root folder is held as
// a string of its own.
class KeyReader {
public:
    KeyReader(const char* list, CKvcString root) : m_list(list), m_root(std::move(root)) {}
    void Number(const char* key, int32_t& value, int32_t defaultValue) {
        // This is the one visitor that uses the defaults given in VisitKeys.
        value = KvcGetListInt(m_list, key, defaultValue);
    }
    void Text(const char* key, CKvcString& value) { KvcGetListValue(m_list, key, "", value); }
    // The path from the file goes into a local first and reaches the field only by way of
    // TwCheckRequestLogFile, which gets value as its output. A refused path costs a warning but
    // does not stop the read: the remaining keys are still visited and the result of Read is
    // unaffected.
    void LogFile(const char* key, CKvcString& value) {
        CKvcString stored;
        KvcGetListValue(m_list, key, "", stored);
        if (!TwCheckRequestLogFile(stored, m_root, value)) {
            CKvcString text;
            text.FormatAny(
                "%s '%s' ignored: only files in the engine's Logs folder or the "
                "debug folder are written",
                key, stored.c_str());
            KvcLogWarning(__FILE__, __LINE__, text);
        }
    }
    // Reverses EscapeMessage, but not exactly: a lone CR or LF was stored as two bars too, so it
    // comes back as CR LF, as does a "||" that was part of the text.
    void Message(const char* key, CKvcString& value) {
        Text(key, value);
        value.BarsToCrLf();
    }
    void Entry(const char* key, CKvcString& value) { Text(key, value); }

private:
    const char* m_list;
    CKvcString m_root;
};

// Visitor that clears the fields. Numbers become 0, not the default named in VisitKeys: a freshly
// reset SMTP request has MailServerPort1 at 0, and 25 comes in only through KeyReader.
class KeyResetter {
public:
    void Number(const char*, int32_t& value, int32_t) { value = 0; }
    void Text(const char*, CKvcString& value) { value.Set(""); }
    void LogFile(const char*, CKvcString& value) { value.Set(""); }
    void Message(const char*, CKvcString& value) { value.Set(""); }
    void Entry(const char*, CKvcString& value) { value.Set(""); }
};

}  // namespace

// Kind is the concrete class, so its own VisitKeys template is bound at compile time; a member
// template cannot be virtual. The section is complete before WriteSection sees it, and that call's
// result is returned unchanged.
template <class Kind>
int CTwNotificationRequest::WriteKeys(Kind& kind, const char* folderOrFile, int bNew) {
    TwRequestSectionText section;
    KeyWriter writer(section);
    kind.VisitKeys(writer);
    return WriteSection(folderOrFile, bNew, section);
}

// The section must be read first, because KeyReader works on the buffer that ReadSection leaves
// behind. The result code does not decide whether the keys are visited: the fields are overwritten
// in either case, so a caller learns of a failed read from the return value alone.
template <class Kind>
int CTwNotificationRequest::ReadKeys(Kind& kind, const char* file) {
    const int rc = ReadSection(file);
    KeyReader reader(GetBuffer(), GetEngineRoot());
    kind.VisitKeys(reader);
    return rc;
}

// ---- SMTP ----------------------------------------------------------------------------------

CTwSmtpNotificationRequest::CTwSmtpNotificationRequest()
    : CTwNotificationRequest("CTwSmtpNotificationRequest", TW_REQ_SMTP) {
    Reset();
}

// Because it walks the same list, a key added to VisitKeys is cleared here too, with no further
// change.
void CTwSmtpNotificationRequest::Reset() {
    KeyResetter resetter;
    VisitKeys(resetter);
}

// Adding or moving a line changes the order of the file. Cut follows by itself, since KeyWriter
// takes it from the position of the message, here index 19 with RTF and LogFile behind it. The
// second argument names the member that is read or written, so key and member must be kept paired.
template <class Visitor>
void CTwSmtpNotificationRequest::VisitKeys(Visitor& v) {
    v.Number("CreatorIsManager", CreatorIsManager, 0);
    v.Number("Enabled", Enabled, 0);
    v.Text("MailServer1", MailServer1);
    v.Number("MailSecure1", MailSecure1, 0);
    // 25 is the standard SMTP port. Both servers get it when they are read, whatever their
    // MailSecure value is.
    v.Number("MailServerPort1", MailServerPort1, 25);
    v.Text("MailServerLogin1", MailServerLogin1);
    v.Text("MailServerEPassword1", MailServerEPassword1);
    v.Text("SenderName1", SenderName1);
    v.Text("SenderAddress1", SenderAddress1);
    v.Text("MailServer2", MailServer2);
    v.Number("MailSecure2", MailSecure2, 0);
    v.Number("MailServerPort2", MailServerPort2, 25);
    v.Text("MailServerLogin2", MailServerLogin2);
    v.Text("MailServerEPassword2", MailServerEPassword2);
    v.Text("SenderName2", SenderName2);
    v.Text("SenderAddress2", SenderAddress2);
    v.Text("RecipientAddressList", RecipientAddressList);
    v.Text("Subject", Subject);
    v.Number("CharSet", CharSet, 0);
    v.Message("Message", Message);
    v.Number("RTF", RTF, 0);
    v.LogFile("LogFile", LogFile);
}

// Each kind needs its own Write and Read, as only here does *this have the concrete type that
// WriteKeys and ReadKeys are built for.
int CTwSmtpNotificationRequest::Write(const char* folderOrFile, int bNew) {
    return WriteKeys(*this, folderOrFile, bNew);
}

int CTwSmtpNotificationRequest::Read(const char* file) { return ReadKeys(*this, file); }

// ---- NET -----------------------------------------------------------------------------------

CTwNetworkNotificationRequest::CTwNetworkNotificationRequest()
    : CTwNotificationRequest("CTwNetworkNotificationRequest", TW_REQ_NET) {}

template <class Visitor>
void CTwNetworkNotificationRequest::VisitKeys(Visitor& v) {
    v.Number("CreatorIsManager", CreatorIsManager, 0);
    v.Number("Enabled", Enabled, 0);
    v.Text("RecipientAddress", RecipientAddress);
    v.Message("Message", Message);
    v.LogFile("LogFile", LogFile);
}

int CTwNetworkNotificationRequest::Write(const char* folderOrFile, int bNew) {
    return WriteKeys(*this, folderOrFile, bNew);
}

int CTwNetworkNotificationRequest::Read(const char* file) { return ReadKeys(*this, file); }

// ---- SMS -----------------------------------------------------------------------------------

CTwSmsNotificationRequest::CTwSmsNotificationRequest()
    : CTwNotificationRequest("CTwSmsNotificationRequest", TW_REQ_SMS) {
    Reset();
}

void CTwSmsNotificationRequest::Reset() {
    KeyResetter resetter;
    VisitKeys(resetter);
}

// SmsProtocol and SmsServerChannel are read with the default 1, while Reset sets them to 0. A
// request built in memory therefore starts with other values than one read from a file without
// these keys.
template <class Visitor>
void CTwSmsNotificationRequest::VisitKeys(Visitor& v) {
    v.Number("CreatorIsManager", CreatorIsManager, 0);
    v.Number("Enabled", Enabled, 0);
    v.Text("RecipientAddressList", RecipientAddressList);
    v.Message("Message", Message);
    v.LogFile("LogFile", LogFile);
    v.Number("SmsProtocol", SmsProtocol, 1);
    v.Number("GsmHasPinCode", GsmHasPinCode, 0);
    v.Text("GsmPinCode", GsmPinCode);
    v.Text("GsmDevice", GsmDevice);
    v.Number("GsmDeviceSpeed", GsmDeviceSpeed, 0);
    v.Number("GsmDeviceFlowControl", GsmDeviceFlowControl, 0);
    v.Text("GsmInitString", GsmInitString);
    v.Text("HttpProviderUrl", HttpProviderUrl);
    v.Text("HttpProviderSuccessResponse", HttpProviderSuccessResponse);
    v.Text("HttpSender", HttpSender);
    v.Text("HttpAdvWebAccount", HttpAdvWebAccount);
    v.Text("HttpAdvWebEPassword", HttpAdvWebEPassword);
    v.Text("HttpAdvProxyServer", HttpAdvProxyServer);
    v.Text("HttpAdvProxyAccount", HttpAdvProxyAccount);
    v.Text("HttpAdvProxyEPassword", HttpAdvProxyEPassword);
    v.Number("SmsServerChannel", SmsServerChannel, 1);
}

int CTwSmsNotificationRequest::Write(const char* folderOrFile, int bNew) {
    return WriteKeys(*this, folderOrFile, bNew);
}

int CTwSmsNotificationRequest::Read(const char* file) {
    const int rc = ReadKeys(*this, file);
    // The cut has to follow ReadKeys, which puts the line breaks back: it counts the real message,
    // in which a break takes two characters, CR and LF. It runs whatever rc says.
    KeepFirstCharacters(Message, kTwSmsMaxMessageLength);
    return rc;
}

// ---- PG ------------------------------------------------------------------------------------

CTwPagerNotificationRequest::CTwPagerNotificationRequest()
    : CTwNotificationRequest("CTwPagerNotificationRequest", TW_REQ_PAGER) {
    Reset();
}

void CTwPagerNotificationRequest::Reset() {
    KeyResetter resetter;
    VisitKeys(resetter);
}

// LogFile comes before the message here, unlike in the other kinds that have both, so the message
// sits at index 9.
template <class Visitor>
void CTwPagerNotificationRequest::VisitKeys(Visitor& v) {
    v.Number("CreatorIsManager", CreatorIsManager, 0);
    v.Number("Enabled", Enabled, 0);
    v.Text("RecipientAddressList", RecipientAddressList);
    v.LogFile("LogFile", LogFile);
    v.Number("PagerProtocol", PagerProtocol, 0);
    v.Text("SnppServer", SnppServer);
    v.Number("SnppPort", SnppPort, 0);
    v.Text("SnppPassword", SnppPassword);
    v.Number("SnppTimeOut", SnppTimeOut, 0);
    v.Message("Message", Message);
    v.Text("DtmfDevice", DtmfDevice);
    v.Number("DtmfDeviceSpeed", DtmfDeviceSpeed, 0);
    v.Number("DtmfDeviceFlowControl", DtmfDeviceFlowControl, 0);
    v.Text("DtmfDeviceInitString", DtmfDeviceInitString);
    v.Number("DtmfDialPulse", DtmfDialPulse, 1);
    // The default -2 is below 1, so a request read without this key is never dialled again by
    // Redial.
    v.Number("DtmfRedialsLeft", DtmfRedialsLeft, -2);
}

int CTwPagerNotificationRequest::Write(const char* folderOrFile, int bNew) {
    return WriteKeys(*this, folderOrFile, bNew);
}

int CTwPagerNotificationRequest::Read(const char* file) { return ReadKeys(*this, file); }

// Queues this request once more with one redial less. Returns 1 when the new request is written
// and the old files have been dealt with, and 0 when no redial is left or the write failed; in
// both of those cases the object and the old files stay as they were.
int CTwPagerNotificationRequest::Redial() {
    if (DtmfRedialsLeft < 1) return 0;
    // The new request is queued before the old files go: a crash in between repeats the
    // page, never loses it.
    const CKvcString oldFiles[] = {GetRequestFile(), GetProcessingFile(), GetResponseFile()};
    const std::string request = oldFiles[0].str();
    // The new request goes to the folder of the old one: "queue/a" gives "queue". A name without a
    // slash gives an empty folder text.
    const size_t slash = request.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : request.substr(0, slash);
    // Lowered before the write so that the new file carries the smaller count. From 2 the file
    // says 1, the next redial writes 0, and the one after that stops at the first check; lowering
    // it later would repeat the page without end.
    --DtmfRedialsLeft;
    // Write's result, not a plain 1: a request that could not be queued again must get its
    // failure response from the caller instead of vanishing.
    if (Write(folder.c_str(), 1) == 0) {
        // Count and file names go back to the old request, so that the caller's failure response
        // belongs to the file that still exists.
        ++DtmfRedialsLeft;
        SetFileNames(request.c_str(), 0);
        return 0;
    }
    for (const CKvcString& path : oldFiles) {
        // Names that were never set are empty and skipped. The result of remove is not looked at,
        // so a file that is already gone does not turn the redial into a failure.
        if (!path.IsEmpty()) std::remove(path.c_str());
    }
    return 1;
}

// ---- MSN -----------------------------------------------------------------------------------

CTwMsnNotificationRequest::CTwMsnNotificationRequest()
    : CTwNotificationRequest("CTwMsnNotificationRequest", TW_REQ_MSN) {
    Reset();
}

void CTwMsnNotificationRequest::Reset() {
    KeyResetter resetter;
    VisitKeys(resetter);
}

template <class Visitor>
void CTwMsnNotificationRequest::VisitKeys(Visitor& v) {
    v.Number("CreatorIsManager", CreatorIsManager, 0);
    v.Number("Enabled", Enabled, 0);
    v.Text("RecipientAddressList", RecipientAddressList);
    v.Message("Message", Message);
    v.LogFile("LogFile", LogFile);
    v.Text("MsnServer", MsnServer);
    v.Number("MsnServerPort", MsnServerPort, 0);
    v.Text("MsnAccount", MsnAccount);
    v.Text("MsnPassword", MsnPassword);
    v.Text("MsnDisplayName", MsnDisplayName);
}

int CTwMsnNotificationRequest::Write(const char* folderOrFile, int bNew) {
    return WriteKeys(*this, folderOrFile, bNew);
}

int CTwMsnNotificationRequest::Read(const char* file) { return ReadKeys(*this, file); }

// ---- SNMP ----------------------------------------------------------------------------------

CTwSnmpNotificationRequest::CTwSnmpNotificationRequest()
    : CTwNotificationRequest("CTwSnmpNotificationRequest", TW_REQ_SNMP) {
    Reset();
}

void CTwSnmpNotificationRequest::Reset() {
    KeyResetter resetter;
    VisitKeys(resetter);
}

// This kind visits neither Message nor Entry, so Cut keeps the value a new TwRequestSectionText
// starts with.
template <class Visitor>
void CTwSnmpNotificationRequest::VisitKeys(Visitor& v) {
    v.Number("CreatorIsManager", CreatorIsManager, 0);
    v.Number("Enabled", Enabled, 0);
    v.Text("Agent", Agent);
    v.Text("Community", Community);
    v.Text("OID", OID);
    v.Text("OIDValue", OIDValue);
    // The defaults 8 and 2 for the type and the version apply to reading only; Reset leaves both
    // at 0.
    v.Number("OIDType", OIDType, 8);
    v.Number("ProtocolVersion", ProtocolVersion, 2);
    v.Number("GenericTrap", GenericTrap, 0);
    v.LogFile("LogFile", LogFile);
}

int CTwSnmpNotificationRequest::Write(const char* folderOrFile, int bNew) {
    return WriteKeys(*this, folderOrFile, bNew);
}

int CTwSnmpNotificationRequest::Read(const char* file) { return ReadKeys(*this, file); }

// ---- RUN -----------------------------------------------------------------------------------

CTwRunProgramNotificationRequest::CTwRunProgramNotificationRequest()
    : CTwNotificationRequest("CTwRunProgramNotificationRequest", TW_REQ_RUN) {}

// CreatorIsManager is not in this list, so it is neither written nor taken from a file that
// happens to contain it.
template <class Visitor>
void CTwRunProgramNotificationRequest::VisitKeys(Visitor& v) {
    v.Text("Program", Program);
    v.Number("IsVbs", IsVbs, 0);
}

int CTwRunProgramNotificationRequest::Write(const char* folderOrFile, int bNew) {
    return WriteKeys(*this, folderOrFile, bNew);
}

int CTwRunProgramNotificationRequest::Read(const char* file) {
    const int rc = ReadKeys(*this, file);
    // VisitKeys does not touch this member, so without this line an object used for several reads
    // would keep an earlier value.
    CreatorIsManager = 0;
    return rc;
}

// ---- RSTRT ---------------------------------------------------------------------------------

CTwRestartServiceNotificationRequest::CTwRestartServiceNotificationRequest()
    : CTwNotificationRequest("CTwRestartServiceNotificationRequest", TW_REQ_RESTART) {}

template <class Visitor>
void CTwRestartServiceNotificationRequest::VisitKeys(Visitor& v) {
    v.Number("CreatorIsManager", CreatorIsManager, 0);
    v.Text("Computer", Computer);
    // Written through Text, so a list spread over lines is joined by blanks: "A\r\nB" is stored as
    // "A B".
    v.Text("ServiceList", ServiceList);
    v.Text("Account", Account);
    v.Text("Password", Password);
}

int CTwRestartServiceNotificationRequest::Write(const char* folderOrFile, int bNew) {
    return WriteKeys(*this, folderOrFile, bNew);
}

int CTwRestartServiceNotificationRequest::Read(const char* file) { return ReadKeys(*this, file); }

// ---- RBT -----------------------------------------------------------------------------------

CTwRestartComputerNotificationRequest::CTwRestartComputerNotificationRequest()
    : CTwNotificationRequest("CTwRestartComputerNotificationRequest", TW_REQ_REBOOT) {}

template <class Visitor>
void CTwRestartComputerNotificationRequest::VisitKeys(Visitor& v) {
    v.Number("CreatorIsManager", CreatorIsManager, 0);
    v.Text("Computer", Computer);
    v.Text("Account", Account);
    v.Text("Password", Password);
}

int CTwRestartComputerNotificationRequest::Write(const char* folderOrFile, int bNew) {
    return WriteKeys(*this, folderOrFile, bNew);
}

int CTwRestartComputerNotificationRequest::Read(const char* file) { return ReadKeys(*this, file); }

// ---- LOGA, LOGS, REP, GRPH -----------------------------------------------------------------

CTwLogANotificationRequest::CTwLogANotificationRequest()
    : CTwLogANotificationRequest("CTwLogANotificationRequest", TW_REQ_LOGA) {}

// For the derived kinds, which hand in their own class name and type. They add no VisitKeys, Write
// or Read and so share the two keys below.
CTwLogANotificationRequest::CTwLogANotificationRequest(const char* className, TwRequestType type)
    : CTwNotificationRequest(className, type) {}

template <class Visitor>
void CTwLogANotificationRequest::VisitKeys(Visitor& v) {
    v.Number("CreatorIsManager", CreatorIsManager, 0);
    // Entry instead of Message: line breaks become blanks, not bars, since a bar inside the entry
    // would count as a field separator.
    v.Entry("Entry", Entry);
}

int CTwLogANotificationRequest::Write(const char* folderOrFile, int bNew) {
    return WriteKeys(*this, folderOrFile, bNew);
}

int CTwLogANotificationRequest::Read(const char* file) { return ReadKeys(*this, file); }

// Builds one line of ten fields and writes it: time, time text, check id, name, type, type name,
// state, state text, value, explanation. Every text passes through EntryField, so the number of
// separators does not depend on what the texts contain.
int CTwLogANotificationRequest::FormatEntry(const char* folder, int64_t time, const char* timeText,
                                            int32_t checkId, const char* checkName,
                                            int32_t checkType, int32_t state, const char* valueText,
                                            const char* explanation, int bNew) {
    CKvcString name = EntryField(checkName);
    name.Truncate(kTwEntryTextMaxLength, "...");
    CKvcString typeName;
    TwGetCheckTypeName(checkType, typeName);
    CKvcString stateText;
    TwGetStateText(state, 0, stateText);
    CKvcString reason = EntryField(explanation);
    // Only the first line of the explanation is kept. The value text is not shortened; line breaks
    // in it become blanks when KeyWriter stores the entry.
    reason.KeepFirstLine(kTwEntryTextMaxLength, "...");
    // The cast matches %lld on platforms where int64_t is a plain long. The temporaries made by
    // EntryField live until the end of this statement, so their c_str() pointers hold for the call
    // but must not be kept in variables before it.
    Entry.FormatAny("%lld|%s|%d|%s|%d|%s|%d|%s|%s|%s", static_cast<long long>(time),
                    EntryField(timeText).c_str(), checkId, name.c_str(), checkType,
                    EntryField(typeName).c_str(), state, EntryField(stateText).c_str(),
                    EntryField(valueText).c_str(), reason.c_str());
    return Write(folder, bNew);
}

// Fills the same ten positions as FormatEntry, with 0 and SYSTEM for the check and an empty value.
// Time 100, "10:00" and "Started" give "100|10:00|0|SYSTEM|0|SYSTEM|0|SYSTEM||Started".
int CTwLogANotificationRequest::FormatSystemEntry(const char* folder, int64_t time,
                                                  const char* timeText, const char* message,
                                                  int bNew) {
    CKvcString text = EntryField(message);
    // The message is cut at the same limit as an explanation, but without dots to mark the cut.
    text.KeepFirstLine(kTwEntryTextMaxLength, "");
    Entry.FormatAny("%lld|%s|0|SYSTEM|0|SYSTEM|0|SYSTEM||%s", static_cast<long long>(time),
                    EntryField(timeText).c_str(), text.c_str());
    return Write(folder, bNew);
}

CTwLogSNotificationRequest::CTwLogSNotificationRequest()
    : CTwLogANotificationRequest("CTwLogSNotificationRequest", TW_REQ_LOGS) {}

CTwStatsReportNotificationRequest::CTwStatsReportNotificationRequest()
    : CTwStatsReportNotificationRequest("CTwStatsReportNotificationRequest", TW_REQ_REPORT) {}

CTwStatsReportNotificationRequest::CTwStatsReportNotificationRequest(const char* className,
                                                                     TwRequestType type)
    : CTwLogANotificationRequest(className, type) {}

// Writes eight fields, without the type name and state text of FormatEntry, so the positions
// differ: the state is sixth here and seventh there. Time 100, "10:00", id 7, "Ping", type 3,
// state 1, value "12" and no explanation give "100|10:00|7|Ping|3|1|12|".
int CTwStatsReportNotificationRequest::FormatStatsEntry(const char* folder, int64_t time,
                                                        const char* timeText, int32_t checkId,
                                                        const char* checkName, int32_t checkType,
                                                        int32_t state, const char* valueText,
                                                        const char* explanation, int bNew) {
    CKvcString name = EntryField(checkName);
    name.Truncate(kTwEntryTextMaxLength, "...");
    CKvcString reason = EntryField(explanation);
    reason.KeepFirstLine(kTwEntryTextMaxLength, "...");
    Entry.FormatAny("%lld|%s|%d|%s|%d|%d|%s|%s", static_cast<long long>(time),
                    EntryField(timeText).c_str(), checkId, name.c_str(), checkType, state,
                    EntryField(valueText).c_str(), reason.c_str());
    return Write(folder, bNew);
}

// Takes over the eight-field entry and the two keys unchanged; only the class name and the request
// type differ.
CTwStatsGraphNotificationRequest::CTwStatsGraphNotificationRequest()
    : CTwStatsReportNotificationRequest("CTwStatsGraphNotificationRequest", TW_REQ_GRAPH) {}
