// Settings texts made of "key:=value" items separated by ";;", and the comparison of toolkit
// version texts. Pure functions: no state, callable from any thread.
#pragma once

#include "foundation/KvcString.h"

// out = the trimmed value of the first item of list whose trimmed key equals key, ignoring
// case, else defaultValue. Items are split at itemSeparator and trimmed; the first empty item
// ends the search. The key is the text before the item's first keyValueSeparator; further
// separators belong to the value. An item without a separator has an empty value.
CKvcString& KvcFindListItem(const char* list, const char* itemSeparator, const char* key,
                            const char* defaultValue, CKvcString& out,
                            const char* keyValueSeparator);

// -1, 0 or 1 as version a is lower than, equal to or higher than b. Each text is cut at its
// first "(" and read as four "."-separated numbers, a missing or empty field being 0. A text
// a that begins with "$" (an unexpanded source-control keyword) compares equal to anything.
int KvcCompareVersions(const char* a, const char* b);
