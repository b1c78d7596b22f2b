// Server credentials, distribution groups and their CTwCfg readers, through the real SQLite
// store and, for the record loop's failures, a store that scripts the group records.
#include "config/TwCredentials.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwCfgSchema.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwScramble.h"
#include "config/tests/ForwardingCfgStore.h"
#include "config/tests/TwCfgTestFixture.h"

namespace {

std::string Text(CTwCfgServerCredentials& list) {
    CKvcString out;
    list.ToString(out);
    return out.str();
}

std::vector<std::string> Members(const CTwDistributionGroup& group) {
    std::vector<std::string> out;
    CKvcString member;
    // An empty string is the only end mark, so an empty member in the middle also ends the loop.
    for (group.GetFirstMember(member); !member.IsEmpty(); group.GetNextMember(member)) {
        out.push_back(member.str());
    }
    return out;
}

// "ID:Name:Members" of each group in list order.
std::vector<std::string> Listed(CTwDistributionGroups& groups) {
    std::vector<std::string> out;
    for (CKvcBase* item = groups.GetFirst(); item != nullptr; item = groups.GetNext()) {
        // The cast is unchecked and relies on the list holding nothing but CTwDistributionGroup
        // objects.
        const auto* group = static_cast<const CTwDistributionGroup*>(item);
        out.push_back(std::to_string(group->ID) + ":" + group->Name.str() + ":" +
                      group->Members.str());
    }
    return out;
}

}  // namespace

// ---- Server credentials ----------------------------------------------------------------------

