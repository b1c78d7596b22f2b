/*
 * Builds the messaging group's real toolkit objects, a new one for each call, owned by the caller
 * through the returned pointer. The SMTP, POP3 and HTTP clients are handed the factory's CA file
 * while they are being made.
 */
#include "toolkits/messaging/MessagingToolkitFactory.h"

#include "platform/clock/Clock.h"
#include "toolkits/messaging/MessagingMailObjects.h"
#include "toolkits/messaging/QvGsm.h"
#include "toolkits/messaging/QvSmpp.h"
#include "toolkits/messaging/QvSmsHttp.h"
#include "toolkits/messaging/QvSmsMessages.h"
#include "toolkits/messaging/QvSnpp.h"

std::unique_ptr<QuorvelEMailMessage> MessagingToolkitFactory::CreateQuorvelEMailMessage() {
    return std::make_unique<QvMailMessage>();
}

std::unique_ptr<QuorvelSmtp> MessagingToolkitFactory::CreateQuorvelSmtp() {
    auto smtp = std::make_unique<QvMailSmtp>();
    // The file is the one GetTlsCaFile gives at this moment, so it has to be set before the client
    // is created.
    smtp->SetCaFile(GetTlsCaFile());
    return smtp;
}

std::unique_ptr<QuorvelPop3> MessagingToolkitFactory::CreateQuorvelPop3() {
    auto pop3 = std::make_unique<QvMailPop3>();
    pop3->SetCaFile(GetTlsCaFile());
    return pop3;
}

std::unique_ptr<QuorvelSmsMessage> MessagingToolkitFactory::CreateQuorvelSmsMessage() {
    return std::make_unique<QvSmsMessage>();
}
std::unique_ptr<QuorvelPagerMessage> MessagingToolkitFactory::CreateQuorvelPagerMessage() {
    return std::make_unique<QvPagerMessage>();
}
std::unique_ptr<QuorvelGsm> MessagingToolkitFactory::CreateQuorvelGsm() {
    // QvGsm keeps a reference to this clock, so the clock must outlive the modem object.
    return std::make_unique<QvGsm>(tw::platform::SystemClock());
}
std::unique_ptr<QuorvelHttp> MessagingToolkitFactory::CreateQuorvelHttp() {
    return std::make_unique<QvSmsHttp>(GetTlsCaFile());
}
std::unique_ptr<QuorvelSnpp> MessagingToolkitFactory::CreateQuorvelSnpp() {
    return std::make_unique<QvSnpp>();
}
std::unique_ptr<QuorvelSmpp> MessagingToolkitFactory::CreateQuorvelSmpp() {
    return std::make_unique<QvSmpp>();
}

MessagingToolkitFactory& MessagingToolkits() {
    // Made on the first call, even when several threads race for it, and shared by all callers
    // until the program ends.
    static MessagingToolkitFactory factory;
    return factory;
}
