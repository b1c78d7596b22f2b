// Secrets of the configuration: written by root, they stand only in the root-only companion
// file, the group-readable database keeps their public forms, root's store reads them back
// whole, and a member of the desktop group reads none of them, through the store or the raw
// files. An old database with its secrets inside is emptied of them at root's first open.
#include "config/TwCfgStoreSecrets.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/TwCfgSchema.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestGroup.h"

namespace {

namespace fs = std::filesystem;

// One secret column of one row. kind and key pick the row, prop the column, and two cases may name
// the same row: node 10006 carries a POP3 and an SMTP account. value is what root must read back,
// publicForm what is left for readers without the companion: empty where the whole column is
// secret, or the text with just the secret parts cut out.
struct SecretCase {
    const char* what;
    TwCfgKind kind;
    int32_t key;
    int32_t nodeType;  // nodes only
    // Counted from 1, while the schema's column list counts from 0, so the raw SQL below takes
    // columns[prop - 1].
    int prop;
    std::string value;       // holds a token "ZQ<n>Q" no other value holds
    std::string publicForm;  // what the database and the group keep
};

// The order of this list matters: tests pick cases[2], the SNMP community, and cases[19], the
// server password, by index. A new case belongs at the end, or those indexes have to move with it.
std::vector<SecretCase> SecretCases() {
    // Fixed key bytes give the same scrambled text in each run. The plain token does not show in
    // that text, so the test searches for the scrambled form itself.
    const std::string scrambled = TwScramblePasswordWithKey("ZQ1Q-ftp", {0x11, 0x22, 0x33});
    return {
        {"FTP password", TwCfgKind::Node, 10001, TW_CHECK_FTP, TwNodeProp::Text3, scrambled, ""},
        {"HTTP proxy password", TwCfgKind::Node, 10002, TW_CHECK_HTTP, TwNodeProp::Text4,
         "ZQ2Q-proxy", ""},
        {"SNMP community", TwCfgKind::Node, 10003, TW_CHECK_SNMP_GET, TwNodeProp::Text7,
         "ZQ3Q-community", ""},
        {"RADIUS shared secret", TwCfgKind::Node, 10004, TW_CHECK_RADIUS, TwNodeProp::Text8,
         "ZQ4Q-shared", ""},
        {"database connection", TwCfgKind::Node, 10005, TW_CHECK_DATABASE_QUERY, TwNodeProp::Text7,
         "Driver=pg;Server=db;Uid=mon;Pwd=ZQ5Q-db;Port=5432",
         "Driver=pg;Server=db;Uid=mon;Pwd=;Port=5432"},
        {"POP3 account of the round trip", TwCfgKind::Node, 10006, TW_CHECK_SMTP_TO_POP3,
         TwNodeProp::Text8, "pop.example||mon||ZQ6Q-pop", ""},
        {"SMTP account of the round trip", TwCfgKind::Node, 10006, TW_CHECK_SMTP_TO_POP3,
         TwNodeProp::Text10, "smtp.example||25||mon||ZQ7Q-smtp||x||1||a@b||A||0", ""},
        {"probe log connection", TwCfgKind::Node, 10007, TW_CHECK_TEMPERATURE, TwNodeProp::Text11,
         "0||Provider=x;Password=ZQ8Q-probe||Probes||||,", "0||Provider=x;Password=||Probes||||,"},
        {"SSH password", TwCfgKind::Node, 10008, TW_CHECK_SSH, TwNodeProp::Text3,
         TwScramblePasswordWithKey("ZQ9Q-ssh", {1, 2, 3}), ""},
        {"SMS PIN", TwCfgKind::Sms, 1, 0, TwSmsProp::PinCode, "ZQ10Q", ""},
        {"SMS web password", TwCfgKind::Sms, 1, 0, TwSmsProp::WebPassword, "ZQ11Q-web", ""},
        {"SMS proxy password", TwCfgKind::Sms, 1, 0, TwSmsProp::ProxyPassword, "ZQ12Q-prx", ""},
        {"pager password", TwCfgKind::Pager, 1, 0, TwPagerProp::SnppPassword, "ZQ13Q-snpp", ""},
        {"messenger password", TwCfgKind::Msn, 1, 0, TwMsnProp::Password, "ZQ14Q-xmpp", ""},
        {"log database password", TwCfgKind::Log, 1, 0, TwLogProp::DbPassword, "ZQ15Q-log", ""},
        {"log connection", TwCfgKind::Log, 1, 0, TwLogProp::DbConnection,
         "DSN=Log;UID=sa;PWD=ZQ16Q-logc", "DSN=Log;UID=sa;PWD="},
        {"statistics password", TwCfgKind::Report, 1, 0, TwReportProp::DbPassword, "ZQ17Q-st", ""},
        {"trap destinations", TwCfgKind::SnmpTraps, 1, 0, TwSnmpTrapsProp::Destinations,
         "nms.example~~ZQ18Q-trap~~1.3.6.1~~4~~x~~2~~6", ""},
        {"server account", TwCfgKind::ServerCredentials, 0, 0, TwCredentialsProp::User,
         "ZQ19Q-admin", ""},
        {"server password", TwCfgKind::ServerCredentials, 0, 0, TwCredentialsProp::Password,
         TwScramblePasswordWithKey("ZQ20Q-srv", {9, 8, 7}), ""},
        {"trap receiver", TwCfgKind::Advanced, 6, 0, TwTextSettingProp::Value,
         "Enabled:=1;;Port:=162;;Protocol:=0;;DefaultStatus:=8;;AllCommunities:=0;;"
         "Community:=ZQ21Q-rcv;;EnableLogging:=1;;AdoLogging:=1;;"
         "AdoLogString:=Provider=x;Pwd=ZQ22Q-adol;;AdoLogPassword:=ZQ23Q-adop;;"
         "AdoLogTable:=SnmpTraps;;TextLog:=t.txt;;TextSeparator:=,",
         "Enabled:=1;;Port:=162;;Protocol:=0;;DefaultStatus:=8;;AllCommunities:=0;;"
         "Community:=;;EnableLogging:=1;;AdoLogging:=1;;"
         "AdoLogString:=Provider=x;Pwd=;;AdoLogPassword:=;;"
         "AdoLogTable:=SnmpTraps;;TextLog:=t.txt;;TextSeparator:=,"},
    };
}

// The token of a case's value ("ZQ<n>Q"), found in the plain value or, for a scrambled
// value, in the value itself.
std::string Token(const SecretCase& c) {
    // For "pop.example||mon||ZQ6Q-pop" the token starts at 18. The search for its closing Q starts
    // at 20, past the Q of "ZQ", and stops at 21, so four characters are taken: "ZQ6Q". A
    // scrambled value has no "ZQ" and is returned whole.
    const size_t at = c.value.find("ZQ");
    if (at == std::string::npos) return c.value;
    return c.value.substr(at, c.value.find('Q', at + 2) - at + 1);
}

// The credentials row is keyed by this server name, not by a number. It is written in lower case
// and deleted below as "SRV.EXAMPLE", which shows that the key is matched without regard to case.
constexpr const char* kServer = "srv.example";

// The text form of a row's key, as GetRecord and the raw queries take it: "10003" for a node, the
// server name for credentials, whose numeric key of 0 stands for nothing.
std::string KeyOf(const SecretCase& c) {
    return c.kind == TwCfgKind::ServerCredentials ? kServer : std::to_string(c.key);
}

// Writes every case through the store, one record per row.
void WriteCases(CTwCfgStoreSqlite& store, const std::vector<SecretCase>& cases) {
    // Cases are gathered by row before anything is written. Node 10006 thus gets Text8 and Text10
    // in one record; with a new record per case, the second write would carry an empty Text8 over
    // the first.
    std::map<std::pair<TwCfgKind, std::string>, std::unique_ptr<CTwCfgRecord>> rows;
    for (const SecretCase& c : cases) {
        auto& row = rows[{c.kind, KeyOf(c)}];
        if (!row) {
            TwCfgRecordPtr stored;
            // A row that is already stored is copied property by property, so that writing it back
            // changes the secret columns and leaves its other values as they were.
            if (store.GetRecord(c.kind, KeyOf(c), stored) == 0) {
                row = CTwCfgStoreSqlite::NewRecord(c.kind, c.key);
                for (int p = 1; p <= stored->PropertyCount(); ++p)
                    row->SetText(p, stored->GetText(p));
            } else {
                row = CTwCfgStoreSqlite::NewRecord(c.kind, c.key);
            }
            // The node type decides which text columns are secret: Text7 is one for an SNMP check
            // and plain text for a ping. Without the type the store could not tell that these
            // values belong in the companion.
            if (c.kind == TwCfgKind::Node) row->SetNumber(TwNodeProp::Type, c.nodeType);
            // NewRecord takes a number as key, so the name that really identifies the row is set
            // here.
            if (c.kind == TwCfgKind::ServerCredentials)
                row->SetText(TwCredentialsProp::Server, kServer);
        }
        row->SetText(c.prop, c.value);
    }
    // The records are written inside one update bracket, which the Close below ends.
    ASSERT_EQ(0, store.OpenForUpdate());
    for (const auto& [id, row] : rows) EXPECT_EQ(0, store.PutRecord(id.first, *row));
    ASSERT_EQ(0, store.Close());
}

// A file that cannot be opened reads as empty text. Callers rely on this for the journal files,
// which need not exist.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of one column of the database file alone, without the companion.
std::string RawColumn(const std::string& dbPath, const SecretCase& c) {
    // Uses a read-only connection of its own instead of the store, because the store would join
    // the companion's values and hide what the database itself holds.
    const TwCfgTable& table = TwCfgTableOf(c.kind);
    sqlite3* db = nullptr;
    // This start value equals no expected public form, so a failed open, a failed query or a
    // missing row makes the comparison fail instead of passing as an empty column. A NULL column
    // does count as empty.
    std::string value = "<unreadable>";
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Table and column names cannot be bound as parameters, so they are put into the text from
        // the schema; the key is bound. The first column of a table is its key.
        const std::string sql = std::string("SELECT \"") + table.columns[c.prop - 1].name +
                                "\" FROM \"" + table.name + "\" WHERE \"" + table.columns[0].name +
                                "\"=?1";
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            const std::string key = KeyOf(c);
            sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                value = text ? text : "";
            }
        }
        sqlite3_finalize(stmt);
    }
    // SQLite can hand out a handle even when opening fails, so the close stands outside the
    // success branch. Closing a null handle does nothing.
    sqlite3_close(db);
    return value;
}

