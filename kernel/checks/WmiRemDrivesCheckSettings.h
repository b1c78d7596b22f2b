// The settings of the removable drives check, read once from a check node's configuration by
// FromNode. A plain value; FromNode is a pure function, safe from any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

struct WmiRemDrivesCheckSettings {
    bool ComputersListed = false;  // the computers of Computers, else those of Domain
    CKvcString Computers;
    CKvcString Domain;
    bool Ping = false;  // a computer that does not answer a ping counts as offline
    bool UseAllowed = false;
    CKvcString Allowed;  // "computer;;drive" entries separated by "||"
    bool UseCredentials = false;
    CKvcString CredentialsKey;  // the name the credentials of every computer are stored under

    static WmiRemDrivesCheckSettings FromNode(const CTwNode& node);
};
