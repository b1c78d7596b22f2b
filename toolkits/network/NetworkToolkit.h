// The network toolkit's objects that this build does not implement yet. They bind, so that the
// toolkit's group loads and the objects that are implemented (ICMP) can run; every operation
// of these fails with 22051 ("Operation not supported by this component"), which a check turns
// into its error result. Owned and used by one thread, as every toolkit object.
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
inline constexpr int32_t kToolkitOperationNotSupported = 22051;

std::unique_ptr<BrennixUdp> CreateUnsupportedBrennixUdp();
