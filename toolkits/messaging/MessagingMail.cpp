/*
 * Wraps a mail message, an SMTP session and a POP3 session in classes that can also stand without
 * an underlying object. A default constructor asks the current messaging factory once for its
 * object; the other constructors take one that exists already. Operations that report go through
 * Act and return a code, where 0 is success, and text is read through Read into the caller's
 * string. Plain setters test the pointer themselves and do nothing when it is null. Messages go
 * out through CSmtp::Send and come in through CPop3::GetEmailHeader.
 */
#include "toolkits/messaging/MessagingMail.h"

#include <string>
#include <string_view>
#include <utility>

#include "toolkits/messaging/MessagingToolkitFactory.h"
#include "toolkits/messaging/MessagingWrapping.h"

using qv_wrapping::Act;
using qv_wrapping::Read;
using qv_wrapping::Text;

// ---- CEMailMessage ----------------------------------------------------------------------------

CEMailMessage::CEMailMessage()
    : m_object(CurrentMessagingToolkitFactory().CreateQuorvelEMailMessage()) {
    // Just this constructor clears, so a new message starts empty. The other two leave the
    // object's content alone, which GetEmailHeader relies on to keep the header it fetched.
    Clear();
}

// Takes over the object with its content; the caller's pointer is empty afterwards.
CEMailMessage::CEMailMessage(std::unique_ptr<QuorvelEMailMessage> object)
    : m_object(std::move(object)) {}

CEMailMessage::CEMailMessage(QuorvelEMailMessage* object) : m_object(object) {}

CEMailMessage::~CEMailMessage() = default;

int32_t CEMailMessage::Clear() {
    return Act(m_object.get(), [](QvEMailMessageObject& m) { m.Clear(); });
}

void CEMailMessage::SetFromAddress(const char* address) {
    // With no object the address is dropped without a sign to the caller, as in the other void
    // setters. The missing object shows up later, for instance as kQvNoObject from CSmtp::Send.
    if (auto* m = m_object.get()) m->SetFromAddress(Text(address));
}

void CEMailMessage::SetFromName(const char* name) {
    if (auto* m = m_object.get()) m->SetFromName(Text(name));
}

void CEMailMessage::SetSubject(const char* subject) {
    if (auto* m = m_object.get()) m->SetSubject(Text(subject));
}

void CEMailMessage::SetCharSet(int32_t codePage) {
    if (auto* m = m_object.get()) m->SetCharSet(codePage);
}

void CEMailMessage::SetBodyPlainText(const char* text) {
    if (auto* m = m_object.get()) m->SetBodyPlainText(Text(text));
}

void CEMailMessage::SetBodyHtml(const char* html) {
    if (auto* m = m_object.get()) m->SetBodyHtml(Text(html));
}

int32_t CEMailMessage::AddTo(const char* address, const char* name) {
    // Unlike the setters, this returns a code, so a caller can tell whether the recipient was
    // taken.
    return Act(m_object.get(),
               [&](QvEMailMessageObject& m) { m.AddTo(Text(address), Text(name)); });
}

int32_t CEMailMessage::AddCc(const char* address, const char* name) {
    return Act(m_object.get(),
               [&](QvEMailMessageObject& m) { m.AddCc(Text(address), Text(name)); });
}

int32_t CEMailMessage::AddBcc(const char* address, const char* name) {
    return Act(m_object.get(),
               [&](QvEMailMessageObject& m) { m.AddBcc(Text(address), Text(name)); });
}

int32_t CEMailMessage::AddAttachment(const char* path) {
    return Act(m_object.get(), [&](QvEMailMessageObject& m) { m.AddAttachment(Text(path)); });
}

CQvString& CEMailMessage::GetSubject(CQvString& out) const {
    return Read(m_object.get(), out, [](QvEMailMessageObject& m) { return m.GetSubject(); });
}

// ---- CSmtp ------------------------------------------------------------------------------------

CSmtp::CSmtp() : m_object(CurrentMessagingToolkitFactory().CreateQuorvelSmtp()) {}

CSmtp::CSmtp(std::unique_ptr<QuorvelSmtp> object) : m_object(std::move(object)) {}

CSmtp::CSmtp(QuorvelSmtp* object) : m_object(object) {}

CSmtp::~CSmtp() = default;

int32_t CSmtp::Clear() {
    return Act(m_object.get(), [](QvSmtpObject& s) { s.Clear(); });
}

void CSmtp::SetLogFile(const char* path) {
    // The object takes a null path as "no log file".
    if (auto* s = m_object.get()) s->SetLogFile(path != nullptr ? path : "");
}

void CSmtp::SetPort(int32_t port) {
    if (auto* s = m_object.get()) s->SetPort(port);
}

int32_t CSmtp::SetSecurePort(int32_t port) {
    // Reports a result where SetPort does not, so check it before going on to Connect.
    return Act(m_object.get(), [&](QvSmtpObject& s) { s.SetSecurePort(port); });
}

void CSmtp::SetAuthentication(int32_t mode) {
    if (auto* s = m_object.get()) s->SetAuthentication(mode);
}

