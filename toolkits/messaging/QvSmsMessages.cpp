/*
 * Resets the message objects and turns a semicolon-separated recipient text into the list of
 * distinct numbers or IDs that the HTTP and SNPP senders work through.
 */
#include "toolkits/messaging/QvSmsMessages.h"

#include "platform/text/AsciiCase.h"

int32_t QvSmsMessage::Clear() {
    m_recipient.clear();
    m_sender.clear();
    m_data.clear();
    m_sendMode = 0;
    return 0;
}

void QvPagerMessage::Clear() {
    m_recipient.clear();
    m_data.clear();
}

std::vector<std::string> QvSplitRecipients(std::string_view recipients) {
    std::vector<std::string> numbers;
    size_t start = 0;
    while (start <= recipients.size()) {
        // Without a further semicolon the item runs to the end of the text; start then becomes
        // size + 1, which ends the loop.
        const size_t end = std::min(recipients.find(';', start), recipients.size());
        std::string_view item = recipients.substr(start, end - start);
        const size_t first = item.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos) {
            item = item.substr(first, item.find_last_not_of(" \t\r\n") - first + 1);
            // Repeats are dropped ignoring case, keeping the first: "12; ab;;AB" gives "12" and
            // "ab".
            bool repeat = false;
            for (const std::string& n : numbers)
                repeat = repeat || tw::platform::text::EqualsNoCase(n, item);
            if (!repeat) numbers.emplace_back(item);
        }
        start = end + 1;
    }
    return numbers;
}
