// Fake messaging toolkit objects for tests: each records its calls ("Connect(host|account|pw)")
// in a journal shared with its factory and answers every action with the next scripted result
// (0 when none is left), which GetLastError then gives. A message's Compose and a POP3 header
// are scripted too. The factory creates every messaging object and must outlive them; all of it
// is used on one thread.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkits/ToolkitFactory.h"
#include "toolkits/messaging/MessagingToolkit.h"

namespace qvfake {

// Replaces the messaging toolkit with objects that write down what they are asked and answer from
// a script. The factory owns one journal and each fake holds a reference to it, so calls on
// different objects form one sequence. Plain setters go through Note, which only logs; methods
// that return a result go mostly through Act, which logs and then takes the next scripted number.
// A test fills the results first, runs the code under test, and then reads the calls and the
// releases.
struct Journal {
    // Each entry starts with the object's name, as in "Smtp.Connect(host|account|pw)".
    std::vector<std::string> calls;
    // One queue serves all objects, so the script must follow the order of actions across them,
    // including Clear where it returns a result.
    std::deque<int32_t> results;  // the next action results, in order
    // Names of destroyed objects, in the order they went.
    std::vector<std::string> released;

    // Whether a call begins with prefix.
    bool Called(std::string_view prefix) const {
        // A match counts only at the start of an entry, so the prefix must include the object's
        // name: "Smtp.Connect" finds a connection, "Connect" does not.
        for (const std::string& c : calls) {
            if (c.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
};

// What every fake shares: its name, the journal, the last result.
template <class Ops>
class Fake : public Ops {
public:
    Fake(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    // Writes to the journal, so a fake must be gone before the factory that holds it.
    ~Fake() override { m_journal.released.push_back(m_name); }

protected:
    // Leaves the last result and the script untouched, so GetLastError still tells about the
    // action before.
    void Note(const std::string& call) { m_journal.calls.push_back(m_name + "." + call); }
    // Logs the call, then takes the front of the queue as the result. With results 0 and 25, the
    // first action gives 0, the second 25 and the third 0 again, since the last result is reset
    // before the queue is looked at.
    int32_t Act(const std::string& call) {
        Note(call);
        m_last = 0;
        if (!m_journal.results.empty()) {
            m_last = m_journal.results.front();
            m_journal.results.pop_front();
        }
        return m_last;
    }
    // Puts the arguments of a call into one text with bars between them: "h", "a" and "p" give
    // "h|a|p", and an empty middle part stays visible as "h||p".
    static std::string Join(std::initializer_list<std::string_view> parts) {
        std::string out;
        for (std::string_view p : parts) {
            // The bar depends on text already gathered, so empty parts at the front leave no bar:
            // "" and "x" give "x".
            if (!out.empty()) out += "|";
            out += p;
        }
        return out;
    }

    Journal& m_journal;
    std::string m_name;
    int32_t m_last = 0;
};

// Besides logging, it keeps the subject, because Smtp's Send and Compose read it back.
class Message final : public Fake<QvEMailMessageObject> {
public:
    using Fake::Fake;
    int32_t GetLastError() const override { return m_last; }
    // Uses up a scripted result like other actions, and the stored subject stays.
    int32_t Clear() override { return Act("Clear()"); }
    void SetFromAddress(std::string_view a) override {
        Note("SetFromAddress(" + std::string(a) + ")");
    }
    void SetFromName(std::string_view n) override { Note("SetFromName(" + std::string(n) + ")"); }
    void SetSubject(std::string_view s) override {
        // Stored as well as logged; the other setters only log.
        m_subject = s;
        Note("SetSubject(" + std::string(s) + ")");
    }
    void SetCharSet(int32_t c) override { Note("SetCharSet(" + std::to_string(c) + ")"); }
    void SetBodyPlainText(std::string_view t) override {
        Note("SetBodyPlainText(" + std::string(t) + ")");
    }
    void SetBodyHtml(std::string_view t) override { Note("SetBodyHtml(" + std::string(t) + ")"); }
    int32_t AddTo(std::string_view a, std::string_view n) override {
        return Act("AddTo(" + Join({a, n}) + ")");
    }
    int32_t AddCc(std::string_view a, std::string_view n) override {
        return Act("AddCc(" + Join({a, n}) + ")");
    }
    int32_t AddBcc(std::string_view a, std::string_view n) override {
        return Act("AddBcc(" + Join({a, n}) + ")");
    }
    int32_t AddAttachment(std::string_view p) override {
        return Act("AddAttachment(" + std::string(p) + ")");
    }
    std::string GetSubject() const override { return m_subject; }
    // Gives a fixed sender, one fixed recipient and a text made of the subject line and the blank
    // line that ends the headers. Subject "Hi" gives "Subject: Hi", a line end and an empty line.
    // It logs nothing and takes no scripted result, so it cannot be made to fail.
    int32_t Compose(std::string& from, std::vector<std::string>& recipients,
                    std::string& text) const override {
        from = "from@example.com";
        recipients = {"to@example.com"};
        text = "Subject: " + m_subject + "\r\n\r\n";
        return 0;
    }

private:
    std::string m_subject;
};

// Each action, from Clear to Disconnect, takes a scripted result, while the response and the
// version are fixed texts that leave no entry.
class Smtp final : public Fake<QvSmtpObject> {
public:
    using Fake::Fake;
    // The path must not be null, since a std::string is built straight from it.
    void SetLogFile(const char* path) override { Note("SetLogFile(" + std::string(path) + ")"); }
    CKvcString& GetVersion(CKvcString& out) const override {
        out.Set("6.0.4.1");
        return out;
    }
    int32_t GetLastError() const override { return m_last; }
    int32_t Clear() override { return Act("Clear()"); }
    void SetPort(int32_t p) override { Note("SetPort(" + std::to_string(p) + ")"); }
    int32_t SetSecurePort(int32_t p) override {
        // Setting the secure port is an action that can fail by script, unlike SetPort, which
        // returns nothing and is only logged.
        return Act("SetSecurePort(" + std::to_string(p) + ")");
    }
    void SetAuthentication(int32_t m) override {
        Note("SetAuthentication(" + std::to_string(m) + ")");
    }
    int32_t Connect(std::string_view h, std::string_view a, std::string_view p) override {
        return Act("Connect(" + Join({h, a, p}) + ")");
    }
    int32_t Send(QvEMailMessageObject& message) override {
        // Logs only the subject, read through the interface, so a test tells messages apart by it:
        // "Smtp.Send(Hi)".
        return Act("Send(" + message.GetSubject() + ")");
    }
    int32_t Disconnect() override { return Act("Disconnect()"); }
    std::string GetLastSmtpResponse() const override { return "250 fake"; }
    std::string GetErrorDescription(int32_t code) const override {
        return "fake error " + std::to_string(code);
    }
};

// Like Smtp for the session, with a fixed mailbox count and headers made on demand.
class Pop3 final : public Fake<QvPop3Object> {
public:
    using Fake::Fake;
    // What GetEmailHeader gives: a message with this subject, or none.
    bool giveHeader = true;

    void SetLogFile(const char* path) override { Note("SetLogFile(" + std::string(path) + ")"); }
    int32_t GetLastError() const override { return m_last; }
    int32_t Clear() override { return Act("Clear()"); }
    void SetPort(int32_t p) override { Note("SetPort(" + std::to_string(p) + ")"); }
    int32_t SetSecurePort(int32_t p) override {
        return Act("SetSecurePort(" + std::to_string(p) + ")");
    }
    void SetAuthentication(int32_t m) override {
        Note("SetAuthentication(" + std::to_string(m) + ")");
    }
    int32_t Connect(std::string_view h, std::string_view a, std::string_view p) override {
        return Act("Connect(" + Join({h, a, p}) + ")");
    }
    int32_t CountMessages(int32_t& count) override {
        // The count is set whatever the script says, so a caller sees 7 even with a failing result
        // and has to check the result itself.
        count = 7;
        return Act("CountMessages()");
    }
    int32_t GetEmailHeader(int32_t index, std::unique_ptr<QvEMailMessageObject>& out) override {
        // Logged and answered before the header is built, so this entry comes ahead of the
        // header's own.
        const int32_t result = Act("GetEmailHeader(" + std::to_string(index) + ")");
        // Independent of the result: a test can pair success with no header, or a failure with
        // one. Without a header, the caller's pointer is left as it was.
        if (giveHeader) {
            // The header writes to the same journal under the name "Header". For index 3 this adds
            // "Header.SetSubject(subject 3)", and its end adds "Header" to the releases.
            auto message = std::make_unique<Message>(m_journal, "Header");
            message->SetSubject("subject " + std::to_string(index));
            out = std::move(message);
        }
        return result;
    }
    int32_t DeleteMessage(int32_t i) override {
        return Act("DeleteMessage(" + std::to_string(i) + ")");
    }
    int32_t Disconnect() override { return Act("Disconnect()"); }
    std::string GetErrorDescription(int32_t code) const override {
        return "fake error " + std::to_string(code);
    }
};

// Only Clear takes a scripted result here; the setters just log their values.
class Sms final : public Fake<QvSmsMessageObject> {
public:
    using Fake::Fake;
    int32_t GetLastError() const override { return m_last; }
    int32_t Clear() override { return Act("Clear()"); }
    void SetRecipient(std::string_view t) override { Note("SetRecipient(" + std::string(t) + ")"); }
    void SetSender(std::string_view t) override { Note("SetSender(" + std::string(t) + ")"); }
    void SetData(std::string_view t) override { Note("SetData(" + std::string(t) + ")"); }
    void SetSendMode(int32_t m) override { Note("SetSendMode(" + std::to_string(m) + ")"); }
};

// Nothing here returns a result, so a pager message never uses up the script.
class Pager final : public Fake<QvPagerMessageObject> {
public:
    using Fake::Fake;
    // Returns nothing, unlike Clear of the other fakes, so it is noted and takes no result.
    void Clear() override { Note("Clear()"); }
    void SetRecipient(std::string_view t) override { Note("SetRecipient(" + std::string(t) + ")"); }
    void SetData(std::string_view t) override { Note("SetData(" + std::string(t) + ")"); }
};

// Open, Send, Close and Clear follow the script. The "gsm error" texts let a test see which object
// a description came from.
class Gsm final : public Fake<QvGsmObject> {
public:
    using Fake::Fake;
    void SetLogFile(const char* path) override { Note("SetLogFile(" + std::string(path) + ")"); }
    int32_t GetLastError() const override { return m_last; }
    int32_t Clear() override { return Act("Clear()"); }
    int32_t Open(std::string_view d, std::string_view p, int32_t s) override {
        // Numbers become decimal text, so "dev", "1" and 9600 are logged as
        // "Gsm.Open(dev|1|9600)".
        return Act("Open(" + Join({d, p, std::to_string(s)}) + ")");
    }
    // The message is not looked at; the entry holds only the two numbers, as in "Gsm.Send(0|5)".
    // Its contents show in the entries of the Sms fake.
    int32_t Send(QvSmsMessageObject&, int32_t f, int32_t t) override {
        return Act("Send(" + Join({std::to_string(f), std::to_string(t)}) + ")");
    }
    int32_t Close() override { return Act("Close()"); }
    std::string GetErrorDescription(int32_t code) const override {
        return "gsm error " + std::to_string(code);
    }
};

// Connect and Bind are separate actions, so a script can let the first succeed and the second
// fail, with results 0 and then a code.
class Smpp final : public Fake<QvSmppObject> {
public:
    using Fake::Fake;
    void SetLogFile(const char* path) override { Note("SetLogFile(" + std::string(path) + ")"); }
    CKvcString& GetVersion(CKvcString& out) const override {
        out.Set("6.0.4.1");
        return out;
    }
    int32_t GetLastError() const override { return m_last; }
    int32_t Connect(std::string_view h, int32_t p, int32_t t) override {
        return Act("Connect(" + Join({h, std::to_string(p), std::to_string(t)}) + ")");
    }
    int32_t Bind(int32_t mode, std::string_view a, std::string_view p, std::string_view type,
                 int32_t version, int32_t ton, int32_t npi, std::string_view range,
                 int32_t t) override {
        // All nine arguments go in by position, so an expected entry must list them in the order
        // of the parameters, empty ones in the middle included.
        return Act("Bind(" +
                   Join({std::to_string(mode), a, p, type, std::to_string(version),
                         std::to_string(ton), std::to_string(npi), range, std::to_string(t)}) +
                   ")");
    }
    int32_t Disconnect() override { return Act("Disconnect()"); }
};

// The provider, account and proxy setters only log; Clear and Send take scripted results.
class Http final : public Fake<QvHttpObject> {
public:
    using Fake::Fake;
    void SetLogFile(const char* path) override { Note("SetLogFile(" + std::string(path) + ")"); }
    int32_t GetLastError() const override { return m_last; }
    int32_t Clear() override { return Act("Clear()"); }
    void SetProviderUrl(std::string_view t) override {
        Note("SetProviderUrl(" + std::string(t) + ")");
    }
    void SetWebAccount(std::string_view t) override {
        Note("SetWebAccount(" + std::string(t) + ")");
    }
    void SetWebPassword(std::string_view t) override {
        Note("SetWebPassword(" + std::string(t) + ")");
    }
    void SetProxyServer(std::string_view t) override {
        Note("SetProxyServer(" + std::string(t) + ")");
    }
    void SetProxyAccount(std::string_view t) override {
        Note("SetProxyAccount(" + std::string(t) + ")");
    }
    void SetProxyPassword(std::string_view t) override {
        Note("SetProxyPassword(" + std::string(t) + ")");
    }
    int32_t Send(QvSmsMessageObject&, int32_t f, std::string& answer) override {
        // The answer is filled even when the scripted result is a failure, so the caller must
        // judge by the result.
        answer = "OK: queued";
        return Act("Send(" + std::to_string(f) + ")");
    }
    // Fixed, and so independent of what Send returned.
    int32_t GetLastResponseCode() const override { return 200; }
    std::string GetErrorDescription(int32_t code) const override {
        return "http error " + std::to_string(code);
    }
};

// Clear and Send take scripted results; the settings and the reading of the server's response are
// only noted.
class Snpp final : public Fake<QvSnppObject> {
public:
    using Fake::Fake;
    void SetLogFile(const char* path) override { Note("SetLogFile(" + std::string(path) + ")"); }
    int32_t GetLastError() const override { return m_last; }
    int32_t Clear() override { return Act("Clear()"); }
    void SetServer(std::string_view t) override { Note("SetServer(" + std::string(t) + ")"); }
    void SetPort(int32_t p) override { Note("SetPort(" + std::to_string(p) + ")"); }
    void SetPassword(std::string_view t) override { Note("SetPassword(" + std::string(t) + ")"); }
    void SetTimeout(int32_t t) override { Note("SetTimeout(" + std::to_string(t) + ")"); }
    // Logs no detail of the message, whose recipient and data are in the Pager entries.
    int32_t Send(QvPagerMessageObject&) override { return Act("Send()"); }
    std::string GetServerResponse() const override {
        // Noted so that a test can see whether the response was asked for. The method is const but
        // Note is not, hence the cast; it is well defined because the factory makes these objects
        // non-const.
        const_cast<Snpp*>(this)->Note("GetServerResponse()");
        return "250 Message Sent Successfully";
    }
    std::string GetErrorDescription(int32_t code) const override {
        return "snpp error " + std::to_string(code);
    }
};

// Creates every messaging object as a fake on one journal.
class Factory final : public ToolkitFactory {
public:
    // Public so that a test can script results and read calls directly. The fakes refer to this
    // very member, so the factory must stay in place while they live.
    Journal journal;

    std::unique_ptr<QuorvelEMailMessage> CreateQuorvelEMailMessage() override {
        // The name starts every journal entry of the object. Two messages from here share
        // "Message" and can be told apart only by their arguments, while a header from Pop3 is
        // called "Header".
        return std::make_unique<Message>(journal, "Message");
    }
    std::unique_ptr<QuorvelSmtp> CreateQuorvelSmtp() override {
        return std::make_unique<Smtp>(journal, "Smtp");
    }
    std::unique_ptr<QuorvelPop3> CreateQuorvelPop3() override {
        return std::make_unique<Pop3>(journal, "Pop3");
    }
    std::unique_ptr<QuorvelSmsMessage> CreateQuorvelSmsMessage() override {
        return std::make_unique<Sms>(journal, "Sms");
    }
    std::unique_ptr<QuorvelPagerMessage> CreateQuorvelPagerMessage() override {
        return std::make_unique<Pager>(journal, "Pager");
    }
    std::unique_ptr<QuorvelGsm> CreateQuorvelGsm() override {
        return std::make_unique<Gsm>(journal, "Gsm");
    }
    std::unique_ptr<QuorvelSmpp> CreateQuorvelSmpp() override {
        return std::make_unique<Smpp>(journal, "Smpp");
    }
    std::unique_ptr<QuorvelHttp> CreateQuorvelHttp() override {
        return std::make_unique<Http>(journal, "Http");
    }
    std::unique_ptr<QuorvelSnpp> CreateQuorvelSnpp() override {
        return std::make_unique<Snpp>(journal, "Snpp");
    }
};

}  // namespace qvfake
