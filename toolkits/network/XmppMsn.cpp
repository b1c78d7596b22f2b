/*
 * Sends one text to a list of recipients in a single XMPP session and turns what happened into one
 * result code. The setters only store values; Send checks them, loads libstrophe, connects and
 * runs the event loop until the session is done or the time is up. Meanwhile the callbacks record
 * what they see in a Session on Send's stack: OnConnection queues the messages and a ping once
 * logged on, and the ping's answer triggers the disconnect that ends the loop. Since libstrophe
 * gives few reasons for a failure, ReadLog picks them out of its log lines and FailureCode ranks
 * them.
 */
#include "toolkits/network/XmppMsn.h"

#include <strophe.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/CGuard.h"
#include "platform/dl/LazyLibrary.h"
#include "toolkits/network/BrennixObjectBase.h"

namespace {

// The same id goes into the ping request and its handler; if they differed, the answer would not
// be recognised and Send would time out.
constexpr const char* kPingId = "tw-ping";
constexpr const char* kPingNamespace = "urn:xmpp:ping";
// After the ping's answer (or the time-out) the session may take this long to close.
constexpr uint32_t kCloseMs = 2000;
// Bounds one wait inside libstrophe, so the loops in Send look at their deadlines about every 50
// ms even on a silent connection.
constexpr unsigned long kRunStepMs = 50;

// libstrophe is loaded and initialised by the first send, not by every program that links the
// network objects.
struct StropheApi : tw::platform::dl::SymbolTable {
    static constexpr const char* kSoname = "libstrophe.so.0";
    tw::platform::dl::Entry<decltype(&xmpp_conn_new)> ConnNew{this, "xmpp_conn_new"};
    tw::platform::dl::Entry<decltype(&xmpp_conn_release)> ConnRelease{this, "xmpp_conn_release"};
    tw::platform::dl::Entry<decltype(&xmpp_conn_set_cafile)> ConnSetCafile{this,
                                                                           "xmpp_conn_set_cafile"};
    tw::platform::dl::Entry<decltype(&xmpp_conn_set_certfail_handler)> ConnSetCertfailHandler{
        this, "xmpp_conn_set_certfail_handler"};
    tw::platform::dl::Entry<decltype(&xmpp_conn_set_flags)> ConnSetFlags{this,
                                                                         "xmpp_conn_set_flags"};
    tw::platform::dl::Entry<decltype(&xmpp_conn_set_jid)> ConnSetJid{this, "xmpp_conn_set_jid"};
    tw::platform::dl::Entry<decltype(&xmpp_conn_set_pass)> ConnSetPass{this, "xmpp_conn_set_pass"};
    tw::platform::dl::Entry<decltype(&xmpp_connect_client)> ConnectClient{this,
                                                                          "xmpp_connect_client"};
    tw::platform::dl::Entry<decltype(&xmpp_ctx_free)> CtxFree{this, "xmpp_ctx_free"};
    tw::platform::dl::Entry<decltype(&xmpp_ctx_new)> CtxNew{this, "xmpp_ctx_new"};
    tw::platform::dl::Entry<decltype(&xmpp_disconnect)> Disconnect{this, "xmpp_disconnect"};
    tw::platform::dl::Entry<decltype(&xmpp_handler_add)> HandlerAdd{this, "xmpp_handler_add"};
    tw::platform::dl::Entry<decltype(&xmpp_id_handler_add)> IdHandlerAdd{this,
                                                                         "xmpp_id_handler_add"};
    tw::platform::dl::Entry<decltype(&xmpp_initialize)> Initialize{this, "xmpp_initialize"};
    tw::platform::dl::Entry<decltype(&xmpp_iq_new)> IqNew{this, "xmpp_iq_new"};
    tw::platform::dl::Entry<decltype(&xmpp_message_new)> MessageNew{this, "xmpp_message_new"};
    tw::platform::dl::Entry<decltype(&xmpp_message_set_body)> MessageSetBody{
        this, "xmpp_message_set_body"};
    tw::platform::dl::Entry<decltype(&xmpp_run_once)> RunOnce{this, "xmpp_run_once"};
    tw::platform::dl::Entry<decltype(&xmpp_send)> Send{this, "xmpp_send"};
    tw::platform::dl::Entry<decltype(&xmpp_stanza_add_child)> StanzaAddChild{
        this, "xmpp_stanza_add_child"};
    tw::platform::dl::Entry<decltype(&xmpp_stanza_get_child_by_name)> StanzaGetChildByName{
        this, "xmpp_stanza_get_child_by_name"};
    tw::platform::dl::Entry<decltype(&xmpp_stanza_new)> StanzaNew{this, "xmpp_stanza_new"};
    tw::platform::dl::Entry<decltype(&xmpp_stanza_release)> StanzaRelease{this,
                                                                          "xmpp_stanza_release"};
    tw::platform::dl::Entry<decltype(&xmpp_stanza_set_name)> StanzaSetName{this,
                                                                           "xmpp_stanza_set_name"};
    tw::platform::dl::Entry<decltype(&xmpp_stanza_set_ns)> StanzaSetNs{this, "xmpp_stanza_set_ns"};
    tw::platform::dl::Entry<decltype(&xmpp_stanza_set_to)> StanzaSetTo{this, "xmpp_stanza_set_to"};