TEST(TwServerCredentials, ParseKeepsTrimmedEntriesUpToTheFirstEmptyOne) {
    struct Case {
        const char* behaviour;
        const char* text;
        const char* listed;  // ToString of the result
    };
    // Fields are separated by ";;" and entries by "||". An entry that is blank as a whole ends the
    // parse, while one that has other fields but no server, such as ";;u;;p", is only skipped.
    // Trimming also removes line ends, as the "\r\n" after AB12 shows. ToString writes both field
    // separators even for empty fields, so "host" becomes "host;;;;".
    const Case cases[] = {
        {"empty text gives an empty list", "", ""},
        {"a repeated server (any case) keeps the first entry", "srv1;;admin;;x||SRV1;;other;;y",
         "srv1;;admin;;x"},
        {"blanks around fields and entries are trimmed", "  srv2 ;; bob ;; AB12 \r\n||srv3;;c;;d",
         "srv2;;bob;;AB12||srv3;;c;;d"},
        {"an entry without a server is skipped, the next still read", ";;u;;p|| ;;v;;q||srv4;;e;;f",
         "srv4;;e;;f"},
        {"an empty entry ends the text", "a;;b;;c||||d;;e;;f", "a;;b;;c"},
        {"a blank entry ends the text", "a;;b;;c||  ||d;;e;;f", "a;;b;;c"},
        {"missing user and password read as empty", "host", "host;;;;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwCfgServerCredentials list;
        list.Parse(c.text);
        EXPECT_EQ(c.listed, Text(list));
    }
}

TEST(TwServerCredentials, FindIgnoresCaseAndClearsItsOutputsWhenMissing) {
    CTwCfgServerCredentials list;
    // The second entry repeats the first server in capitals and is dropped, so each spelling below
    // must give admin and x, never other and y.
    list.Parse("srv1;;admin;;x||SRV1;;other;;y||db;;sa;;z");
    CKvcString user, password;
    for (const char* server : {"srv1", "SRV1", "Srv1"}) {
        SCOPED_TRACE(server);
        EXPECT_EQ(1, list.Find(server, user, password));
        EXPECT_EQ("admin", user.str());
        EXPECT_EQ("x", password.str());
    }
    // Both strings still hold the values of the last hit, so the empty results prove that a miss
    // clears them. Otherwise a caller could go on with another server's login.
    EXPECT_EQ(0, list.Find("srv2", user, password));
    EXPECT_EQ("", user.str());
    EXPECT_EQ("", password.str());
}

TEST(TwServerCredentials, ToStringPutsOneSeparatorBetweenEntriesAndParsesBack) {
    CTwCfgServerCredentials list;
    EXPECT_EQ(1, list.Add("web01", "svc", "0A0B0C41"));
    EXPECT_EQ(1, list.Add("db01", "sa", ""));
    // A refused Add returns 0 and leaves the existing entry as it was: the text below still has
    // svc and 0A0B0C41 for web01.
    EXPECT_EQ(0, list.Add("WEB01", "other", "FF"));
    const std::string text = Text(list);
    // The empty password leaves the text ending in ";;", which must parse back as an empty field
    // and not as a further entry.
    EXPECT_EQ("web01;;svc;;0A0B0C41||db01;;sa;;", text);

    CTwCfgServerCredentials again;
    again.Parse(text.c_str());
    EXPECT_EQ(text, Text(again));
    EXPECT_EQ(2, again.GetCount());
}

TEST(TwServerCredentials, ParseReplacesWhatTheListHeld) {
    CTwCfgServerCredentials list;
    list.Parse("old;;u;;p");
    // If Parse only appended, the result would be "old;;u;;p||new;;v;;q".
    list.Parse("new;;v;;q");
    EXPECT_EQ("new;;v;;q", Text(list));
}

TEST(TwServerCredentials, ANonOwningListFreesTheEntriesItCreated) {
    // Run under LeakSanitizer: entries made by Add and Parse must not outlive the list.
    CTwCfgSingleServerCredentials borrowed("borrowed", "u", "p");
    {
        // The 0 makes the list leave foreign entries alone, yet it must still free those it
        // creates itself, so it has to tell the two kinds apart.
        CTwCfgServerCredentials list(0);
        // The class's own Add, which takes three strings, hides the base version for ready-made
        // objects; the cast reaches that one.
        EXPECT_EQ(1, static_cast<CKvcList&>(list).Add(&borrowed, 0));
        EXPECT_EQ(1, list.Add("a", "u", "p"));
        // Borrowed entries take part in the duplicate check too, again without regard to case.
        EXPECT_EQ(0, list.Add("BORROWED", "u", "p"));
        // Parse empties the list first: it has to free entry "a" but merely let go of the borrowed
        // one.
        list.Parse("b;;u;;p||c;;u;;p");
        EXPECT_EQ("b;;u;;p||c;;u;;p", Text(list));
    }
    // The object lives on the stack, so a list that deleted it would corrupt memory. It is read
    // after the list is gone to show that it survived.
    EXPECT_EQ("borrowed", borrowed.Server.str());
}

// ---- Distribution groups ---------------------------------------------------------------------

TEST(TwDistributionGroup, MembersComeOneByOneThenEmpty) {
    struct Case {
        const char* behaviour;
        const char* members;
        std::vector<std::string> expected;
    };
    // Since an empty member means the end, "a;;b" yields only "a" and whatever follows the gap is
    // never reached. A trailing ";" is the same case with nothing behind it.
    const Case cases[] = {
        {"two members", "a;b", {"a", "b"}},
        {"no members", "", {}},
        {"an empty member ends the list", "a;;b", {"a"}},
        {"a trailing separator adds nothing", "ops@example.org;", {"ops@example.org"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const CTwDistributionGroup group(3, "Ops", c.members);
        EXPECT_EQ(c.expected, Members(group));
    }

    const CTwDistributionGroup group(3, "Ops", "a;b");
    CKvcString member;
    group.GetFirstMember(member);
    group.GetNextMember(member);
    // The third call has already run past "b"; the further one below must neither wrap round to
    // "a" nor read beyond the text.
    group.GetNextMember(member);
    EXPECT_EQ("", member.str());
    group.GetNextMember(member);
    EXPECT_EQ("", member.str()) << "stays empty past the end";
    group.GetFirstMember(member);
    EXPECT_EQ("a", member.str()) << "GetFirstMember starts over";
}

TEST(TwDistributionGroups, OneGroupPerId) {
    CTwDistributionGroups groups;
    CTwDistributionGroup* first = groups.Add(3, "Ops", "a;b");
    ASSERT_NE(nullptr, first);
    // A repeated ID is refused with null, not merged or overwritten: group 3 keeps the name Ops
    // and the members a;b.
    EXPECT_EQ(nullptr, groups.Add(3, "Other", "c"));
    ASSERT_NE(nullptr, groups.Add(4, "Dev", "d"));
    // Add returns the listed object itself, not a copy, so Find must give the same address.
    EXPECT_EQ(first, groups.Find(3));
    EXPECT_EQ("Ops", groups.Find(3)->Name.str());
    EXPECT_EQ(nullptr, groups.Find(5));
    EXPECT_EQ((std::vector<std::string>{"3:Ops:a;b", "4:Dev:d"}), Listed(groups));
}

// ---- CTwCfg readers --------------------------------------------------------------------------

namespace {

// Forwards every call to the real store; the group loop can be replaced by a script.
class ScriptedGroupStore final : public twcfgtest::ForwardingCfgStore {
public:
    // One step of the group loop: a record (ID, name, members), no record, or a code.
    struct Step {
        // The defaults describe a successful step with a record. A row may therefore give only a
        // code, as in {kTwCfgErrGroupsQuery}, or {0, false} for a call that succeeds without
        // delivering a record.
        int32_t code = 0;
        bool record = true;
        int32_t id = 0;
        const char* name = "";
        const char* members = "";
    };

    ScriptedGroupStore(std::unique_ptr<ITwCfgStore> inner, std::vector<Step> steps,
                       int32_t credentialsCode)
        : ForwardingCfgStore(std::move(inner)),
          m_steps(std::move(steps)),
          m_credentialsCode(credentialsCode) {}

    int32_t GetServerCredentials(std::string& t) override {
        // A nonzero code fails the read before the real store is asked, so t is left untouched.
        if (m_credentialsCode != 0) return Fail(m_credentialsCode);
        return ForwardingCfgStore::GetServerCredentials(t);
    }
    int32_t FindFirstDistributionGroup(std::string_view f, TwCfgRecordPtr& r) override {
        filters.emplace_back(f);
        // A new search starts the script from the beginning, as a fresh query would.
        m_next = 0;
        return Play(r);
    }
    int32_t FindNextDistributionGroup(TwCfgRecordPtr& r) override { return Play(r); }

    std::vector<std::string> filters;  // of every FindFirstDistributionGroup

private:
    int32_t Play(TwCfgRecordPtr& record) {
        // Cleared first, so that a failing step or one without a record cannot leave the previous
        // record in the caller's hands.
        record.reset();
        // Running out of steps gives the end code, which the group loop takes as its normal
        // finish: a script without failures makes LoadDistributionGroups return 0.
        if (m_next >= m_steps.size()) return Fail(kTwCfgErrGroupsEnd);
        const Step& step = m_steps[m_next++];
        if (step.code != 0) return Fail(step.code);
        if (step.record) {
            // Uses the record type of the real store, so the reader fetches the properties just as
            // it would from the database. The notification type is not set, as the script ignores
            // the filter.
            auto group = CTwCfgStoreSqlite::NewRecord(TwCfgKind::DistributionGroup, step.id);
            group->SetText(TwGroupProp::Name, step.name);
            group->SetText(TwGroupProp::Members, step.members);
            record = std::move(group);
        }
        return Pass(0);
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    int32_t m_credentialsCode;
};

class TwCfgGroups : public twcfgtest::CfgFixture {
protected:
    void PutGroup(int32_t id, int32_t type, const char* name, const char* members) {
        // Written through the fixture's own store, so the configuration under test has to read the
        // group back from the database.
        auto group = CTwCfgStoreSqlite::NewRecord(TwCfgKind::DistributionGroup, id);
        group->SetNumber(TwGroupProp::NotificationTypeID, type);
        group->SetText(TwGroupProp::Name, name);
        group->SetText(TwGroupProp::Members, members);
        // An ASSERT in a helper leaves only the helper; after a failure here the calling test
        // still goes on.
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::DistributionGroup, *group));
    }

    void PutCredentials(const char* server, const char* user, const char* password) {
        // Every entry is put with ID 0, and two of them still end up as two records.
        auto entry = CTwCfgStoreSqlite::NewRecord(TwCfgKind::ServerCredentials, 0);
        entry->SetText(TwCredentialsProp::Server, server);
        entry->SetText(TwCredentialsProp::User, user);
        entry->SetText(TwCredentialsProp::Password, password);
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::ServerCredentials, *entry));
    }

    // Opens m_cfg on a scripted store; the store stays reachable through m_scripted.
    void OpenScripted(std::vector<ScriptedGroupStore::Step> steps, int32_t credentialsCode = 0) {
        // The steps are captured by copy because m_cfg keeps the factory, which may run after this
        // helper has returned.
        m_cfg.SetStoreFactory([this, steps, credentialsCode](const std::string& path) {
            // Wraps a real store on the same database, so that the version check in Open passes
            // and only the scripted calls differ.
            auto store = std::make_unique<ScriptedGroupStore>(TwCreateCfgStore(path.c_str()), steps,
                                                              credentialsCode);
            // The plain pointer is taken before ownership moves on. It is valid only until m_cfg
            // lets the store go.
            m_scripted = store.get();
            return std::unique_ptr<ITwCfgStore>(std::move(store));
        });
        ASSERT_EQ(0, m_cfg.Open(1, 0));
        ASSERT_NE(nullptr, m_scripted);
    }

    CTwCfg m_cfg;
    ScriptedGroupStore* m_scripted = nullptr;  // owned by m_cfg
};

}  // namespace

