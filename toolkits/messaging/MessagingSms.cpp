/*
 * Forwards calls for text messages, pages and the GSM, SMPP, HTTP and SNPP services to toolkit
 * objects that may be absent. A default constructor asks the current factory for its object; the
 * other constructors receive one from the caller. A message wrapper is filled first and then given
 * to a Send, which passes the object inside it on by reference. Setters do nothing without an
 * object, so a missing one shows up only in calls that return a result. Most of those go through
 * Act, and the text getters through Read.
 */
#include "toolkits/messaging/MessagingSms.h"

#include <string>
#include <utility>

#include "toolkits/messaging/MessagingToolkitFactory.h"
#include "toolkits/messaging/MessagingWrapping.h"

using qv_wrapping::Act;
using qv_wrapping::Read;
using qv_wrapping::Text;

// ---- CSmsMessage ------------------------------------------------------------------------------

CSmsMessage::CSmsMessage() : m_object(CurrentMessagingToolkitFactory().CreateQuorvelSmsMessage()) {}

// The pointer is taken by value and moved on, so the caller no longer holds the object afterwards.
CSmsMessage::CSmsMessage(std::unique_ptr<QuorvelSmsMessage> object) : m_object(std::move(object)) {}

// A plain pointer is borrowed, as in the mail wrappers, so the object has to outlive this wrapper.
CSmsMessage::CSmsMessage(QuorvelSmsMessage* object) : m_object(object) {}

CSmsMessage::~CSmsMessage() = default;

// The lambda returns nothing; the result comes from Act, which is given the pointer even when it
// is null.
int32_t CSmsMessage::Clear() {
    return Act(m_object.get(), [](QvSmsMessageObject& m) { m.Clear(); });
}

// Without an object the number is dropped and the caller gets no sign of it; the later Send
// reports the missing object.
void CSmsMessage::SetRecipient(const char* number) {
    if (auto* m = m_object.get()) m->SetRecipient(Text(number));
}

void CSmsMessage::SetSender(const char* sender) {
    if (auto* m = m_object.get()) m->SetSender(Text(sender));
}

void CSmsMessage::SetData(const char* text) {
    if (auto* m = m_object.get()) m->SetData(Text(text));
}

// The mode is passed on unchecked, so its meaning and range are up to the object.
void CSmsMessage::SetSendMode(int32_t mode) {
    if (auto* m = m_object.get()) m->SetSendMode(mode);
}

// ---- CPagerMessage ----------------------------------------------------------------------------

CPagerMessage::CPagerMessage()
    : m_object(CurrentMessagingToolkitFactory().CreateQuorvelPagerMessage()) {}

CPagerMessage::CPagerMessage(std::unique_ptr<QuorvelPagerMessage> object)
    : m_object(std::move(object)) {}

CPagerMessage::CPagerMessage(QuorvelPagerMessage* object) : m_object(object) {}

CPagerMessage::~CPagerMessage() = default;

// Written out instead of using Act: with an object the answer is 0 whatever happened before, and
// without one it is kQvNoObject.
int32_t CPagerMessage::Clear() {
    QvPagerMessageObject* m = m_object.get();
    if (m == nullptr) return kQvNoObject;
    m->Clear();
    return 0;
}

void CPagerMessage::SetRecipient(const char* pagerId) {
    if (auto* m = m_object.get()) m->SetRecipient(Text(pagerId));
}

void CPagerMessage::SetData(const char* text) {
    if (auto* m = m_object.get()) m->SetData(Text(text));
}

// ---- CGsm -------------------------------------------------------------------------------------

CGsm::CGsm() : m_object(CurrentMessagingToolkitFactory().CreateQuorvelGsm()) {}

CGsm::CGsm(std::unique_ptr<QuorvelGsm> object) : m_object(std::move(object)) {}

CGsm::CGsm(QuorvelGsm* object) : m_object(object) {}

CGsm::~CGsm() = default;

int32_t CGsm::Clear() {
    return Act(m_object.get(), [](QvGsmObject& g) { g.Clear(); });
}

// The path goes on as a C string and not through Text, so null has to be replaced here.
void CGsm::SetLogFile(const char* path) {
    if (auto* g = m_object.get()) g->SetLogFile(path != nullptr ? path : "");
}

void CGsm::SetFlowControl(int32_t mode) {
    if (auto* g = m_object.get()) g->SetFlowControl(mode);
}

void CGsm::SetInitString(const char* command) {
    if (auto* g = m_object.get()) g->SetInitString(Text(command));
}

