// The settings of the Oracle connectivity check, read once from a check node's configuration
// by FromNode. A plain value; FromNode is a pure function, safe from any thread.
#pragma once

#include "config/TwNode.h"
#include "foundation/KvcString.h"

struct OracleDbCheckSettings {
    CKvcString Database;
    bool LogOn = false;  // log on with User, else only ask whether the listener answers
    CKvcString User;
    CKvcString StoredPassword;  // scrambled, as the configuration keeps it

    static OracleDbCheckSettings FromNode(const CTwNode& node);
};