TEST_F(TwCfgGroups, LoadsTheGroupsOfOneNotificationTypeFromTheStore) {
    PutGroup(5, kTwNotificationEmail, "Ops", "ops@example.org;oncall@example.org");
    PutGroup(6, kTwNotificationSms, "Phones", "+15550100");
    PutGroup(7, kTwNotificationEmail, "Dev", "dev@example.org");
    ASSERT_EQ(0, m_cfg.Open(1, 0));

    CTwDistributionGroups groups;
    // Not in the database; it must vanish, as loading replaces the list instead of adding to it.
    groups.Add(99, "stale", "x");
    ITwCfgStore* store = m_cfg.GetStore();
    ASSERT_EQ(0, store->Open());  // the settings readers call it inside their bracket
    EXPECT_EQ(0, m_cfg.LoadDistributionGroups(kTwNotificationEmail, groups));
    EXPECT_EQ((std::vector<std::string>{"5:Ops:ops@example.org;oncall@example.org",
                                        "7:Dev:dev@example.org"}),
              Listed(groups));
    EXPECT_EQ(0, m_cfg.LoadDistributionGroups(kTwNotificationSms, groups));
    EXPECT_EQ((std::vector<std::string>{"6:Phones:+15550100"}), Listed(groups));
    // A type without any groups is not an error: the code is 0 and the list, which held Phones
    // until now, ends up empty.
    EXPECT_EQ(0, m_cfg.LoadDistributionGroups(kTwNotificationPager, groups));
    EXPECT_EQ(0, groups.GetCount());
    store->Close();
}

