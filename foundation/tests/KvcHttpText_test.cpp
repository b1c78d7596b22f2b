/*
 * Looks up HTTP status codes and compares the text with a table of expected wordings, where a code
 * without an entry, such as 305 or -1, gives "Generic Error".
 */
#include "foundation/KvcHttpText.h"

#include <gtest/gtest.h>

namespace {

TEST(KvcGetHttpStatusText, Table) {
    struct Case {
        const char* behaviour;
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {"first entry", 100, "Continue"},
        {"OK", 200, "OK"},
        {"redirect", 302, "Found"},
        {"unused code keeps its entry", 306, "(Unused)"},
        {"own wording for 404", 404, "Page Not Found"},
        {"own wording for 410", 410, "Page Does Not Exist"},
        {"own capitalisation", 413, "Request Entity too large"},
        {"server error", 500, "Internal Server Error"},
        {"last entry", 505, "HTTP Version Not Supported"},
        {"305 has no entry", 305, "Generic Error"},
        {"gap in the table", 418, "Generic Error"},
        {"unknown code", 999, "Generic Error"},
        {"zero", 0, "Generic Error"},
        {"negative", -1, "Generic Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Starts with other text, so old content carried into the result would fail the
        // comparison. The fallback codes need this as much as the known ones.
        CKvcString out("stale");
        EXPECT_STREQ(KvcGetHttpStatusText(c.code, out).c_str(), c.expected);
    }
}

}  // namespace