// Sets a flag only; the code itself reaches the object as the pin argument of Open.
void CGsm::SetHasPinCode(bool has) {
    if (auto* g = m_object.get()) g->SetHasPinCode(has);
}

void CGsm::SetPinRefused(bool refused) {
    if (auto* g = m_object.get()) g->SetPinRefused(refused);
}

// Device and pin go through Text, while the speed is passed on as given. Settings such as the init
// string have calls of their own and are not arguments here.
int32_t CGsm::Open(const char* device, const char* pin, int32_t speed) {
    return Act(m_object.get(), [&](QvGsmObject& g) { g.Open(Text(device), Text(pin), speed); });
}

// Two objects are needed. The message's is checked here, before it is dereferenced in the lambda,
// and the modem's pointer is left to Act. A message without an object therefore returns before the
// modem is touched. The message stays with the caller and can be used again.
int32_t CGsm::Send(CSmsMessage& message, int32_t flags, int32_t timeoutMs) {
    QvSmsMessageObject* sms = message.Object();
    if (sms == nullptr) return kQvNoObject;
    return Act(m_object.get(), [&](QvGsmObject& g) { g.Send(*sms, flags, timeoutMs); });
}

int32_t CGsm::Close() {
    return Act(m_object.get(), [](QvGsmObject& g) { g.Close(); });
}

// Takes any code, not just the last result. The method is const, yet the lambda gets a non-const
// object: the wrapper's constness does not extend to what it holds.
CQvString& CGsm::GetErrorDescription(int32_t code, CQvString& out) const {
    return Read(m_object.get(), out,
                [code](QvGsmObject& g) { return g.GetErrorDescription(code); });
}

// ---- CSmpp ------------------------------------------------------------------------------------

CSmpp::CSmpp() : m_object(CurrentMessagingToolkitFactory().CreateQuorvelSmpp()) {}

CSmpp::CSmpp(std::unique_ptr<QuorvelSmpp> object) : m_object(std::move(object)) {}

CSmpp::CSmpp(QuorvelSmpp* object) : m_object(object) {}

CSmpp::~CSmpp() = default;

void CSmpp::SetLogFile(const char* path) {
    if (auto* s = m_object.get()) s->SetLogFile(path != nullptr ? path : "");
}

// Opens the connection only; the account is given in Bind. SMPP binds a session over an open
// connection, so this call comes first.
int32_t CSmpp::Connect(const char* host, int32_t port, int32_t timeoutMs) {
    return Act(m_object.get(), [&](QvSmppObject& s) { s.Connect(Text(host), port, timeoutMs); });
}

// Has its own time-out, separate from the one given to Connect. The four strings go through Text
// and the numbers are passed on unchecked, in the order the object expects.
int32_t CSmpp::Bind(int32_t mode, const char* account, const char* password, const char* systemType,
                    int32_t interfaceVersion, int32_t ton, int32_t npi, const char* addressRange,
                    int32_t timeoutMs) {
    return Act(m_object.get(), [&](QvSmppObject& s) {
        s.Bind(mode, Text(account), Text(password), Text(systemType), interfaceVersion, ton, npi,
               Text(addressRange), timeoutMs);
    });
}

int32_t CSmpp::Disconnect() {
    return Act(m_object.get(), [](QvSmppObject& s) { s.Disconnect(); });
}

// The object writes its version into a string of another type, so the lambda turns that out
// parameter into a return value, the form in which the other getters hand their text to Read.
CQvString& CSmpp::GetVersion(CQvString& out) const {
    return Read(m_object.get(), out, [](QvSmppObject& s) {
        CKvcString version;
        s.GetVersion(version);
        return version.str();
    });
}

// ---- CHttp ------------------------------------------------------------------------------------

CHttp::CHttp() : m_object(CurrentMessagingToolkitFactory().CreateQuorvelHttp()) {}

CHttp::CHttp(std::unique_ptr<QuorvelHttp> object) : m_object(std::move(object)) {}

CHttp::CHttp(QuorvelHttp* object) : m_object(object) {}

CHttp::~CHttp() = default;

int32_t CHttp::Clear() {
    return Act(m_object.get(), [](QvHttpObject& h) { h.Clear(); });
}

void CHttp::SetLogFile(const char* path) {
    if (auto* h = m_object.get()) h->SetLogFile(path != nullptr ? path : "");
}

