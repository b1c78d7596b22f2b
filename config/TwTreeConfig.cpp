/*
 * Parses the tree text into items and answers lookups by ID. Parse cuts the text at semicolons,
 * reads the IDs with TwParseTreeId and records each accepted item twice: in the owning list and in
 * m_index, which holds plain pointers to the same items. Lookups go through the index alone, and
 * TwParseTreeList can cut a list found that way into its numbers.
 */
#include "config/TwTreeConfig.h"

#include <cstring>
#include <string_view>

int CTwTreeConfigItem::IsEqual(const CKvcBase* other) const {
    // Null or an object of another class fails the cast and gives 0, here and in the two order
    // tests below.
    const auto* item = dynamic_cast<const CTwTreeConfigItem*>(other);
    return item != nullptr && ID == item->ID ? 1 : 0;
}

int CTwTreeConfigItem::IsGreater(const CKvcBase* other) const {
    const auto* item = dynamic_cast<const CTwTreeConfigItem*>(other);
    return item != nullptr && ID > item->ID ? 1 : 0;
}

int CTwTreeConfigItem::IsLess(const CKvcBase* other) const {
    const auto* item = dynamic_cast<const CTwTreeConfigItem*>(other);
    return item != nullptr && ID < item->ID ? 1 : 0;
}

int32_t TwParseTreeId(const char* text, size_t length) {
    size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    size_t digits = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // Reading stops at the first other character: "12x" gives 12.
        if (value > INT32_MAX) return 0;
    }
    if (digits == 0) return 0;
    return static_cast<int32_t>(negative ? -value : value);
}

void TwParseTreeList(const char* list, std::vector<int32_t>& entries) {
    entries.clear();
    std::string_view rest(list != nullptr ? list : "");
    if (rest.empty()) return;
    for (;;) {
        const size_t comma = rest.find(',');
        // An empty entry counts as 0: "3,,4" gives 3, 0, 4.
        const std::string_view entry = rest.substr(0, comma);
        entries.push_back(TwParseTreeId(entry.data(), entry.size()));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

void CTwTreeConfig::Parse(const char* treeText) {
    RemoveAll();
    // The index points at items the list owned, so both must be emptied together.
    m_index.clear();
    std::string_view rest(treeText != nullptr ? treeText : "");
    while (!rest.empty()) {
        const size_t semicolon = rest.find(';');
        const std::string_view item = rest.substr(0, semicolon);
        // "1=2,0;;2=0" therefore yields item 1 only.
        if (item.empty()) break;
        const size_t equals = item.find('=');
        const std::string_view idText = item.substr(0, equals);
        const std::string_view list =
            equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
        const int32_t id = TwParseTreeId(idText.data(), idText.size());
        // Duplicates are found through the index: the list's own duplicate test walks every
        // item, which a tree of many thousand nodes cannot afford.
        if (id > 0 && m_index.find(id) == m_index.end()) {
            // The view has no terminating null at the item's end; the temporary string supplies
            // one.
            auto* entry = new CTwTreeConfigItem(id, std::string(list).c_str());
            if (Add(entry, 1) != 0) {
                m_index.emplace(id, entry);
            } else {
                // An item the list did not take still belongs to this function.
                delete entry;
            }
        }
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
    }
    Sort();
}

const CKvcString* CTwTreeConfig::FindList(int32_t id) const {
    const auto found = m_index.find(id);
    return found == m_index.end() ? nullptr : &found->second->List;
}

int CTwTreeConfig::FindChildList(int32_t id, CKvcString& list) const {
    const CKvcString* found = FindList(id);
    if (found == nullptr) {
        list = "";
        return -1;
    }
    list = *found;
    return 0;
}