    // xmpp_initialize returns nothing, so there is no failure to report here.
    bool SetUp(std::string&) const {
        Initialize();
        return true;
    }
};

// The loaded library, for the handlers of a session that Send opened with it.
const StropheApi& Xmpp() { return *tw::platform::dl::ProcessLibrary<StropheApi>().Get(); }

// What one session saw; the handlers of libstrophe fill it.
struct Session {
    xmpp_ctx_t* ctx = nullptr;
    // This pointer and the ones to the message and the log function borrow from the running Send
    // and its object; they must not be used after Send returns.
    const std::vector<std::string>* recipients = nullptr;
    const std::string* message = nullptr;
    std::string domain;
    std::string password;
    const std::function<void(const char*, const char*)>* log = nullptr;
    // Set by a connection event other than a successful connect; it ends both loops in Send.
    bool done = false;
    // Tells an orderly end from a lost session: with it set, the result is messageError, otherwise
    // FailureCode decides.
    bool pingAnswered = false;
    bool certificateFailed = false;
    bool streamError = false;
    // libstrophe reports every failure as a plain disconnect: its log lines tell why.
    bool connectFailed = false;
    bool tlsUnsupported = false;
    bool authFailed = false;
    bool noMechanism = false;
    // The code of the first message error, 0 while there is none.
    int32_t messageError = 0;
    bool sendThrew = false;  // the messages could not be made: the session was ended
};

// The session of the Send running on this thread, for the certificate handler, which libstrophe
// calls without user data.
thread_local Session* t_session = nullptr;

// Recognises causes by fragments of libstrophe's own English log texts, so a library that words
// them differently would leave the flags unset and FailureCode would fall back to a more general
// code. Flags are only ever set here, so a later line cannot undo an earlier cause.
void ReadLog(Session* session, const char* area, const char* msg) {
    const std::string line(msg != nullptr ? msg : "");
    if (line.find("connection failed") != std::string::npos) session->connectFailed = true;
    if (line.find("TLS is not supported") != std::string::npos) session->tlsUnsupported = true;
    if (line.find("auth failed") != std::string::npos) session->authFailed = true;
    if (line.find("Cannot authenticate with known methods") != std::string::npos) {
        session->noMechanism = true;
    }
    // Both tests are needed: the pointer may be null, and calling an empty std::function throws.
    if (session->log != nullptr && *session->log) {
        (*session->log)(area != nullptr ? area : "",
                        XmppMaskLogLine(line, session->password).c_str());
    }
}

// A line that cannot be read or logged is dropped: libstrophe goes on as before.
void OnLog(void* userdata, xmpp_log_level_t, const char* area, const char* msg) {
    // An exception must not travel through the C frames of libstrophe that called this function,
    // so the guard stops it here.
    tw::platform::CGuard([&] { ReadLog(static_cast<Session*>(userdata), area, msg); },
                         [](const char*) {});
}

// Returning 0 tells libstrophe to reject the certificate and end the connection; the flag lets
// FailureCode report TLS as the cause.
int OnCertificateFailure(const xmpp_tlscert_t*, const char* const) {
    if (t_session != nullptr) t_session->certificateFailed = true;
    return 0;
}

int OnMessageError(xmpp_conn_t*, xmpp_stanza_t* stanza, void* userdata) {
    auto* session = static_cast<Session*>(userdata);
    // Only the first error counts. Returning 1 keeps the handler registered, so further errors
    // still arrive here and are ignored.
    if (session->messageError != 0) return 1;
    int32_t code = kXmppErrSend;
    if (xmpp_stanza_t* error = Xmpp().StanzaGetChildByName(stanza, "error")) {
        // These two conditions blame the address and give 22860; another condition, or a stanza
        // with no error child, gives 22862.
        if (Xmpp().StanzaGetChildByName(error, "service-unavailable") != nullptr ||
            Xmpp().StanzaGetChildByName(error, "item-not-found") != nullptr) {
            code = kXmppErrRecipient;
        }
    }
    session->messageError = code;
    return 1;
}

// The flag is set before the disconnect, so that Send finds it when the disconnect event sets
// done. Returning 0 removes the handler, as one answer is enough.
int OnPingAnswer(xmpp_conn_t* conn, xmpp_stanza_t*, void* userdata) {
    static_cast<Session*>(userdata)->pingAnswered = true;
    Xmpp().Disconnect(conn);
    return 0;
}

// Runs inside the connect event and only queues stanzas; they go out as Send's loop continues. The
// error handler is registered first so that no refusal can arrive without one.
void SendAll(xmpp_conn_t* conn, Session& session) {
    Xmpp().HandlerAdd(conn, OnMessageError, nullptr, "message", "error", &session);
    int n = 0;
    for (const std::string& to : *session.recipients) {
        // Numbers the messages from 1, so two recipients get tw-msg-1 and tw-msg-2 and each stanza
        // has its own id within the session.
        const std::string id = "tw-msg-" + std::to_string(++n);
        xmpp_stanza_t* message = Xmpp().MessageNew(session.ctx, "chat", to.c_str(), id.c_str());
        Xmpp().MessageSetBody(message, session.message->c_str());
        Xmpp().Send(conn, message);
        // Sending does not take over the stanza, so the reference made by MessageNew must be
        // dropped here or it would leak.
        Xmpp().StanzaRelease(message);
    }
    // The server answers the ping after the messages: their errors come before it.
    xmpp_stanza_t* iq = Xmpp().IqNew(session.ctx, "get", kPingId);
    // Addressed to the account's domain, so the server itself answers and no recipient has to be
    // online.
    Xmpp().StanzaSetTo(iq, session.domain.c_str());
    xmpp_stanza_t* ping = Xmpp().StanzaNew(session.ctx);
    Xmpp().StanzaSetName(ping, "ping");
    Xmpp().StanzaSetNs(ping, kPingNamespace);
    Xmpp().StanzaAddChild(iq, ping);
    // The iq holds its own reference to the child after StanzaAddChild, so releasing ours does not
    // destroy the ping.
    Xmpp().StanzaRelease(ping);
    // Registered before the ping is sent, so the answer cannot come without a handler.
    Xmpp().IdHandlerAdd(conn, OnPingAnswer, kPingId, &session);
    Xmpp().Send(conn, iq);
    Xmpp().StanzaRelease(iq);
}

void OnConnection(xmpp_conn_t* conn, xmpp_conn_event_t event, int, xmpp_stream_error_t* stream,
                  void* userdata) {
    auto* session = static_cast<Session*>(userdata);
    if (event == XMPP_CONN_CONNECT) {
        // The guard keeps an exception, such as a failed allocation, out of libstrophe. The
        // disconnect then brings the event that sets done, so Send need not wait for its time-out.
        tw::platform::CGuard([&] { SendAll(conn, *session); },
                             [&](const char*) {
                                 session->sendThrew = true;
                                 Xmpp().Disconnect(conn);
                             });
        return;
    }
    // Events other than connect end up here, whether the session was closed on purpose or lost; a
    // stream error is noted as a possible cause.
    if (stream != nullptr) session->streamError = true;
    session->done = true;
}

// The first match wins, so the order is the ranking of causes: with both certificateFailed and
// connectFailed set the result is 22866, not 22851. With no flag set, all that is known is that
// the session closed.
int32_t FailureCode(const Session& session) {
    if (session.sendThrew) return kXmppErrSend;
    if (session.certificateFailed) return kXmppErrTls;
    if (session.connectFailed) return kXmppErrConnect;
    if (session.tlsUnsupported) return kXmppErrTls;
    if (session.authFailed) return kXmppErrLogin;
    if (session.noMechanism) return kXmppErrMechanism;
    if (session.streamError) return kXmppErrRefused;
    return kXmppErrClosed;
}

// An account is local part "@" domain, each part not empty; out gets the domain.
bool AccountDomain(const std::string& account, std::string& domain) {
    const size_t at = account.find('@');
    // The part after the first "@" must hold at least one character, which keeps the substr below
    // from giving an empty domain.
    if (at == std::string::npos || at == 0 || at + 1 >= account.size()) return false;
    domain = account.substr(at + 1);
    // Cuts off a resource: "a@b/c" gives "b", while "a@/c" leaves nothing and is refused by the
    // last test.
    const size_t slash = domain.find('/');
    if (slash != std::string::npos) domain.resize(slash);
    return !domain.empty();
}

// The setters accept any value, with null taken as empty, and leave the checks to Send;
// AddRecipient alone refuses an empty one at once.
class XmppMsnObject final : public BrennixObjectBase<BrennixMsn> {
public:
    XmppMsnObject(std::string caFile, uint32_t timeoutMs)
        : BrennixObjectBase<BrennixMsn>("MSN"),
          m_caFile(std::move(caFile)),
          m_timeoutMs(timeoutMs) {}