TEST_F(TwCfgGroups, TheGroupLoopKeepsTheFirstOfARepeatedIdAndStopsAtAFailure) {
    using Step = ScriptedGroupStore::Step;
    struct Case {
        const char* behaviour;
        std::vector<Step> steps;
        int32_t code;
        std::vector<std::string> listed;
    };
    // In each failing row the groups read before the failure stay in the list and nothing after it
    // is read: "Other" follows the missing record and never appears. A caller must therefore look
    // at the code and not only at the list.
    const Case cases[] = {
        {"a repeated ID is dropped",
         {{0, true, 3, "First", "a"}, {0, true, 3, "Second", "b"}, {0, true, 4, "Other", "c"}},
         0,
         {"3:First:a", "4:Other:c"}},
        {"no record object gives 25001 and keeps the groups before it",
         {{0, true, 3, "First", "a"}, {0, false}, {0, true, 4, "Other", "c"}},
         kTwCfgErrNoRecordObject,
         {"3:First:a"}},
        {"a failing query gives its code", {{kTwCfgErrGroupsQuery}}, kTwCfgErrGroupsQuery, {}},
        {"a failure mid-loop gives its code",
         {{0, true, 3, "First", "a"}, {kTwCfgErrGroupsQuery}},
         kTwCfgErrGroupsQuery,
         {"3:First:a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Reset so that the null check in OpenScripted proves the factory ran for this row, and
        // the pointer from the row before is not used again.
        m_scripted = nullptr;
        OpenScripted(c.steps);
        CTwDistributionGroups groups;
        EXPECT_EQ(c.code, m_cfg.LoadDistributionGroups(kTwNotificationPager, groups));
        EXPECT_EQ(c.listed, Listed(groups));
        // One entry means the query was started just once, without a retry after a failure. It
        // must be read before Close, which gives up the store that holds it.
        EXPECT_EQ((std::vector<std::string>{"NotificationTypeID = 4"}), m_scripted->filters);
        m_cfg.Close();
    }
}

TEST_F(TwCfgGroups, ServerCredentialsComeFromTheStoreWithPasswordsStillScrambled) {
    const std::string scrambled = TwScramblePasswordWithKey("s3cret", {0x11, 0x22, 0x33});
    PutCredentials("web01", "svc", scrambled.c_str());
    PutCredentials("db01", "sa", "");
    ASSERT_EQ(0, m_cfg.Open(1, 0));

    CTwCfgServerCredentials list;
    ASSERT_EQ(0, m_cfg.GetServerCredentials(list));
    CKvcString user, password;
    ASSERT_EQ(1, list.Find("Web01", user, password));
    EXPECT_EQ("svc", user.str());
    // The reader hands out the stored text unchanged; turning it into the plain password is up to
    // the caller, as the Unscramble call below does.
    EXPECT_EQ(scrambled, password.str());
    password.Unscramble();
    EXPECT_EQ("s3cret", password.str());
    EXPECT_EQ(1, list.Find("db01", user, password));
    EXPECT_EQ(2, list.GetCount());
}

TEST_F(TwCfgGroups, AFailedCredentialsReadKeepsTheList) {
    OpenScripted({}, kTwCfgErrCredentialsQuery);
    CTwCfgServerCredentials list;
    list.Parse("kept;;u;;p");
    EXPECT_EQ(kTwCfgErrCredentialsQuery, m_cfg.GetServerCredentials(list));
    // The old entries survive because the list is replaced only after a successful read. Parsing
    // the empty text of a failed read would have cleared it.
    EXPECT_EQ("kept;;u;;p", Text(list));
}

TEST(TwCfgGroupsUnopened, ReadersOfAnUnopenedConfigurationFail) {
    // Uses no fixture, as nothing is opened: both readers must notice the missing store and return
    // a code instead of using a null pointer.
    CTwCfg cfg;
    CTwCfgServerCredentials list;
    EXPECT_EQ(kTwCfgErrNotOpened, cfg.GetServerCredentials(list));
    CTwDistributionGroups groups;
    EXPECT_EQ(kTwCfgErrNotOpened, cfg.LoadDistributionGroups(kTwNotificationEmail, groups));
}
