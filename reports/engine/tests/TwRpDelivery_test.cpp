// Report delivery against the real aiosmtpd sink: recipients and groups, the report as body or
// attachment, the fallback to the secondary server, the codes of a mail that cannot go out;
// and opening a report through a recording xdg-open.
#include "reports/engine/TwRpDelivery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/TwScramble.h"
#include "platform/mail/MailMessage.h"
#include "platform/spawn/Spawn.h"
#include "reports/engine/TwRpLog.h"
#include "reports/engine/TwRpTallyforge.h"
#include "reports/engine/TwRpText.h"
#include "reports/engine/tests/MailedEngineFixture.h"
#include "tests/support/CancelWhileRunning.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TempFolder.h"

namespace {

using tw::test::ScopedEnv;

// Generates reports with real engines and checks what the mail sink receives and what the opener
// is given. The engine tests are mostly tables of cases: each case gives fragments of a definition
// to RunAndMail, which returns the mail code and the message delivered, if there was one. Parts
// then takes that message apart where body and attachments matter. The sink serves the whole suite
// and keeps earlier messages, so deliveries are recognised by comparing counts before and after.
// The DeliveryHelpers tests call single functions without an engine or a sink.
const char* const kPeriod = "<fromsecs>1000000</fromsecs><tosecs>1086399</tosecs>";

// The leaf parts of a delivered message, decoded by Python's own MIME parser.
struct Part {
    std::string type;
    // Empty for a part without a file name; the tests tell the body from the attachments by this.
    std::string filename;
    std::string text;
};

// Each leaf part is printed as \x01 type \x02 file name \x02 content. The control characters serve
// as separators because they are not expected in the reports. Bytes that are not UTF-8 are
// replaced instead of ending the script.
constexpr const char* kPartsScript = R"PY(
import email, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"))
for p in m.walk():
    if p.is_multipart():
        continue
    sys.stdout.write("\x01%s\x02%s\x02" % (p.get_content_type(), p.get_filename() or ""))
    sys.stdout.write((p.get_payload(decode=True) or b"").decode("utf-8", "replace"))
)PY";

std::vector<Part> Parts(const std::string& folder, const std::string& message) {
    const std::string script = folder + "/parts.py";
    const std::string input = folder + "/message.eml";
    const std::string output = folder + "/parts.out";
    tw::test::WriteAll(script, kPartsScript);
    tw::test::WriteAll(input, message);
    // The file names are the same on every call, so an old output is removed first; otherwise a
    // failed run could return the parts of the message before.
    std::filesystem::remove(output);
    // EXPECT instead of ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(0, tw::test::ChildProcess().Run({"/usr/bin/python3", script, input}, output));
    std::vector<Part> parts;
    std::stringstream all(tw::test::ReadAll(output));
    std::string record;
    // Every record starts with the separator, so the first read takes only the empty text in front
    // of it.
    std::getline(all, record, '\x01');
    while (std::getline(all, record, '\x01')) {
        Part part;
        // In the record "text/csv\x02r.csv\x02data" a is 8 and b is 14: the type is the first 8
        // characters, the name the 5 from position 9, and the content starts at 15. A further \x02
        // stays in the content.
        const size_t a = record.find('\x02');
        const size_t b = record.find('\x02', a + 1);
        part.type = record.substr(0, a);
        part.filename = record.substr(a + 1, b - a - 1);
        part.text = record.substr(b + 1);
        parts.push_back(part);
    }
    return parts;
}

// Adds to the mail fixture what the cases refer to: the real stylesheets, a second server and the
// group "~3".
class Delivery : public twrptest::MailedEngineFixture {
protected:
    void SetUp() override {
        MailedEngineFixture::SetUp();
        // The base SetUp skips when the sink is missing, but that returns only from the base;
        // without this check the lines below would use a sink that is not there.
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::copy(TW_STYLESHEETS, m_root + "Report Definitions/stylesheets",
                              std::filesystem::copy_options::overwrite_existing |
                                  std::filesystem::copy_options::recursive);
        // The secondary starts disabled, so a test about something else does not get a delivery by
        // the fallback.
        PutServer(0, 0, s_sink->PlainPort, 0, "second@example.com", "Second");
        // Two members, so that "~3" shows as two recipients. No group 9 is made; one case relies
        // on that.
        PutEmailGroup(3, "Ops", "alice@example.com; bob@example.com");
    }

