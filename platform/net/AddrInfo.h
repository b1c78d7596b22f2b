// The owner of a getaddrinfo list: frees the whole list when destroyed or reset.
#pragma once

#include <netdb.h>

#include <memory>

namespace tw::platform::net {

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const noexcept { ::freeaddrinfo(info); }
};

using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

}  // namespace tw::platform::net
