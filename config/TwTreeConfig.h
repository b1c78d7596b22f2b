// The tree text of the configuration database parsed into items: "1=2,0;2=0,3,4,0;3=5,0".
// Each item is a node's ID and its list: the first child (0: none), then, for the first node
// of a level, the nodes after it on that level up to the first 0. CTwTreeConfig owns its
// items, sorted by ID, and finds an item's list by ID in constant time. One thread at a time.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/KvcBase.h"
#include "foundation/KvcList.h"
#include "foundation/KvcString.h"

class CTwTreeConfigItem : public CKvcBase {
public:
    CTwTreeConfigItem() = default;
    CTwTreeConfigItem(int32_t id, const char* list) : ID(id), List(list) {}

    // Compared by ID.
    int IsEqual(const CKvcBase* other) const override;
    int IsGreater(const CKvcBase* other) const override;
    int IsLess(const CKvcBase* other) const override;

    int32_t ID = 0;
    CKvcString List;  // decimal IDs separated by ","
};

class CTwTreeConfig : public CKvcList {
public:
    CTwTreeConfig() : CKvcList(1, "TwTreeConfig") {}

    // Empties the list, then adds an item for each "ID=list" of the text with an ID above 0,
    // up to the first empty item, and sorts by ID. An ID given twice keeps its first list.
    void Parse(const char* treeText);
    // 0 and the item's list, or -1 and "" when no item has that ID.
    int FindChildList(int32_t id, CKvcString& list) const;
    // The item's list, or null.
    const CKvcString* FindList(int32_t id) const;

private:
    std::unordered_map<int32_t, const CTwTreeConfigItem*> m_index;  // the items by ID
};

// The entries of a tree list in order, each the decimal value of its text (0 when the text
// is not a number in the 32-bit range).
void TwParseTreeList(const char* list, std::vector<int32_t>& entries);
// The decimal value of an ID text: leading blanks, an optional sign and digits; 0 when there
// are none or the value leaves the 32-bit range.
int32_t TwParseTreeId(const char* text, size_t length);
