// The kind table: which types each kind takes, the trace value names, and that the kernel's
// start-up table creates the classes this table names.
#include "kernel/checks/CheckThreadKind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "config/TwNames.h"
#include "kernel/app/KvsTwKrn.h"
#include "kernel/app/KvsTwKrnKinds.h"

namespace {

// Both ends of a range are tested from each side: kind 6 takes 35 and 40 but refuses 34 and 41, so
// a range widened or narrowed by one fails here. Kind numbers outside the table (0, 20 and -5)
// must give 0 like any refusal, since the function has no other way to report an unknown kind.
TEST(CheckThreadKind, AcceptsByKindAndType) {
    struct Case {
        const char* name;
        int32_t kind;
        int32_t type;
        // Compared as an int, so the function has to return exactly 1 or 0; another non-zero value
        // would fail although it reads as true.
        int accepted;
    } cases[] = {
        {"ICMP takes the ping", 5, 10, 1},
        {"ICMP does not take trace route", 5, 11, 0},
        {"socket takes 35", 6, 35, 1},
        {"socket takes 36", 6, 36, 1},
        {"socket takes 37", 6, 37, 1},
        {"socket takes 38", 6, 38, 1},
        {"socket takes 39", 6, 39, 1},
        {"socket takes 40", 6, 40, 1},
        {"socket does not take 34 (FTP)", 6, 34, 0},
        {"socket does not take 41 (sensor)", 6, 41, 0},
        {"socket takes RADIUS", 6, 300, 1},
        {"Win32 takes the unnamed 51", 13, 51, 1},
        {"WMI takes 70 to 81", 14, 75, 1},
        {"WMI does not take 82", 14, 82, 0},
        {"kind 12 takes nothing", 12, 10, 0},
        {"the trap receiver is handed nothing", 18, TW_CHECK_SNMP_TRAP_RECEIVE, 0},
        {"kind 0 takes nothing", 0, 10, 0},
        {"kind 20 takes nothing", 20, 10, 0},
        {"a negative kind takes nothing", -5, 10, 0},
        {"a folder goes to no kind", 5, TW_NODE_FOLDER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckThreadKindAccepts(c.kind, c.type), c.accepted);
    }
}

// The index is padded with zeros to three digits: 7 gives 007 and 255 fills the width. A kind
// outside the table still yields a name, Unknown plus the index, and kind 12 has a trace name
// although it takes no check and has no class.
TEST(CheckThreadKind, TraceValueNamesCarryTheIndex) {
    struct Case {
        int32_t kind;
        int32_t index;
        const char* name;
    } cases[] = {
        {1, 0, "ThreadVbScript000"},
        {5, 7, "ThreadIcmp007"},
        {10, 12, "ThreadHttpSensatronics012"},
        {12, 1, "ThreadMisc001"},
        {14, 255, "ThreadWMI255"},
        {19, 3, "ThreadSerialDev003"},
        {0, 3, "Unknown003"},
        {20, 3, "Unknown003"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new string for each row, so text left by the row before cannot make a comparison pass.
        CKvcString out;
        EXPECT_STREQ(CheckThreadKindTraceValueName(c.kind, c.index, out).c_str(), c.name);
    }
}

TEST(CheckThreadKind, EveryCheckTypeGoesToOneKindAtMost) {
    // Maps a check type to the first kind that claims it. The first loop fills it, and the last
    // loop uses it to look for named types that no kind takes, so the order of the two loops
    // matters.
    std::map<int32_t, int32_t> owner;
    for (const CheckThreadKindInfo& info : CheckThreadKinds()) {
        for (int32_t type : info.AcceptedTypes) {
            SCOPED_TRACE(type);
            // emplace leaves an existing entry alone and reports false, so on a duplicate the
            // message still names the kind that came first. The key exists by then in either case,
            // and reading owner[type] adds nothing to the map.
            EXPECT_TRUE(owner.emplace(type, static_cast<int32_t>(info.Kind)).second)
                << "also taken by kind " << owner[type];
            // Every accepted type is a named check type, but for 51.
            if (type != 51) {
                bool named = false;
                for (const TwCheckTypeEntry& entry : kTwCheckTypes) named |= entry.Type == type;
                EXPECT_TRUE(named);
            }
        }
    }
    // And every named type but the received trap (matched by the dispatcher) has its kind.
    for (const TwCheckTypeEntry& entry : kTwCheckTypes) {
        // Kind 18 accepts nothing, as the first test shows, so this type has no owner and its
        // count would be 0.
        if (entry.Type == TW_CHECK_SNMP_TRAP_RECEIVE) continue;
        EXPECT_EQ(owner.count(entry.Type), 1u) << entry.Name;
    }
}

TEST(CheckThreadKind, RowsAreInKindOrderAndFoundByClass) {
    // A running number instead of the row's own: a gap, a repeated kind or two swapped rows make
    // the next comparison fail.
    int32_t expected = kCheckThreadKindFirst;
    for (const CheckThreadKindInfo& info : CheckThreadKinds()) {
        EXPECT_EQ(static_cast<int32_t>(info.Kind), expected);
        // Compares addresses: the lookup has to return the row inside the table itself, and a copy
        // with equal contents would fail.
        EXPECT_EQ(CheckThreadKindFind(expected), &info);
        // The row of kind 12 has no class name, so there is nothing to look it up by.
        if (info.ClassName != nullptr) {
            EXPECT_EQ(CheckThreadKindFindClass(info.ClassName), &info);
        }
        ++expected;
    }
    // Catches a table that ends too early. Its rows would all pass the loop, but the count would
    // stop short of one past the last kind.
    EXPECT_EQ(expected, kCheckThreadKindLast + 1);
    EXPECT_EQ(CheckThreadKindFind(0), nullptr);
    EXPECT_EQ(CheckThreadKindFind(20), nullptr);
    EXPECT_EQ(CheckThreadKindFindClass("CWThreadCheckNothing"), nullptr);
    EXPECT_EQ(CheckThreadKindFind(12)->ClassName, nullptr);
}

// The start-up creates each kind through the factory its row gives, and names the class of
// this table, so that the two can never name different classes.
TEST(CheckThreadKind, TheKernelStartUpCreatesTheClassesOfThisTable) {
    const KernelContext context = KernelRealContext();
    std::set<std::string> startUpClasses;
    // Here kind is a position counted from 0 in the start-up arrays, not a kind number.
    // CheckKinds, CheckThreads and kKernelCheckKinds are read at the same position and must stay
    // in step; the kind number itself comes from the Kind field.
    for (int kind = 0; kind < kKernelCheckKindCount; ++kind) {
        const KernelCheckKind& row = context.CheckKinds[kind];
        SCOPED_TRACE(row.ClassName);
        startUpClasses.insert(row.ClassName);
        const CheckThreadKindInfo* info = CheckThreadKindFindClass(row.ClassName);
        // ASSERT because info is dereferenced next; a class unknown to the table ends the test
        // here.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->Kind, kKernelCheckKinds[kind].Kind);
        // Both sides are reduced to yes or no: a row with a factory must have a filled
        // CheckThreads entry, and a row without one an empty entry.
        EXPECT_EQ(static_cast<bool>(context.CheckThreads[kind]),
                  kKernelCheckKinds[kind].Create != nullptr);
    }
    // The opposite direction: the loop above finds start-up classes that the table lacks, this one
    // finds table classes that the start-up leaves out.
    for (const CheckThreadKindInfo& info : CheckThreadKinds()) {
        if (info.ClassName == nullptr) continue;
        EXPECT_EQ(startUpClasses.count(info.ClassName), 1u) << info.ClassName;
    }
    EXPECT_NE(KernelCheckKindFactory(CheckThreadKind::Icmp), nullptr);
}

}  // namespace