    // Resets what the setters stored; the CA file and the time-out come from the constructor and
    // stay.
    void Clear() override {
        m_server.clear();
        m_port = 0;
        m_account.clear();
        m_password.clear();
        m_message.clear();
        m_recipients.clear();
        Result(0);
    }
    int32_t SetServer(const char* server) override {
        m_server = server != nullptr ? server : "";
        return Result(0);
    }
    int32_t SetPort(int32_t port) override {
        m_port = port;
        return Result(0);
    }
    int32_t SetAccount(const char* account) override {
        m_account = account != nullptr ? account : "";
        return Result(0);
    }
    int32_t SetPassword(const char* password) override {
        m_password = password != nullptr ? password : "";
        return Result(0);
    }
    int32_t SetMessage(const char* text) override {
        m_message = text != nullptr ? text : "";
        return Result(0);
    }
    int32_t AddRecipient(const char* address) override {
        std::string to = address != nullptr ? address : "";
        // The list is left unchanged, so recipients added before still receive the message.
        if (to.empty()) return Result(kXmppErrRecipient);
        m_recipients.push_back(std::move(to));
        return Result(0);
    }
    int32_t Send() override;

private:
    std::string m_caFile;
    uint32_t m_timeoutMs;
    std::string m_server;
    int32_t m_port = 0;
    std::string m_account;
    std::string m_password;
    std::string m_message;
    // Send does not empty this list, so a second Send goes to the same recipients again unless
    // Clear is called between.
    std::vector<std::string> m_recipients;
};

// Blocks for up to the time-out plus the closing time, about 32 s with the default of 30000 ms.
// Once the context and connection exist there is no early return, so every such path reaches the
// restore and release steps at the end.
int32_t XmppMsnObject::Send() {
    Session session;
    // The account and recipients are checked before the library is loaded, so bad input is
    // reported even where libstrophe is not installed.
    if (!AccountDomain(m_account, session.domain)) return Result(kXmppErrAccount);
    if (m_recipients.empty()) return Result(kXmppErrRecipient);
    // A port that cannot exist is replaced, not refused: 0, -1 and 70000 all become 5222.
    const int32_t port = m_port > 0 && m_port <= 65535 ? m_port : kXmppDefaultPort;
    Log("Send to %zu recipient(s) as [%s] through [%s]:%d", m_recipients.size(), m_account.c_str(),
        m_server.empty() ? session.domain.c_str() : m_server.c_str(), port);
    session.recipients = &m_recipients;
    session.message = &m_message;
    session.password = m_password;
    // Needs a name of its own because the session keeps only a pointer to it; it must live until
    // the context is freed, as libstrophe may log until then.
    const std::function<void(const char*, const char*)> log =
        [this](const char* area, const char* line) { Log("%s: %s", area, line); };
    session.log = &log;

    std::string unloaded;
    // This call makes the unchecked Xmpp() valid for the rest of Send and for the handlers.
    if (tw::platform::dl::ProcessLibrary<StropheApi>().Get(unloaded) == nullptr) {
        Log("%s", unloaded.c_str());
        return Result(kXmppErrConnect);
    }
    // The context keeps this pointer, and through it the session, so both must outlive CtxFree.
    const xmpp_log_t logger{&OnLog, &session};
    xmpp_ctx_t* ctx = Xmpp().CtxNew(nullptr, &logger);
    if (ctx == nullptr) return Result(kXmppErrConnect);
    session.ctx = ctx;
    xmpp_conn_t* conn = Xmpp().ConnNew(ctx);
    if (conn == nullptr) {
        // From here on a failure must free the context; the earlier returns have nothing to
        // release.
        Xmpp().CtxFree(ctx);
        return Result(kXmppErrConnect);
    }
    // Never in clear: the password goes only over TLS.
    Xmpp().ConnSetFlags(conn, port == kXmppDirectTlsPort ? XMPP_CONN_FLAG_LEGACY_SSL
                                                         : XMPP_CONN_FLAG_MANDATORY_TLS);
    Xmpp().ConnSetJid(conn, m_account.c_str());
    Xmpp().ConnSetPass(conn, m_password.c_str());
    if (!m_caFile.empty()) Xmpp().ConnSetCafile(conn, m_caFile.c_str());
    Xmpp().ConnSetCertfailHandler(conn, &OnCertificateFailure);

    // Saved and put back at the end, so that the thread is not left with a pointer into this
    // finished call.
    Session* const previous = t_session;
    t_session = &session;
    int32_t result = 0;
    // No SRV look-up: the server named, else the account's domain itself, on the port (a null
    // host would make libstrophe ask DNS for the domain's SRV records).
    const char* host = m_server.empty() ? session.domain.c_str() : m_server.c_str();
    if (Xmpp().ConnectClient(conn, host, static_cast<unsigned short>(port), &OnConnection,
                             &session) != XMPP_EOK) {
        // No event follows a failed start, so the loop is skipped. FailureCode is still asked,
        // because a certificate failure already recorded ranks higher.
        session.connectFailed = true;
        result = FailureCode(session);
    } else {
        // The steady clock keeps the time-out right when the system time is changed.
        const auto start = std::chrono::steady_clock::now();
        const auto elapsedMs = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                .count();
        };
        while (!session.done && elapsedMs() < m_timeoutMs) Xmpp().RunOnce(ctx, kRunStepMs);
        if (!session.done) {
            // The result is fixed before the closing phase, so a ping answer that arrives during
            // it no longer turns the time-out into a success.
            result = kXmppErrNoResponse;
            Xmpp().Disconnect(conn);
            // The closing time counts from here, not from the start: if the wait ended at 30020
            // ms, the second loop runs until about 32020 ms.
            const auto closing = elapsedMs();
            while (!session.done && elapsedMs() - closing < kCloseMs) {
                Xmpp().RunOnce(ctx, kRunStepMs);
            }
        } else if (session.pingAnswered) {
            // The ping was answered, so this is 0 unless a message error came in before the
            // session ended.
            result = session.messageError;
        } else {
            result = FailureCode(session);
        }
    }
    t_session = previous;
    // The connection belongs to the context, so it is released first.
    Xmpp().ConnRelease(conn);
    Xmpp().CtxFree(ctx);
    Log("Send result %d", result);
    return Result(result);
}

}  // namespace

