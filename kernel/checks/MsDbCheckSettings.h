// The settings of the ODBC data source and database query checks, read once from a check
// node's configuration by their FromNode. Plain values; FromNode is a pure function, safe from
// any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

struct MsDbOdbcCheckSettings {
    CKvcString Source;
    CKvcString User;
    CKvcString StoredPassword;  // scrambled, as the configuration keeps it

    static MsDbOdbcCheckSettings FromNode(const CTwNode& node);
};

struct MsDbQueryCheckSettings {
    CKvcString Connection;      // the data source or connection text
    CKvcString StoredPassword;  // scrambled, as the configuration keeps it
    CKvcString Sql;
    CKvcString Field;
    // "expected 1||expected 2" and "operator 1||operator 2"; the second condition joins with
    // both or either.
    CKvcString Expected;
    CKvcString Operators;
    bool Both = false;
    bool Either = false;      // counts only without Both
    int32_t CompareMode = 2;  // 1 the field as a number, 2 as a text

    static MsDbQueryCheckSettings FromNode(const CTwNode& node);
};
