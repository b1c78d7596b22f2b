// Recipient texts parsed into addresses and group references, expanded with the distribution
// groups of one notification type, and joined request keys split again.
#include "config/TwRecipients.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/TwCredentials.h"

namespace {

// The items of a parsed text: "~<ID>" for a group reference, else the address.
std::vector<std::string> Items(const CTwRecipients& recipients) {
    std::vector<std::string> out;
    // The list object keeps the walk position itself, since GetNext takes no argument. Two walks
    // over one list must therefore not be nested.
    for (const CTwRecipient* item = recipients.GetFirst(); item != nullptr;
         item = recipients.GetNext()) {
        // The kind comes from Group, not from GroupID. "~ops" parses to a reference with ID 0 and
        // must still show up as "~0" here, not as an address.
        out.push_back(item->Group != 0 ? std::string("~").append(std::to_string(item->GroupID))
                                       : item->Address.str());
    }
    return out;
}

std::string Joined(const CTwRecipientsEx& list) {
    CKvcString out;
    list.Join(out);
    return out.str();
}

std::vector<std::string> Walked(const CTwRecipientsEx& list) {
    std::vector<std::string> out;
    CKvcString address;
    // An empty address marks the end of the walk, so the list must never hold one. On an empty
    // list GetFirst already hands back an empty address and the body does not run.
    for (list.GetFirst(address); !address.IsEmpty(); list.GetNext(address)) {
        out.push_back(address.str());
    }
    return out;
}

}  // namespace

TEST(TwRecipients, ParsingTakesTrimmedFieldsAndSkipsEmptyOnes) {
    struct Case {
        const char* behaviour;
        const char* text;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"an address repeated in other case is kept once", "ops; ~3 ;OPS", {"ops", "~3"}},
        {"a repeated group reference is kept once", "~3;~3", {"~3"}},
        {"a leading separator is skipped", ";a;b", {"a", "b"}},
        {"an empty field is skipped", "a;;b", {"a", "b"}},
        {"a blank field is skipped", "a; \t ;b", {"a", "b"}},
        {"separators alone are empty", ";;;", {}},
        {"blanks, tabs and line breaks are trimmed",
         "\ta@example.org \r\n;\n~12\t",
         {"a@example.org", "~12"}},
        {"a reference that is no number is group 0", "~ops", {"~0"}},
        {"an address and a reference may share a text", "7;~7", {"7", "~7"}},
        {"an empty text", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const CTwRecipients recipients(c.text);
        // Comparing whole vectors checks the order as well. For "ops; ~3 ;OPS" the first spelling
        // stays in first place, giving "ops", "~3".
        EXPECT_EQ(c.items, Items(recipients));
    }
}

// IsEqual is stricter than the list. It tells "ops" from "OPS", while adding to a list ignores
// letter case.
TEST(TwRecipients, RecipientsCompareByKindGroupAndExactAddress) {
    const CTwRecipient group3(3), otherGroup3(3), group4(4);
    const CTwRecipient ops("ops"), upperOps("OPS"), address3("3");
    EXPECT_EQ(1, group3.IsEqual(&otherGroup3));
    EXPECT_EQ(0, group3.IsEqual(&group4));
    EXPECT_EQ(0, ops.IsEqual(&upperOps)) << "letter case counts";
    EXPECT_EQ(0, group3.IsEqual(&address3));

    CTwRecipients recipients;
    EXPECT_NE(nullptr, recipients.AddAddress("ops"));
    // A null result means the address was refused as a repeat: "Ops" matches the "ops" added above
    // when case is ignored.
    EXPECT_EQ(nullptr, recipients.AddAddress("Ops"));
    EXPECT_NE(nullptr, recipients.AddGroup(3));
    EXPECT_EQ(nullptr, recipients.AddGroup(3));
    recipients.RemoveAll();
    EXPECT_EQ(0, recipients.GetCount());
}

TEST(TwRecipients, ExpansionReplacesGroupsByTheirMembersWithoutRepeats) {
    CTwDistributionGroups groups;
    groups.Add(3, "Ops", "b;c");
    // The empty field after "a" ends the member list, so "never" must not appear in any result
    // below. This differs from recipient texts, where an empty field is merely skipped.
    groups.Add(4, "Night", "D;a;;never");
    struct Case {
        const char* behaviour;
        const char* text;
        const char* joined;
    };
    const Case cases[] = {
        {"members after the direct addresses, a repeat kept at its first place", "c;~3", "c;b"},
        {"a group that is not there expands to nothing", "~7", ""},
        {"an unknown group is skipped, the rest still read", "a;~7;~3", "a;b;c"},
        {"members repeated across groups and in other case are kept once", "~3;~4;d;B", "b;c;D;a"},
        {"only addresses", "x;y", "x;y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const CTwRecipients recipients(c.text);
        // Items are expanded in text order and repeats are dropped ignoring case. For "~3;~4;d;B",
        // group 3 gives b and c, group 4 gives D and a, then d and B are already there, so the
        // result is "b;c;D;a".
        const CTwRecipientsEx expanded(recipients, groups);
        EXPECT_EQ(c.joined, Joined(expanded));
    }
}

// Splitting a joined list uses other rules than parsing a recipient text: no trimming and no group
// references. "a; ;b" keeps the blank as an address, where the parser would skip it.
TEST(TwRecipients, AJoinedListSplitsBackAsItStands) {
    struct Case {
        const char* behaviour;
        const char* text;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"fields taken untrimmed", "a; b;c ", {"a", " b", "c "}},
        {"a tilde has no meaning here", "~3;x", {"~3", "x"}},
        {"repeats ignoring case dropped", "a;A;b", {"a", "b"}},
        {"an empty field is skipped", "a;;b", {"a", "b"}},
        {"leading and trailing separators are skipped", ";a;b;", {"a", "b"}},
        {"a blank field is an address as it stands", "a; ;b", {"a", " ", "b"}},
        {"an empty text", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const CTwRecipientsEx list{CKvcString(c.text)};
        EXPECT_EQ(c.addresses, Walked(list));
    }
}

// Add returns 1 when the address is taken and 0 when it is refused. An empty address would end a
// walk too early and would be skipped when the joined text is split again.
TEST(TwRecipients, AddRefusesRepeatsAndEmptyAddressesSoTheJoinedListSplitsBackWhole) {
    CTwRecipientsEx list;
    EXPECT_EQ(1, list.Add("a"));
    EXPECT_EQ(0, list.Add("A"));
    EXPECT_EQ(0, list.Add(""));
    EXPECT_EQ(1, list.Add("b"));
    EXPECT_EQ("a;b", Joined(list));

    const CTwRecipientsEx again{CKvcString(Joined(list))};
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), Walked(again));
    list.RemoveAll();
    EXPECT_EQ("", Joined(list));
    // The old content shows that GetFirst clears its argument on an empty list and does not leave
    // it untouched.
    CKvcString address = "stale";
    list.GetFirst(address);
    EXPECT_EQ("", address.str());
}