    // Writes the report of a definition and mails it with a fresh engine: MailReport's code,
    // and the message the sink received, "" when none arrived.
    int32_t RunAndMail(const std::string& report, const std::string& mail, std::string& received) {
        // A new engine for each call, so nothing is carried over from the settings or the outcome
        // of an earlier case.
        CTwRpTallyforge engine(1);
        EXPECT_EQ(0, engine.Initialize());
        const std::string path = m_root + "Report Definitions/mail.rep";
        // The period is appended to the report fragment here, so callers leave it out. The mail
        // fragment is inserted as XML and must be well-formed.
        tw::test::WriteAll(path, "<settings><description>Mailed</description><report>" + report +
                                     kPeriod + "</report><filter></filter><mail>" + mail +
                                     "</mail></settings>");
        EXPECT_EQ(0, engine.LoadReportDefinition(path.c_str()));
        EXPECT_EQ(0, engine.Generate());
        // Taken after the report is written and just before mailing, as the sink still holds the
        // messages of earlier cases.
        const size_t before = s_sink->Messages().size();
        const int32_t rc = engine.MailReport();
        const std::vector<std::string> messages = s_sink->Messages();
        // One mail may produce one message at most, however many recipients it has; a second
        // delivery of the same report is caught here.
        EXPECT_LE(messages.size(), before + 1);
        received = messages.size() > before ? messages.back() : "";
        return rc;
    }
};

// Has no period of its own; whoever uses it adds kPeriod behind it.
const char* const kCsvReport = "<type>Detail</type><format>CSV</format><outfile>r.csv</outfile>";

