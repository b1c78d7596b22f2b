// What the network toolkit's objects share: the build they report and the walk over a list
// they hold; and the UDP object, which has the common part of a network object only (its last
// error, 0 after Clear) and binds with the group. Owned and used by one thread, as every
// toolkit object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/KvcErrorCatalogue.h"
#include "toolkits/Toolkit.h"

// The build that the network toolkit's objects report, inside the loader's window.
inline constexpr const char* kNetworkToolkitBuild = "4.2.101.1";

// The next item of a list an object walks, null with kToolkitNoMoreItems in code after the
// last; next counts on.
template <class Item>
const Item* NextListItem(const std::vector<Item>& items, size_t& next, int32_t& code) {
    if (next >= items.size()) {
        code = kToolkitNoMoreItems;
        return nullptr;
    }
    code = 0;
    return &items[next++];
}
std::unique_ptr<BrennixUdp> CreateUnsupportedBrennixUdp();
