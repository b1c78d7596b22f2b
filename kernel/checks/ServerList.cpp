/*
 * Keeps computers in a list, with equality and order defined by the items themselves. Parse cuts a
 * configured text into fields and passes each one to AddServer, which gives up the new item only
 * when the list accepts it. IsGreater and IsLess both rest on Order, so they cannot contradict
 * each other. The description and the two numbers take no part in comparing.
 */
#include "kernel/checks/ServerList.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "foundation/KvcValidate.h"
#include "platform/text/AsciiCase.h"

namespace {

// The four octets of an address as texts; "0" for those missing.
std::vector<std::string> Octets(const std::string& address) {
    // Prefilled, so that empty or missing octets keep "0": "10..3" gives 10, 0, 3, 0.
    std::vector<std::string> octets(4, std::string(1, '0'));
    size_t start = 0;
    // After a trailing dot start equals the size, which is still a valid position to search from;
    // the empty rest leaves the "0" in place.
    for (size_t i = 0; i < 4 && start <= address.size(); ++i) {
        const size_t dot = address.find('.', start);
        const size_t end = dot == std::string::npos ? address.size() : dot;
        if (end > start) octets[i] = address.substr(start, end - start);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return octets;
}

}  // namespace

CServerListItem::CServerListItem(const char* name, const char* description, int32_t number1,
                                 int32_t number2)
    : CKvcBase("CServerListItem"),
      m_name(name != nullptr ? name : ""),
      m_description(description != nullptr ? description : ""),
      m_number1(number1),
      m_number2(number2) {}

CServerListItem::~CServerListItem() = default;

int CServerListItem::IsEqual(const CKvcBase* other) const {
    const auto* item = dynamic_cast<const CServerListItem*>(other);
    return item != nullptr && tw::platform::text::EqualsNoCase(m_name.str(), item->m_name.str())
               ? 1
               : 0;
}

int CServerListItem::Order(const CKvcBase* other) const {
    const auto* item = dynamic_cast<const CServerListItem*>(other);
    // An item of another class counts as neither greater nor less.
    if (item == nullptr) return 0;
    CKvcString a(m_name), b(item->m_name);
    a.Trim();
    b.Trim();
    if (KvcIsIPv4(m_name.c_str()) == 1 && KvcIsIPv4(item->m_name.c_str()) == 1) {
        const std::vector<std::string> mine = Octets(a.str());
        const std::vector<std::string> theirs = Octets(b.str());
        for (size_t i = 0; i < 4; ++i) {
            if (mine[i] == theirs[i]) continue;
            const long x = std::strtol(mine[i].c_str(), nullptr, 10);
            const long y = std::strtol(theirs[i].c_str(), nullptr, 10);
            return x > y ? 1 : x < y ? -1 : 0;
        }
        return 0;
    }
    const int order = tw::platform::text::CompareNoCase(m_name.str(), item->m_name.str());
    return order > 0 ? 1 : order < 0 ? -1 : 0;
}

int CServerListItem::IsGreater(const CKvcBase* other) const { return Order(other) > 0 ? 1 : 0; }

int CServerListItem::IsLess(const CKvcBase* other) const { return Order(other) < 0 ? 1 : 0; }

// The copy is a new heap object that the caller must take over.
CKvcBase* CServerListItem::Clone() const {
    return new CServerListItem(m_name.c_str(), m_description.c_str(), m_number1, m_number2);
}

CServerList::CServerList() : CKvcList(1, "CServerList") {}

CServerList::~CServerList() = default;

int CServerList::AddServer(const char* name, const char* description) {
    auto item = std::make_unique<CServerListItem>(name, description);
    // When the list refuses the item, the unique_ptr still owns it and frees it on return.
    // Releasing it before the result is known would leak a refused item.
    if (Add(item.get(), 0) != 1) return 0;
    item.release();  // the list owns it now
    return 1;
}

void CServerList::Parse(const char* text) {
    RemoveAll();
    CKvcString all(text != nullptr ? text : "");
    // With one kind of separator left, the loop has to look for commas only.
    all.Replace(";", ",", 1);
    const std::string& fields = all.str();
    for (size_t start = 0; start <= fields.size();) {
        const size_t comma = fields.find(',', start);
        const size_t end = comma == std::string::npos ? fields.size() : comma;
        CKvcString field(fields.substr(start, end - start));
        field.Trim();
        // An empty field ends the parsing, it is not skipped: "a; b,,c" gives a and b. An empty or
        // null text ends here at once and leaves the list empty.
        if (field.IsEmpty()) break;
        CKvcString description;
        TwFormatServerName(field.c_str(), description);
        AddServer(field.c_str(), description.c_str());
        // Without a further comma, end is the size of the text, so start passes it and the loop
        // stops.
        start = end + 1;
    }
}