// Works in two passes: the contents of the four SASL elements first, then the password wherever
// else it stands in the line. Tags and attributes stay readable unless they contain the password.
std::string XmppMaskLogLine(const std::string& line, const std::string& password) {
    std::string masked = line;
    for (const char* name : {"auth", "response", "challenge", "success"}) {
        const std::string open = std::string("<") + name;
        const std::string close = std::string("</") + name + ">";
        for (size_t at = masked.find(open); at != std::string::npos;
             at = masked.find(open, at + 1)) {
            const size_t after = at + open.size();
            // The name must end here, so a longer element name such as "<authentication" is passed
            // over.
            if (after >= masked.size() || (masked[after] != ' ' && masked[after] != '>')) continue;
            const size_t end = masked.find('>', after);
            // The opening tag is cut off, so no contents follow it and a later match of this name
            // is impossible without another ">".
            if (end == std::string::npos) break;
            // A self-closing element has no contents; going on would mask the text after it.
            if (masked[end - 1] == '/') continue;
            const size_t closing = masked.find(close, end);
            // A line without the closing tag is masked to its end, since the rest may all be
            // payload.
            const size_t payloadEnd = closing == std::string::npos ? masked.size() : closing;
            // For "<auth>abc</auth>" end is 5 and payloadEnd is 9, so the 3 characters from 6 on
            // are replaced, giving "<auth>****</auth>". An empty element is left as it is.
            if (payloadEnd > end + 1) masked.replace(end + 1, payloadEnd - end - 1, "****");
        }
    }
    if (!password.empty()) {
        // The search resumes 4 characters on, just past the inserted mask; otherwise a password
        // such as "*" would match its own mask for ever. An empty password would match everywhere,
        // hence the test before.
        for (size_t at = masked.find(password); at != std::string::npos;
             at = masked.find(password, at + 4)) {
            masked.replace(at, password.size(), "****");
        }
    }
    return masked;
}

std::unique_ptr<BrennixMsn> CreateXmppMsn(std::string caFile) {
    return CreateXmppMsn(std::move(caFile), kXmppSendTimeoutMs);
}

std::unique_ptr<BrennixMsn> CreateXmppMsn(std::string caFile, uint32_t sendTimeoutMs) {
    return std::make_unique<XmppMsnObject>(std::move(caFile), sendTimeoutMs);
}
