// The service-name cache over a lister of fixed units that counts how often it is asked.
#include "kernel/queues/ServiceNames.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The lister made here captures this object, so a Units must outlive the CServiceNames it serves.
// Changes to List or Result take effect on the next listing.
struct Units {
    std::vector<std::pair<std::string, std::string>> List = {
        {"nginx.service", "A high performance web server"},
        {"NetworkManager.service", "Network Manager"},
        {"getty@tty1.service", "Getty on tty1"},
    };
    // A value other than 0 is returned before a single unit is visited.
    int32_t Result = 0;
    int Calls = 0;

    // Calls goes up before Result is checked, so failed listings count too. The computer name is
    // ignored: every computer has the same units.
    ServiceNameLister Lister() {
        return [this](const CKvcString&, const ServiceNameVisitor& visit) {
            ++Calls;
            if (Result != 0) return Result;
            for (const auto& [name, description] : List) visit(name.c_str(), description.c_str());
            return 0;
        };
    }
};

// A name matches on the description, the full unit name or the unit name without ".service", in
// any case. "nginx.socket" finds nothing although "nginx.service" is listed. A name absent from a
// good listing gives -3.
TEST(ServiceNamesTest, NamesTurnIntoTheUnitNameOfTheComputer) {
    struct Case {
        const char* asked;
        int32_t result;
        const char* key;
    };
    const Case cases[] = {
        {"A HIGH performance web server", 0, "nginx.service"},
        {"networkmanager", 0, "NetworkManager.service"},
        {"NETWORKMANAGER.SERVICE", 0, "NetworkManager.service"},
        {"getty@tty1", 0, "getty@tty1.service"},
        {"postgresql", -3, ""},
        {"nginx.socket", -3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        Units units;
        CServiceNames names("T", units.Lister());
        // Filled beforehand, so the rows expecting "" prove that a miss clears the key.
        CKvcString key = "left over";
        EXPECT_EQ(c.result, names.Lookup("db01", c.asked, key));
        EXPECT_EQ(c.key, key.str());
    }
}

TEST(ServiceNamesTest, AFoundNameIsAnsweredFromTheCacheForEveryComputer) {
    Units units;
    CServiceNames names("T", units.Lister());
    CKvcString key;
    ASSERT_EQ(0, names.Lookup("db01", "Network Manager", key));
    // From here a new listing would fail, so each 0 below can only come from the cache. The name
    // was kept under one computer and one spelling, yet answers for others.
    units.Result = -1;  // no computer could answer now
    for (const char* computer : {"db01", "db02", ""}) {
        SCOPED_TRACE(computer);
        EXPECT_EQ(0, names.Lookup(computer, "network MANAGER", key));
        EXPECT_EQ("NetworkManager.service", key.str());
    }
    EXPECT_EQ(1, units.Calls);
    EXPECT_EQ(1, names.GetCount());
}

TEST(ServiceNamesTest, AListerFailureIsReportedAndNothingIsKept) {
    struct Case {
        const char* behaviour;
        int32_t listed;
        int32_t result;
    };
    // -1 and -2 pass through unchanged, while another failure such as -7 is folded into -2.
    const Case cases[] = {
        {"computer not reached", -1, -1},
        {"units not read", -2, -2},
        {"other failure of the list", -7, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        Units units;
        units.Result = c.listed;
        CServiceNames names("T", units.Lister());
        CKvcString key = "left over";
        EXPECT_EQ(c.result, names.Lookup("db01", "nginx", key));
        EXPECT_EQ("", key.str());
        EXPECT_EQ(0, names.GetCount());
    }
    CServiceNames unlisted("T");
    CKvcString key;
    EXPECT_EQ(-1, unlisted.Lookup("db01", "nginx", key)) << "no lister: nothing reached";
}

TEST(ServiceNamesTest, OnceTheCacheIsFullNewNamesAreListedEachTime) {
    Units units;
    units.List.clear();
    // One unit more than the cache holds. Numbering starts at 0, so the extra one is "unit"
    // followed by kServiceNamesMaxFilled itself.
    for (int i = 0; i < kServiceNamesMaxFilled + 1; ++i) {
        units.List.emplace_back("unit" + std::to_string(i) + ".service", "");
    }
    CServiceNames names("T", units.Lister());
    CKvcString key;
    for (int i = 0; i < kServiceNamesMaxFilled; ++i) {
        ASSERT_EQ(0, names.Lookup("db01", ("unit" + std::to_string(i)).c_str(), key));
    }
    EXPECT_EQ(kServiceNamesMaxFilled, names.GetCount());
    const std::string last = "unit" + std::to_string(kServiceNamesMaxFilled);
    // Taken after the filling, so the difference counts just the listings of the extra name.
    const int before = units.Calls;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0, names.Lookup("db01", last.c_str(), key));
        EXPECT_EQ(last + ".service", key.str());
    }
    EXPECT_EQ(before + 2, units.Calls) << "the name past the last slot is never kept";
    EXPECT_EQ(kServiceNamesMaxFilled, names.GetCount());
    EXPECT_EQ(0, names.Lookup("db01", "unit0", key));
    EXPECT_EQ(before + 2, units.Calls) << "the kept ones still answer from the cache";
}

}  // namespace