// The cases whose token some readable file of the folder (or the extra files) holds.
std::vector<std::string> LeakedTokens(const std::string& folder,
                                      const std::vector<std::string>& extra,
                                      const std::vector<SecretCase>& cases) {
    // Searches with the rights of the calling process, so the answer depends on who runs it:
    // called inside AsMember, it sees what the member can see.
    std::vector<std::string> files = extra;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::vector<std::string> leaked;
    for (const std::string& file : files) {
        // This open is the permission probe. A file that refuses it is passed over, since what the
        // caller cannot read is not leaked to the caller.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
        const std::string bytes = ReadFile(file);
        for (const SecretCase& c : cases) {
            // The token finds a secret even where the text around it was cut or rearranged, such
            // as "ZQ6Q" without the host and user in front of it.
            if (bytes.find(Token(c)) != std::string::npos ||
                bytes.find(c.value) != std::string::npos) {
                leaked.push_back(std::string(c.what) + " in " + file);
            }
        }
    }
    return leaked;
}

// Gives each test a new database in a folder of its own and holds the check that the tests share.
// The member tests below build on it and add a user and a group.
class CfgSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        // The database gets a subfolder so that logs and the registry file can lie beside it,
        // outside the folder that is searched for leaks. The folder has to exist first, as SQLite
        // creates files but no directories.
        m_configFolder = m_root.Path() + "/Configuration";
        fs::create_directories(m_configFolder);
        m_dbPath = m_configFolder + "/Config.mdb";
        ASSERT_EQ(0, CTwCfgStoreSqlite::CreateDatabase(m_dbPath, "Tarrowind"));
    }

    // Root's store reads every secret whole, the database file alone its public form, and
    // the companion is its owner's alone.
    void ExpectSecretsKeptApart(const std::vector<SecretCase>& cases) {
        // A new store is opened so that the values must come from the files and not from anything
        // the writing store still holds.
        CTwCfgStoreSqlite store(m_dbPath);
        for (const SecretCase& c : cases) {
            SCOPED_TRACE(c.what);
            TwCfgRecordPtr record;
            // Has to be an ASSERT: the next line uses the record, which may be null after a
            // failure.
            ASSERT_EQ(0, store.GetRecord(c.kind, KeyOf(c), record));
            EXPECT_EQ(c.value, record->GetText(c.prop));
            EXPECT_EQ(c.publicForm, RawColumn(m_dbPath, c));
        }
        struct stat st {};
        ASSERT_EQ(0, ::stat(TwCfgSecretsPath(m_dbPath).c_str(), &st));
        // The mask drops the file type bits. 0600 means that neither the group nor others get a
        // single right on the companion.
        EXPECT_EQ(0600u, st.st_mode & 0777);
        // Looks at raw bytes because a column can read empty while its former text still lies in a
        // freed page or in the write-ahead log. A journal file that is missing reads as empty and
        // passes.
        for (const auto& file : {m_dbPath, m_dbPath + "-wal", m_dbPath + "-shm"}) {
            const std::string bytes = ReadFile(file);
            for (const SecretCase& c : cases) {
                EXPECT_EQ(std::string::npos, bytes.find(Token(c))) << c.what << " in " << file;
            }
        }
    }

    tw::test::TempFolder m_root{"cfgsecrets"};
    std::string m_configFolder;
    std::string m_dbPath;
};