TEST_F(Delivery, RecipientsGroupsAndCodes) {
    const struct {
        const char* behaviour;
        std::string lists;
        int32_t rc;            // -2: an SMTP refusal (500 and up)
        const char* envelope;  // "" nothing delivered
    } cases[] = {
        {"a group of two and an address: three recipients", "<to>~3</to><to>carol@example.com</to>",
         0, "alice@example.com, bob@example.com, carol@example.com"},
        {"a missing group alone: nothing sent", "<to>~9</to>", 37609, ""},
        {"no list at all: nothing sent", "", 37609, ""},
        {"entries marked as a missing group are skipped",
         "<to>old (group missing)</to><to>carol@example.com</to>", 0, "carol@example.com"},
        {"CC only still goes", "<cc>dave@example.com</cc>", 0, "dave@example.com"},
        {"groups expand in CC and BCC too", "<cc>~3</cc><bcc>erin@example.com</bcc>", 0,
         "alice@example.com, bob@example.com, erin@example.com"},
        {"a refused recipient is the step's code", "<to>bad@@example.com</to>", -2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        std::string received;
        const int32_t rc =
            RunAndMail(kCsvReport, "<enabled>1</enabled><title>Weekly</title>" + c.lists, received);
        // The marker -2 is not a code to compare with. The exact refusal is the server's choice,
        // so only the range of SMTP errors, 500 and up, is checked.
        if (c.rc == -2) {
            EXPECT_GE(rc, 500);
        } else {
            EXPECT_EQ(c.rc, rc);
        }
        // A case without an envelope ends here: there is no message whose headers could be
        // examined.
        if (*c.envelope == '\0') {
            EXPECT_EQ("", received);
            continue;
        }
        ASSERT_NE("", received);
        const tw::platform::MailHeaders headers = tw::platform::MailParseHeaders(received);
        // The sink adds this header from the SMTP envelope, so it lists all who were really
        // addressed, blind copies included. The expected order is To, then CC, then BCC, with
        // groups replaced by their members.
        EXPECT_EQ(c.envelope, headers.Get("X-RcptTo"));
        EXPECT_EQ("Weekly", headers.Get("Subject"));
        EXPECT_EQ("Reports <report@example.com>", headers.Get("From"));
        // The blind copy is in the envelope only.
        EXPECT_EQ("", headers.Get("Bcc"));
        // "erin" is the blind copy of the table. She has to appear in the envelope above but not
        // in a header that the other recipients can read.
        EXPECT_EQ(std::string::npos, headers.Get("To").find("erin"));
        EXPECT_EQ(std::string::npos, headers.Get("Cc").find("erin"));
    }
}

// Mail switched off counts as success, code 0, although a recipient is given. This differs from
// enabled mail without a usable recipient, which gives 37609.
TEST_F(Delivery, MailDisabledSendsNothingAndSucceeds) {
    std::string received;
    EXPECT_EQ(0,
              RunAndMail(kCsvReport, "<enabled>0</enabled><to>carol@example.com</to>", received));
    EXPECT_EQ("", received);
}

// Only HTML can become the body, and only without the attachment flag. Otherwise the body holds
// the note and the report travels as a file, an XML report together with the stylesheet it names.
TEST_F(Delivery, TheReportAsBodyOrAttachment) {
    const struct {
        const char* behaviour;
        std::string report;
        int attach;
        std::vector<std::string> attachments;
        const char* bodyHolds;
    } cases[] = {
        {"HTML without the flag is the body",
         "<type>Availability</type><format>HTML</format><outfile>a.htm</outfile>",
         0,
         {},
         "<!DOCTYPE html"},
        {"HTML with the flag is attached",
         "<type>Availability</type><format>HTML</format><outfile>a.htm</outfile>",
         1,
         {"a.htm"},
         "one\n<BR>\ntwo"},
        {"CSV is attached without the flag", kCsvReport, 0, {"r.csv"}, "one\n<BR>\ntwo"},
        {"XML is attached with its stylesheet",
         "<type>Detail</type><format>XML</format><outfile>d.xml</outfile>"
         "<xsl>DetailReport.xsl</xsl>",
         0,
         {"d.xml", "DetailReport.xsl"},
         "one\n<BR>\ntwo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        std::string received;
        // The note's {n} stands for a line break, which the HTML body shows as <BR>. "one{n}two"
        // is therefore expected as "one\n<BR>\ntwo" once the carriage returns are taken out.
        ASSERT_EQ(0, RunAndMail(c.report,
                                "<enabled>1</enabled><attachment>" + std::to_string(c.attach) +
                                    "</attachment><to>carol@example.com</to><note>one{n}two</note>",
                                received));
        ASSERT_NE("", received);
        std::vector<std::string> attached;
        std::string body;
        // Parts come in the order of the message, so the comparison below also checks the order of
        // the attachments: the XML report first, then its stylesheet.
        for (const Part& part : Parts(m_base.Path(), received)) {
            if (!part.filename.empty()) {
                // The name is tested before the type, because an attached HTML report is text/html
                // too and would otherwise be taken for the body.
                attached.push_back(part.filename);
            } else if (part.type == "text/html") {
                // The Maildir keeps lines with LF alone.
                body = part.text;
                body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
            }
        }
        EXPECT_EQ(c.attachments, attached);
        EXPECT_NE(std::string::npos, body.find(c.bodyHolds)) << body;
    }
}

TEST_F(Delivery, PrimaryAndSecondaryServers) {
    // A port that was free a moment ago, so a connection to it is refused at once and no time-out
    // has to be waited for.
    const int closed = tw::test::FreeLoopbackPort();
    const struct {
        const char* behaviour;
        int primaryEnabled, primaryPort, primarySecure;
        int secondaryEnabled, secondaryPort;
        int32_t rc;          // -2: any failure
        const char* sender;  // "" nothing delivered
    } cases[] = {
        {"primary over STARTTLS", 1, s_sink->PlainPort, 0, 0, 0, 0, "Reports <report@example.com>"},
        {"primary over implicit TLS", 1, s_sink->TlsPort, 1, 0, 0, 0,
         "Reports <report@example.com>"},
        {"primary refused, secondary delivers", 1, closed, 0, 1, s_sink->PlainPort, 0,
         "Second <second@example.com>"},
        {"primary refused, no secondary: the primary's code", 1, closed, 0, 0, s_sink->PlainPort,
         -2, ""},
        {"primary disabled, secondary enabled: nothing sent", 0, s_sink->PlainPort, 0, 1,
         s_sink->PlainPort, 25322, ""},
    };
    // The secondary steps in for a primary that fails, not for one that is switched off: the last
    // case has a working secondary and still ends with 25322 and no message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Both servers are written for every case, since the records would otherwise keep the
        // values of the case before.
        PutServer(1, c.primaryEnabled, c.primaryPort, c.primarySecure, "report@example.com",
                  "Reports");
        PutServer(0, c.secondaryEnabled, c.secondaryPort, 0, "second@example.com", "Second");
        std::string received;
        const int32_t rc =
            RunAndMail(kCsvReport, "<enabled>1</enabled><to>carol@example.com</to>", received);
        // The code of a refused connection is not fixed here; it only has to differ from success.
        if (c.rc == -2) {
            EXPECT_NE(0, rc);
        } else {
            EXPECT_EQ(c.rc, rc);
        }
        if (*c.sender == '\0') {
            EXPECT_EQ("", received);
        } else {
            // The two servers have different sender names, so the From header shows which of them
            // delivered.
            EXPECT_EQ(c.sender, tw::platform::MailParseHeaders(received).Get("From"));
        }
    }
    // The session log masks the password.
    CKvcString log;
    // The cases above share one private home, so this one log covers all of their sessions.
    TwRpGetLogPath(log);
    const std::string session = tw::test::ReadAll(log.str());
    // Finding the connection line first proves that a session was logged; with an empty log the
    // check for the password would pass without meaning anything.
    EXPECT_NE(std::string::npos, session.find("Connecting to mail server 127.0.0.1"));
    EXPECT_EQ(std::string::npos, session.find(tw::test::SmtpSink::kPassword));
}

// A cancelled run stops the query under way (here one that would take hours: the events as a
// view of a million generated rows, each with its correlated look-ups), writes no file, mails
// nothing and opens nothing.
TEST_F(Delivery, CancelStopsTheQueryAndEverythingAfterIt) {
    MakeEventQuerySlow();
    if (HasFatalFailure()) return;
    // A display and a recording opener are in place, so a missing record later means that nothing
    // was opened, not that opening was impossible.
    const std::string opened = RecordXdgOpen();

    CTwRpTallyforge engine(1);
    ASSERT_EQ(0, engine.Initialize());
    const std::string definition = m_root + "Report Definitions/slow.rep";
    // Mail is enabled and has a good recipient, so the cancellation is the only thing here that
    // can keep the message from going out.
    tw::test::WriteAll(definition, std::string("<settings><report>") + kCsvReport + kPeriod +
                                       "</report><filter></filter><mail><enabled>1</enabled>"
                                       "<to>carol@example.com</to></mail></settings>");
    ASSERT_EQ(0, engine.LoadReportDefinition(definition.c_str()));

    // Cancel comes while Generate is inside the slow query. Generate has to return with the code
    // for it instead of finishing the million rows.
    EXPECT_EQ(TwRpCode::kCancelled,
              tw::test::CancelWhileRunning<int32_t>([&] { return engine.Generate(); },
                                                    [&] { engine.Cancel(); }));

    // The cancellation stays with the engine: the later steps return the same code and do not
    // start, even though Generate is already over.
    const size_t before = s_sink->Messages().size();
    EXPECT_EQ(TwRpCode::kCancelled, engine.MailReport());
    EXPECT_EQ(TwRpCode::kCancelled, engine.OpenReport());
    EXPECT_EQ(before, s_sink->Messages().size());
    EXPECT_FALSE(std::filesystem::exists(OutputFolder() + "/r.csv"));
    tw::platform::spawn::ReapDetachedChildren();
    // The recording script would have made this file on its first call.
    EXPECT_FALSE(std::filesystem::exists(opened));
}

TEST(DeliveryHelpers, OnlyFilesInsideTheirFolderAreAttached) {
    tw::test::TempFolder folder("attach");
    const std::string inside = folder / "out";
    std::filesystem::create_directories(inside);
    tw::test::WriteAll(inside + "/r.csv", "x");
    // A real file outside the folder, reached once through ".." and once through a link. As it
    // exists, a refusal must come from where it lies and not from its absence.
    tw::test::WriteAll(folder / "secret", "x");
    std::filesystem::create_symlink(folder / "secret", inside + "/link.csv");
    const struct {
        const char* behaviour;
        std::string path;
        bool attached;
    } cases[] = {
        {"the report", inside + "/r.csv", true},
        {"a file above the folder through ..", inside + "/../secret", false},
        {"a link leading out", inside + "/link.csv", false},
        {"the folder itself", inside, false},
        {"a missing file", inside + "/none.csv", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // The text of a path is not enough for the answer: the link's own path lies inside the
        // folder, only its target does not.
        EXPECT_EQ(c.attached, TwRpIsFileInFolder(c.path, inside));
    }
}

// A recording xdg-open first on PATH: the report's path is its one argument, from an argument
// vector (a name with blanks and a quote arrives whole); without a display nothing starts.
TEST(DeliveryHelpers, OpenReportThroughXdgOpen) {
    tw::test::TempFolder folder("open");
    const std::string bin = folder / "bin";
    std::filesystem::create_directories(bin);
    const std::string record = folder / "args";
    // Each argument is put in brackets, so a path split at its blanks would show as several pairs.
    // The result is written aside and renamed, so the file is complete as soon as it exists.
    tw::test::WriteAll(bin + "/xdg-open",
                       "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " + record +
                           ".tmp\nmv " + record + ".tmp " + record + "\n");
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    // The old PATH is kept behind the test's folder, because the script itself needs mv.
    ScopedEnv path("PATH", bin + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin"));
    ScopedEnv state("XDG_STATE_HOME", folder / "state");
    // Neither this file nor its folder is created; the test is only about how the path is passed
    // on. The blanks and the quote would break a command line put together for a shell.
    const std::string report = folder / "My Reports/it's a report.htm";

    {
        // Both variables are emptied, as either an X11 or a Wayland display would be enough to
        // open something. The block limits this to the first call.
        ScopedEnv display("DISPLAY", "");
        ScopedEnv wayland("WAYLAND_DISPLAY", "");
        EXPECT_EQ(-1, TwRpOpenFile(report.c_str(), 1));
    }
    EXPECT_FALSE(std::filesystem::exists(record));

    ScopedEnv display("DISPLAY", ":99");
    // The call returns 0 once the opener is started and does not wait for it, so the record is
    // awaited below.
    EXPECT_EQ(0, TwRpOpenFile(report.c_str(), 1));
    ASSERT_TRUE(tw::test::WaitFor([&] { return std::filesystem::exists(record); }));
    EXPECT_EQ("[" + report + "]", tw::test::ReadAll(record));
}

// A break tag on a line of its own follows every line break, and the breaks themselves stay. The
// empty line in "a\r\n\r\nb" consists of two breaks and so gives two tags.
TEST(DeliveryHelpers, NoteLineBreaksBecomeHtmlBreaks) {
    const struct {
        const char* note;
        const char* html;
    } cases[] = {
        {"one\r\ntwo", "one\r\n<BR>\r\ntwo"},
        {"a\r\n\r\nb", "a\r\n<BR>\r\n\r\n<BR>\r\nb"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        CKvcString out;
        TwRpNoteToHtml(c.note, out);
        EXPECT_STREQ(c.html, out.c_str());
    }
}

}  // namespace