void CSmtp::LimitSession(int32_t timeoutMs, std::function<bool()> stopRequested) {
    // The callback is moved into the session object; without an object it is simply discarded and
    // never called.
    if (auto* s = m_object.get()) s->LimitSession(timeoutMs, std::move(stopRequested));
}

int32_t CSmtp::Connect(const char* host, const char* account, const char* password) {
    return Act(m_object.get(),
               [&](QvSmtpObject& s) { s.Connect(Text(host), Text(account), Text(password)); });
}

int32_t CSmtp::Send(CEMailMessage& message) {
    QvEMailMessageObject* object = message.Object();
    // Tested before the message is dereferenced below. A message without an object therefore ends
    // here, before the SMTP object is touched, even if that one is missing too.
    if (object == nullptr) return kQvNoObject;
    return Act(m_object.get(), [&](QvSmtpObject& s) { s.Send(*object); });
}

int32_t CSmtp::Disconnect() {
    return Act(m_object.get(), [](QvSmtpObject& s) { s.Disconnect(); });
}

CQvString& CSmtp::GetLastSmtpResponse(CQvString& out) const {
    return Read(m_object.get(), out, [](QvSmtpObject& s) { return s.GetLastSmtpResponse(); });
}

CQvString& CSmtp::GetErrorDescription(int32_t code, CQvString& out) const {
    return Read(m_object.get(), out,
                [code](QvSmtpObject& s) { return s.GetErrorDescription(code); });
}

CQvString& CSmtp::GetVersion(CQvString& out) const {
    return Read(m_object.get(), out, [](QvSmtpObject& s) {
        // The object fills an argument here instead of returning text, so a local collects the
        // version and the lambda hands its text on to Read.
        CKvcString version;
        s.GetVersion(version);
        return version.str();
    });
}

// ---- CPop3 ------------------------------------------------------------------------------------

CPop3::CPop3() : m_object(CurrentMessagingToolkitFactory().CreateQuorvelPop3()) {}

CPop3::CPop3(std::unique_ptr<QuorvelPop3> object) : m_object(std::move(object)) {}

CPop3::CPop3(QuorvelPop3* object) : m_object(object) {}

CPop3::~CPop3() = default;

int32_t CPop3::Clear() {
    return Act(m_object.get(), [](QvPop3Object& p) { p.Clear(); });
}

void CPop3::SetLogFile(const char* path) {
    if (auto* p = m_object.get()) p->SetLogFile(path != nullptr ? path : "");
}

void CPop3::SetPort(int32_t port) {
    if (auto* p = m_object.get()) p->SetPort(port);
}

int32_t CPop3::SetSecurePort(int32_t port) {
    // As with CSmtp, the secure port is the one that can report failure, while SetPort stays
    // silent.
    return Act(m_object.get(), [&](QvPop3Object& p) { p.SetSecurePort(port); });
}

void CPop3::SetAuthentication(int32_t mode) {
    if (auto* p = m_object.get()) p->SetAuthentication(mode);
}

void CPop3::LimitSession(int32_t timeoutMs, std::function<bool()> stopRequested) {
    if (auto* p = m_object.get()) p->LimitSession(timeoutMs, std::move(stopRequested));
}

int32_t CPop3::Connect(const char* host, const char* account, const char* password) {
    return Act(m_object.get(),
               [&](QvPop3Object& p) { p.Connect(Text(host), Text(account), Text(password)); });
}

int32_t CPop3::CountMessages(int32_t& count) {
    // Cleared first, so the caller does not see a stale number if the call fails before it writes
    // one, or if there is no object.
    count = 0;
    return Act(m_object.get(), [&](QvPop3Object& p) { p.CountMessages(count); });
}

int32_t CPop3::GetEmailHeader(int32_t index, std::unique_ptr<CEMailMessage>& out) {
    // Drops any message the caller still held before anything can fail, so out is null on every
    // path that returns an error.
    out.reset();
    std::unique_ptr<QvEMailMessageObject> header;
    const int32_t result =
        Act(m_object.get(), [&](QvPop3Object& p) { p.GetEmailHeader(index, header); });
    // The code passes through unchanged. A result of 0 with no header becomes kQvNoObject below,
    // and just 0 with a header fills out and returns 0.
    if (result != 0) return result;
    // Success without a message object is no success.
    if (!header) return kQvNoObject;
    // release gives up the header's ownership as the new pointer takes it, so there is one owner
    // throughout. The constructor chosen does not call Clear, which would wipe the fetched header.
    out = std::make_unique<CEMailMessage>(std::unique_ptr<QuorvelEMailMessage>(header.release()));
    return 0;
}

int32_t CPop3::DeleteMessage(int32_t index) {
    // The index goes to the object as given; no range check happens here, so the returned code is
    // what tells of a refusal.
    return Act(m_object.get(), [index](QvPop3Object& p) { p.DeleteMessage(index); });
}

int32_t CPop3::Disconnect() {
    return Act(m_object.get(), [](QvPop3Object& p) { p.Disconnect(); });
}

CQvString& CPop3::GetErrorDescription(int32_t code, CQvString& out) const {
    // Needs just the code from an earlier call, and leaves the choice of wording to the POP3
    // object.
    return Read(m_object.get(), out,
                [code](QvPop3Object& p) { return p.GetErrorDescription(code); });
}