// The writing store is gone before the check starts, so reading back depends on the files alone.
TEST_F(CfgSecrets, SecretsStandOnlyInTheOwnersCompanionAndReadBackWhole) {
    const auto cases = SecretCases();
    {
        CTwCfgStoreSqlite store(m_dbPath);
        WriteCases(store, cases);
        EXPECT_TRUE(store.SecretsJoined());
    }
    ExpectSecretsKeptApart(cases);
    CTwCfgStoreSqlite store(m_dbPath);
    // The loaders' own paths: the node loop (light too) and the credentials text.
    TwCfgRecordPtr node;
    // The second argument asks for the short form of a node, which fills only some columns. The
    // community is among them and has to be joined there too.
    ASSERT_EQ(0, store.FindFirstNode("ID = 10003", true, node));
    EXPECT_EQ("ZQ3Q-community", node->GetText(TwNodeProp::Text7));
    std::string credentials;
    ASSERT_EQ(0, store.GetServerCredentials(credentials));
    // The text is server, user and password, parted by ";;". The password stays scrambled as it
    // was stored; cases[19] is that value.
    EXPECT_EQ(std::string(kServer) + ";;ZQ19Q-admin;;" + cases[19].value, credentials);
}

// Covers the three ways in which a companion entry loses its reason: the node changes its type,
// the node is deleted, and the credentials row is deleted.
TEST_F(CfgSecrets, ChangedAndDeletedRowsLeaveNoSecretBehind) {
    const auto cases = SecretCases();
    CTwCfgStoreSqlite store(m_dbPath);
    WriteCases(store, cases);
    // A node that stops being an SNMP check keeps its text in the database again.
    TwCfgRecordPtr node;
    ASSERT_EQ(0, store.GetRecord(TwCfgKind::Node, "10003", node));
    // Once the node is a ping, Text7 is no longer a secret. The write must therefore put "500"
    // into the database and drop the community from the companion, or a later read could join the
    // old value over the new one.
    node->SetNumber(TwNodeProp::Type, TW_CHECK_ICMP_PING);
    node->SetText(TwNodeProp::Text7, "500");
    ASSERT_EQ(0, store.PutRecord(TwCfgKind::Node, *node));
    ASSERT_EQ(0, store.DeleteRecord(TwCfgKind::Node, "10004"));
    // Spelled differently from the stored name on purpose: the row and its companion entries must
    // both go, whatever the case of the key.
    ASSERT_EQ(0, store.DeleteRecord(TwCfgKind::ServerCredentials, "SRV.EXAMPLE"));

    // Asks the companion directly, since a leftover entry without a row would not show through the
    // store. One query counts the leftovers of the three changes, so a single one makes the result
    // nonzero.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(TwCfgSecretsPath(m_dbPath).c_str(), &db));
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db,
                                            "SELECT COUNT(*) FROM Secrets WHERE (TableName='Nodes'"
                                            " AND RowKey IN ('10003','10004')) OR "
                                            "TableName='ServerCredentials'",
                                            -1, &stmt, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
    EXPECT_EQ(0, sqlite3_column_int(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    TwCfgRecordPtr reread;
    ASSERT_EQ(0, store.GetRecord(TwCfgKind::Node, "10003", reread));
    EXPECT_EQ("500", reread->GetText(TwNodeProp::Text7));
}

TEST_F(CfgSecrets, AnOldDatabaseIsEmptiedOfItsSecretsAtRootsFirstOpen) {
    const auto cases = SecretCases();
    {
        CTwCfgStoreSqlite store(m_dbPath);
        WriteCases(store, cases);
    }
    // The layout before the companion: every value in the database itself.
    ASSERT_EQ(0, ::unlink(TwCfgSecretsPath(m_dbPath).c_str()));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(m_dbPath.c_str(), &db));
        for (const SecretCase& c : cases) {
            const TwCfgTable& table = TwCfgTableOf(c.kind);
            const std::string sql = std::string("UPDATE \"") + table.name + "\" SET \"" +
                                    table.columns[c.prop - 1].name + "\"=?1 WHERE \"" +
                                    table.columns[0].name + "\"=?2";
            sqlite3_stmt* stmt = nullptr;
            ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr));
            sqlite3_bind_text(stmt, 1, c.value.c_str(), -1, SQLITE_TRANSIENT);
            const std::string key = KeyOf(c);
            sqlite3_bind_text(stmt, 2, key.c_str(), -1, SQLITE_TRANSIENT);
            // SQLite reports DONE for an UPDATE that matched no row as well, so this proves that
            // the statement ran, not that a value changed.
            EXPECT_EQ(SQLITE_DONE, sqlite3_step(stmt));
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        // Makes sure that the old layout really stands, with "ZQ3Q-community" readable in the raw
        // column. Otherwise the test could pass on a database that had nothing to move.
        ASSERT_EQ(cases[2].value, RawColumn(m_dbPath, cases[2]));
    }

    // The first open of root's kernel or twcfg moves them.
    CTwCfgStoreSqlite store(m_dbPath);
    // Opening and closing is enough to move the secrets; no record is read or written in between.
    ASSERT_EQ(0, store.Open());
    ASSERT_EQ(0, store.Close());
    ExpectSecretsKeptApart(cases);
}

