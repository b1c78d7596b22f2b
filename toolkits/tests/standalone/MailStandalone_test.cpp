// The toolkit's mail objects in a program that links the toolkits library alone: the default
// factory gives the real SMTP and message objects, and an e-mail reaches the aiosmtpd sink on
// loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mail/MailMessage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TempFolder.h"
#include "toolkits/messaging/MessagingMail.h"
#include "toolkits/messaging/MessagingMailObjects.h"

namespace {

TEST(ToolkitsStandaloneTest, MailReachesTheSink) {
    tw::test::TempFolder folder("standalone-sink");
    tw::test::SmtpSink sink;
    std::string why;
    if (!sink.Start(folder.Path(), why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }

    // The default factory of a program without the kernel gives the real objects.
    ASSERT_TRUE(CSmtp().HasObject());
    CEMailMessage message;
    ASSERT_TRUE(message.HasObject());
    // The plain port offers STARTTLS: the client must trust the sink's certificate.
    auto object = std::make_unique<QvMailSmtp>();
    object->SetCaFile(sink.Cert.Cert);
    object->SetTimeouts(10000, 10000);
    CSmtp smtp(std::unique_ptr<QuorvelSmtp>(std::move(object)));
    EXPECT_EQ(smtp.Clear(), 0);
    smtp.SetPort(sink.PlainPort);
    smtp.SetAuthentication(1);
    ASSERT_EQ(smtp.Connect("127.0.0.1", tw::test::SmtpSink::kUser, tw::test::SmtpSink::kPassword),
              0);

    message.SetFromAddress("monitor@example.com");
    message.SetFromName("Tarrowind");
    message.SetSubject("Standalone toolkit mail");
    message.SetBodyPlainText("Sent by a program on the toolkits alone.");
    EXPECT_EQ(message.AddTo("ops@example.com", "Ops"), 0);
    EXPECT_EQ(smtp.Send(message), 0);
    CQvString response;
    EXPECT_EQ(smtp.GetLastSmtpResponse(response).str().rfind("250 ", 0), 0u) << response.c_str();
    EXPECT_EQ(smtp.Disconnect(), 0);

    const std::vector<std::string> messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const tw::platform::MailHeaders headers = tw::platform::MailParseHeaders(messages.back());
    EXPECT_EQ(headers.Get("Subject"), "Standalone toolkit mail");
    EXPECT_EQ(headers.Get("From"), "Tarrowind <monitor@example.com>");
    EXPECT_EQ(headers.Get("X-RcptTo"), "ops@example.com");
    EXPECT_NE(messages.back().find("Sent by a program on the toolkits alone."), std::string::npos)
        << messages.back();
}

}  // namespace
