// MessagingToolkitFactory: the messaging group's real objects (the e-mail message, the SMTP and
// POP3 clients, the SMS and pager messages, the GSM modem, the HTTP SMS gateway, SNPP and
// SMPP), for programs that use this group alone and as the base of a factory with more groups.
// MessagingToolkits() is the process-wide one, which the group's wrappers use when neither the
// thread nor the program installed a factory.
#pragma once

#include <memory>

#include "toolkits/ToolkitFactory.h"

class MessagingToolkitFactory : public TlsToolkitFactory {
public:
    // Mail (toolkits/messaging/MessagingMailObjects.cpp)
    std::unique_ptr<QuorvelEMailMessage> CreateQuorvelEMailMessage() override;
    std::unique_ptr<QuorvelSmtp> CreateQuorvelSmtp() override;
    std::unique_ptr<QuorvelPop3> CreateQuorvelPop3() override;
    // SMS and pager (toolkits/messaging/QvSmsMessages.cpp, QvGsm.cpp, QvSmsHttp.cpp, QvSnpp.cpp,
    // QvSmpp.cpp)
    std::unique_ptr<QuorvelSmsMessage> CreateQuorvelSmsMessage() override;
    std::unique_ptr<QuorvelPagerMessage> CreateQuorvelPagerMessage() override;
    std::unique_ptr<QuorvelGsm> CreateQuorvelGsm() override;
    std::unique_ptr<QuorvelHttp> CreateQuorvelHttp() override;
    std::unique_ptr<QuorvelSnpp> CreateQuorvelSnpp() override;
    std::unique_ptr<QuorvelSmpp> CreateQuorvelSmpp() override;
};

// The process-wide messaging factory.
MessagingToolkitFactory& MessagingToolkits();

// The factory the messaging wrappers created on the calling thread take their objects from.
inline ToolkitFactory& CurrentMessagingToolkitFactory() {
    return CurrentToolkitFactory(MessagingToolkits());
}
