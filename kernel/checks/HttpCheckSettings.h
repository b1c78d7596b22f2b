// The settings of the web site check, read once from a check node's configuration by
// FromNode. A plain value; FromNode is a pure function, safe from any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

struct HttpSiteCheckSettings {
    CKvcString Address;  // host, or a pasted URL with its own scheme
    CKvcString Path;
    bool Https = false;
    bool UseProxy = false;
    CKvcString ProxyServer;
    bool ProxyLogOn = false;
    CKvcString ProxyAccount;
    CKvcString ProxyStoredPassword;  // scrambled, as the configuration keeps it
    bool WebLogOn = false;
    CKvcString WebAccount;
    CKvcString WebStoredPassword;  // scrambled, as the configuration keeps it
    int32_t MaxSeconds = 0;
    bool EnforceMaxTime = false;  // counts only with MaxSeconds above 0
    bool MatchText = false;
    CKvcString Pattern;
    bool WantAbsent = false;  // the pattern must not stand in the page

    static HttpSiteCheckSettings FromNode(const CTwNode& node);
};
