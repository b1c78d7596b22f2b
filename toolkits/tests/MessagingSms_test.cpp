// The SMS and pager wrappers: without an object (the real factory has none yet) and over fakes.
#include "toolkits/messaging/MessagingSms.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "toolkits/tests/MessagingFakes.h"

namespace {

TEST(MessagingSmsTest, WithoutObjectsActionsAnswerMinusOne) {
    // A factory that creates none of these objects.
    ToolkitFactory none;
    ScopedToolkitFactory scope(&none);
    CSmsMessage sms;
    CPagerMessage page;
    CGsm gsm;
    CSmpp smpp;
    CHttp http;
    CSnpp snpp;
    // The six answers are collected before the loop runs. The checks matter because the -1 results
    // below would prove little if one of the wrappers did hold an object.
    for (const bool has : {sms.HasObject(), page.HasObject(), gsm.HasObject(), smpp.HasObject(),
                           http.HasObject(), snpp.HasObject()}) {
        EXPECT_FALSE(has);
    }
    CQvString answer;
    // The Send entries get message wrappers that are empty themselves, so no argument could make a
    // call succeed. They run in the order listed, and each must answer -1 without a previous Open
    // or Connect.
    const std::pair<const char*, std::function<int32_t()>> actions[] = {
        {"CSmsMessage::Clear", [&] { return sms.Clear(); }},
        {"CPagerMessage::Clear", [&] { return page.Clear(); }},
        {"CGsm::Clear", [&] { return gsm.Clear(); }},
        {"CGsm::Open", [&] { return gsm.Open("/dev/ttyUSB0", "1234", 9600); }},
        {"CGsm::Send", [&] { return gsm.Send(sms, 1, 30000); }},
        {"CGsm::Close", [&] { return gsm.Close(); }},
        {"CSmpp::Connect", [&] { return smpp.Connect("127.0.0.1", 2775, 5000); }},
        {"CSmpp::Bind", [&] { return smpp.Bind(1, "a", "b", "", 0x34, 0, 0, "", 5000); }},
        {"CSmpp::Disconnect", [&] { return smpp.Disconnect(); }},
        {"CHttp::Clear", [&] { return http.Clear(); }},
        {"CHttp::Send", [&] { return http.Send(sms, 0, answer); }},
        {"CHttp::GetLastResponseCode", [&] { return http.GetLastResponseCode(); }},
        {"CSnpp::Clear", [&] { return snpp.Clear(); }},
        {"CSnpp::Send", [&] { return snpp.Send(page, answer); }},
    };
    for (const auto& [name, action] : actions) {
        SCOPED_TRACE(name);
        EXPECT_EQ(action(), -1);
    }
    CQvString text;
    text.Set("stale");
    EXPECT_STREQ(smpp.GetVersion(text).c_str(), "");
    // Filled again because the getter before has just emptied it; otherwise an untouched string
    // would pass as a cleared one.
    text.Set("stale");
    EXPECT_STREQ(gsm.GetErrorDescription(33050, text).c_str(), "");
}

class MessagingSmsFakeTest : public ::testing::Test {
protected:
    qvfake::Factory m_factory;
    ScopedToolkitFactory m_scope{&m_factory};
};

TEST_F(MessagingSmsFakeTest, GsmSendsTheMessageAndReturnsTheLastResult) {
    CGsm gsm;
    CSmsMessage sms;
    sms.SetRecipient("+15551234");
    sms.SetData("Ping failed");
    // Open takes the 0 and Send the 33140. The setters come before the queue is filled, and the
    // journal below shows that no other calls were made in between.
    m_factory.journal.results = {0, 33140};
    // A null PIN arrives as an empty text, seen as the gap between the bars in
    // "Gsm.Open(/dev/ttyUSB0||115200)".
    EXPECT_EQ(gsm.Open("/dev/ttyUSB0", nullptr, 115200), 0);
    EXPECT_EQ(gsm.Send(sms, 1, 30000), 33140);
    CQvString text;
    EXPECT_STREQ(gsm.GetErrorDescription(33140, text).c_str(), "gsm error 33140");
    EXPECT_EQ(m_factory.journal.calls,
              (std::vector<std::string>{"Sms.SetRecipient(+15551234)", "Sms.SetData(Ping failed)",
                                        "Gsm.Open(/dev/ttyUSB0||115200)", "Gsm.Send(1|30000)"}));
}

TEST_F(MessagingSmsFakeTest, SnppReadsTheAnswerAfterThePage) {
    CSnpp snpp;
    CPagerMessage page;
    EXPECT_EQ(page.Clear(), 0);  // no last result of its own
    page.SetRecipient("4711");
    m_factory.journal.results = {421};
    CQvString answer;
    // The answer is fetched even though Send fails with 421, because the server's own words are
    // most useful when a page was refused.
    EXPECT_EQ(snpp.Send(page, answer), 421);
    EXPECT_STREQ(answer.c_str(), "250 Message Sent Successfully");
    const std::vector<std::string>& calls = m_factory.journal.calls;
    // The first two entries come from preparing the page. The size is asserted first since the
    // indexes below would otherwise run past the end. Reading the response before sending would
    // give the answer to an earlier command.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2], "Snpp.Send()");
    EXPECT_EQ(calls[3], "Snpp.GetServerResponse()");
}

TEST_F(MessagingSmsFakeTest, HttpGivesTheProviderAnswer) {
    CHttp http;
    CSmsMessage sms;
    http.SetProviderUrl("https://sms.example.com/send?to=<%NUMBER%>");
    CQvString answer;
    answer.Set("stale");
    // No results are queued here, and the fake then answers 0. The old text in answer must be
    // replaced by the provider's reply, not added to.
    EXPECT_EQ(http.Send(sms, 0, answer), 0);
    EXPECT_STREQ(answer.c_str(), "OK: queued");
    EXPECT_EQ(http.GetLastResponseCode(), 200);
}

TEST_F(MessagingSmsFakeTest, SmppBindPassesEveryField) {
    CSmpp smpp;
    m_factory.journal.results = {0, 0};
    EXPECT_EQ(smpp.Connect("smsc.example.com", 2775, 5000), 0);
    EXPECT_EQ(smpp.Bind(2, "sys", "pw", "VMA", 0x34, 1, 1, "", 5000), 0);
    // Nine arguments of similar types are easy to swap, so the case checks them all in one line.
    // 0x34 is logged in decimal as 52, and the empty address range leaves nothing between its two
    // bars.
    EXPECT_TRUE(m_factory.journal.Called("Smpp.Bind(2|sys|pw|VMA|52|1|1||5000)"));
    CQvString version;
    EXPECT_STREQ(smpp.GetVersion(version).c_str(), "6.0.4.1");
}

}  // namespace