// The template is passed on as it stands; nothing is filled in here.
void CHttp::SetProviderUrl(const char* urlTemplate) {
    if (auto* h = m_object.get()) h->SetProviderUrl(Text(urlTemplate));
}

void CHttp::SetWebAccount(const char* account) {
    if (auto* h = m_object.get()) h->SetWebAccount(Text(account));
}

void CHttp::SetWebPassword(const char* password) {
    if (auto* h = m_object.get()) h->SetWebPassword(Text(password));
}

// Server, account and password of the proxy are three independent settings; setting one leaves the
// others as they were.
void CHttp::SetProxyServer(const char* server) {
    if (auto* h = m_object.get()) h->SetProxyServer(Text(server));
}

void CHttp::SetProxyAccount(const char* account) {
    if (auto* h = m_object.get()) h->SetProxyAccount(Text(account));
}

void CHttp::SetProxyPassword(const char* password) {
    if (auto* h = m_object.get()) h->SetProxyPassword(Text(password));
}

// The answer is emptied first, so an early return cannot leave the text of an earlier send in it.
int32_t CHttp::Send(CSmsMessage& message, int32_t flags, CQvString& answer) {
    answer.Set("");
    QvSmsMessageObject* sms = message.Object();
    if (sms == nullptr) return kQvNoObject;
    std::string text;
    // The result is kept while the answer is copied. The text is handed over whatever the result,
    // so a caller can read what came back with a failed send; if the object wrote nothing, the
    // answer is empty.
    const int32_t result = Act(m_object.get(), [&](QvHttpObject& h) { h.Send(*sms, flags, text); });
    answer.Set(std::string_view(text));
    return result;
}

// Reads the response code directly, separate from the result that Send returned. Callers must tell
// kQvNoObject apart from a real response code.
int32_t CHttp::GetLastResponseCode() const {
    const QvHttpObject* h = m_object.get();
    return h != nullptr ? h->GetLastResponseCode() : kQvNoObject;
}

CQvString& CHttp::GetErrorDescription(int32_t code, CQvString& out) const {
    return Read(m_object.get(), out,
                [code](QvHttpObject& h) { return h.GetErrorDescription(code); });
}

// ---- CSnpp ------------------------------------------------------------------------------------

CSnpp::CSnpp() : m_object(CurrentMessagingToolkitFactory().CreateQuorvelSnpp()) {}

CSnpp::CSnpp(std::unique_ptr<QuorvelSnpp> object) : m_object(std::move(object)) {}

CSnpp::CSnpp(QuorvelSnpp* object) : m_object(object) {}

CSnpp::~CSnpp() = default;

int32_t CSnpp::Clear() {
    return Act(m_object.get(), [](QvSnppObject& s) { s.Clear(); });
}

void CSnpp::SetLogFile(const char* path) {
    if (auto* s = m_object.get()) s->SetLogFile(path != nullptr ? path : "");
}

// Send takes only the page, so server, port, password and time-out must be set before it to count
// for that page.
void CSnpp::SetServer(const char* host) {
    if (auto* s = m_object.get()) s->SetServer(Text(host));
}

void CSnpp::SetPort(int32_t port) {
    if (auto* s = m_object.get()) s->SetPort(port);
}

void CSnpp::SetPassword(const char* password) {
    if (auto* s = m_object.get()) s->SetPassword(Text(password));
}

// The number is passed on unchanged, with no conversion of units.
void CSnpp::SetTimeout(int32_t timeout) {
    if (auto* s = m_object.get()) s->SetTimeout(timeout);
}

// Does not use Act, because the server's answer has to be fetched between sending and reading the
// last error. Both objects are checked first, the message's before the sender's; if either is
// missing, the result is kQvNoObject and the answer stays empty. After a failed page the answer is
// still filled from the server's response.
int32_t CSnpp::Send(CPagerMessage& message, CQvString& answer) {
    answer.Set("");
    QvPagerMessageObject* page = message.Object();
    if (page == nullptr) return kQvNoObject;
    QvSnppObject* s = m_object.get();
    if (s == nullptr) return kQvNoObject;
    // The page first, then the server's answer, then the result of the page.
    s->Send(*page);
    answer.Set(std::string_view(s->GetServerResponse()));
    return s->GetLastError();
}

// Like the GSM and HTTP versions, it describes the code it is given, so a result saved from an
// earlier Send can still be explained later.
CQvString& CSnpp::GetErrorDescription(int32_t code, CQvString& out) const {
    return Read(m_object.get(), out,
                [code](QvSnppObject& s) { return s.GetErrorDescription(code); });
}
