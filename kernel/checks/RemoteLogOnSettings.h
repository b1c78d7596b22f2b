// The part of a check's settings that the checks of another computer share: the computer and
// whether to log on to it with the server credentials stored under a name. Read from a node's
// configuration by FromNode; a plain value, FromNode a pure function, safe from any thread.
#pragma once

#include "config/TwNode.h"
#include "foundation/KvcString.h"

struct RemoteLogOnSettings {
    CKvcString Computer;
    bool UseCredentials = false;
    CKvcString CredentialsKey;  // the name the credentials are stored under

    static RemoteLogOnSettings FromNode(const CTwNode& node);
};