TEST(CfgSecretForms, ConnectionTextsLoseOnlyTheirPasswordValues) {
    // A value runs from "pwd=" or "password=", in upper or lower case, to the next ";" or "||".
    // Blanks before the name are accepted, blanks before the "=" are not. A "<% password %>"
    // placeholder is no secret and stays, and a text without a password comes back unchanged.
    const struct {
        const char* text;
        const char* redacted;
    } cases[] = {
        {"DSN=Stats;UID=sa;PWD=abc;APP=x", "DSN=Stats;UID=sa;PWD=;APP=x"},
        {"Password=abc", "Password="},
        {"Server=h; pwd = x;", "Server=h; pwd = x;"},  // no "pwd=" item: not a key we know
        {"Server=h; Pwd=x y;Uid=u", "Server=h; Pwd=;Uid=u"},
        {"Uid=u;Pwd=<% password %>", "Uid=u;Pwd=<% password %>"},
        {"0||Provider=p;Password=s||T||f||,", "0||Provider=p;Password=||T||f||,"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<TARROWROOT>Logs\\Stats.mdb",
         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<TARROWROOT>Logs\\Stats.mdb"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.redacted, TwCfgRedactConnectionText(c.text));
    }
}

// ---- A member of the desktop group -----------------------------------------------------------

class CfgSecretsMember : public CfgSecrets {
protected:
    void SetUp() override {
        // Skipping leaves SetUp but TearDown still runs, so TearDown has to cope with a user and a
        // group that were not made.
        if (::geteuid() != 0) GTEST_SKIP() << "making a user and a group needs root";
        CfgSecrets::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be looked up here.
        if (HasFatalFailure()) return;
        // The process id keeps the account names of test runs going on at the same time apart.
        const std::string tag = std::to_string(::getpid());
        m_log = m_root.Path() + "/accounts.log";
        m_group = std::make_unique<tw::test::TestGroup>("twsecg" + tag, m_log);
        ASSERT_TRUE(m_group->Made()) << ReadFile(m_log);
        m_user = "twsec" + tag;
        ASSERT_EQ(
            0, tw::test::RunAccountCommand({"/usr/sbin/useradd", "-M", "-d", "/nonexistent", "-s",
                                            "/usr/sbin/nologin", "-G", m_group->Name(), m_user},
                                           m_log))
            << ReadFile(m_log);
        // Set only after useradd succeeded, so that TearDown removes no account that this test did
        // not make.
        m_userMade = true;
        // The member must be able to pass through the root folder. If it could not, the companion
        // would be unreachable for that reason and the test would say nothing about the file's own
        // rights.
        fs::permissions(m_root.Path(), fs::perms(0755));
        m_registry = m_root.Path() + "/etc/registry.reg";
        fs::create_directories(m_root.Path() + "/etc");
        std::ofstream(m_registry) << "REGEDIT4\n";
    }
    void TearDown() override {
        // The user goes before the group it belongs to. After a skipped SetUp the flag is false
        // and the group pointer null, and both steps do nothing.
        if (m_userMade) tw::test::RunAccountCommand({"/usr/sbin/userdel", m_user}, m_log);
        m_group.reset();
    }

    int SetUpHost() {
        // Runs the host set-up script on the test's folder and group, with the registry path
        // redirected through the environment so that it works on the test's own file. Returns 0 on
        // success.
        return tw::test::ChildProcess().Run(
            {"/bin/bash", TW_SETUP_HOST, m_root.Path(), m_group->Name()},
            m_root.Path() + "/setup.log", {"TARROWIND_REGISTRY=" + m_registry});
    }

    // The step's text, run in a child as the member with the member's groups; "" is success.
    std::string AsMember(const std::function<std::string()>& step) {
        // The identity is changed in a forked child because a process that gave up root cannot
        // take it back. The step's text returns through a pipe, since memory changed in the child
        // does not reach the parent.
        const passwd* entry = ::getpwnam(m_user.c_str());
        if (entry == nullptr) return "no such user";
        // Copied at once, because getpwnam returns a buffer that a later lookup may overwrite.
        const uid_t uid = entry->pw_uid;
        const gid_t gid = entry->pw_gid;
        int fds[2];
        if (::pipe(fds) != 0) return "no pipe";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            // Reported when any identity call fails. The step is then not run, so it cannot pass
            // with root's rights.
            std::string result = "could not become the member";
            // The order is fixed: groups, then group id, then user id. After setuid the process no
            // longer has the right to change its groups.
            if (::initgroups(m_user.c_str(), gid) == 0 && ::setgid(gid) == 0 &&
                ::setuid(uid) == 0) {
                // The step has to report through its returned text. A gtest failure recorded in
                // the child would be lost when the child exits.
                result = step();
            }
            (void)!::write(fds[1], result.data(), result.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        // Reads until the child's end of the pipe closes, which works because the parent has
        // closed its own write end. Waiting for the child first could hang both sides if the text
        // were larger than the pipe's buffer.
        std::string result;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, n);
        ::close(fds[0]);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        return result;
    }

    std::string m_log;
    std::unique_ptr<tw::test::TestGroup> m_group;
    std::string m_user;
    bool m_userMade = false;
    std::string m_registry;
};

TEST_F(CfgSecretsMember, AMemberReadsTheConfigurationButNoSecret) {
    const auto cases = SecretCases();
    {
        CTwCfgStoreSqlite store(m_dbPath);
        WriteCases(store, cases);
    }
    ASSERT_EQ(0, SetUpHost()) << ReadFile(m_root.Path() + "/setup.log");
    // The set-up has to succeed on a host that is already set up.
    ASSERT_EQ(0, SetUpHost()) << "a second run";

    const std::string result = AsMember([&]() -> std::string {
        std::string problems;
        const std::string companion = TwCfgSecretsPath(m_dbPath);
        // Tries the file itself, apart from the store, so that the refusal is shown to come from
        // the file's rights.
        const int fd = ::open(companion.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            problems += "the companion opens; ";
        }
        CTwCfgStoreSqlite store(m_dbPath);
        // Ends the step early, as the checks that follow need an open configuration. The others
        // add to the text, so one run names every problem it meets.
        if (store.Open() != 0) return "the member cannot open the configuration";
        if (store.SecretsJoined()) problems += "the secrets are joined; ";
        for (const SecretCase& c : cases) {
            TwCfgRecordPtr record;
            if (store.GetRecord(c.kind, KeyOf(c), record) != 0) {
                problems += std::string(c.what) + ": no record; ";
            } else if (record->GetText(c.prop) != c.publicForm) {
                problems += std::string(c.what) + " reads [" + record->GetText(c.prop) + "]; ";
            }
        }
        // What the desktop programs read still reads: the tree and a check's name.
        std::string tree;
        if (store.GetTree(tree) != 0) problems += "no tree; ";
        TwCfgRecordPtr smtp;
        if (store.GetSmtpSettings(-1, smtp) != 0) problems += "no mail settings; ";
        store.Close();
        for (const std::string& leak : LeakedTokens(m_configFolder, {m_registry}, cases)) {
            problems += leak + "; ";
        }
        // A member cannot write a secret either.
        CTwCfgStoreSqlite writer(m_dbPath);
        // The PIN is a secret property, so storing this record would need the companion. The write
        // has to fail and not leave "1234" anywhere.
        auto sms = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Sms, 1);
        sms->SetText(TwSmsProp::PinCode, "1234");
        if (writer.PutRecord(TwCfgKind::Sms, *sms) == 0) problems += "a member wrote a secret; ";
        return problems;
    });
    // Compared in the parent, where gtest counts it. On failure the text printed lists the
    // problems.
    EXPECT_EQ("", result);

    // Root still reads every secret after the host set-up, which keeps the companion root's.
    ExpectSecretsKeptApart(cases);
    struct stat st {};
    ASSERT_EQ(0, ::stat(TwCfgSecretsPath(m_dbPath).c_str(), &st));
    // ExpectSecretsKeptApart looks at the mode alone. 0600 would help little if the file belonged
    // to somebody else, so the owner is checked here.
    EXPECT_EQ(0u, st.st_uid);
}

}  // namespace
