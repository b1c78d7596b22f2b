// The Oracle check through the real probe library over a stand-in Oracle client (Debian has
// no Oracle): logons, the listener probe, and each way the probe library fails to load.
#include "kernel/checks/WThreadCheckOracleDb.h"

#include <gtest/gtest.h>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "foundation/KvcRegistry.h"
#include "kernel/checks/tests/RunnerCheckFixture.h"
#include "probes/oraprobe/OraProbe.h"

namespace {

// Fixture for the Oracle check. The path of the Oracle client goes into the registry first, then
// Start creates the check thread, and Check hands it one node and returns the answered one.
class OracleCheckTest : public checktest::RunnerCheckTest {
protected:
    void TearDown() override {
        // Null when a test did not call Start, as in the test of other check types.
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
    }
    // Writes the path under the probe's registry key, where the probe library looks for its
    // client. The two calls report success differently: 1 for the key and 0 for the value.
    void SetClientLibrary(const char* path) {
        ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, ORAPROBE_REGISTRY_KEY, 1));
        ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, ORAPROBE_REGISTRY_KEY,
                                       ORAPROBE_REGISTRY_VALUE, path, 1));
    }
    void Start(const char* library = TW_ORAPROBE_PATH) {
        // Stops an earlier thread before its object is replaced, so a test may call Start once per
        // case.
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
        m_thread = std::make_unique<CWThreadCheckOracleDb>(0, "CWThreadCheckOracleDb000");
        m_thread->SetProbeLibraryPath(library);
        StartOnRealClock(*m_thread);
    }
    // A logon of 1 uses the given user and password. With 0 the check only asks whether a database
    // answers, and both may stay empty.
    std::unique_ptr<CTwNode> Check(const char* service, int32_t logon, const char* user = "",
                                   const char* password = "") {
        CTwNode node = checktest::MakeCheck(6, TW_CHECK_ORACLE);
        node.Cfg.Function.Text7 = service;
        node.Cfg.Function.Number3 = logon;
        node.Cfg.Function.Text1 = user;
        node.Cfg.Function.Text3 = TwScramblePassword(password).c_str();
        return HandOff(*m_thread, node);
    }

    std::unique_ptr<CWThreadCheckOracleDb> m_thread;
};

TEST_F(OracleCheckTest, LogonsAndTheListenerProbe) {
    // Has to be written before the first check, because a probe that failed to load is not tried
    // again on the same thread.
    SetClientLibrary(TW_FAKE_ORACLE_CLIENT_PATH);
    Start();
    struct Case {
        const char* behaviour;
        const char* service;
        int32_t logon;
        const char* user;
        const char* password;
        int32_t state;
        const char* explanation;
    };
    // The same refusal is judged by the kind of check. With logon 1 it is an error; with logon 0
    // it is a success, because only a database that is listening can refuse. The masking shows in
    // the user name: [scott] stays readable, but Zebra-77 is also the password and becomes [****].
    const Case cases[] = {
        {"a logon", "db1:1521/orcl", 1, "scott", "tiger", kCheckStateSuccess, kOracleTextRunning},
        {"a refused logon", "orcl", 1, "scott", "lion", kCheckStateError,
         "ORA-01017: invalid username/password; logon denied [scott]"},
        {"a password the client's text repeats is masked", "orcl", 1, "Zebra-77", "Zebra-77",
         kCheckStateError, "ORA-01017: invalid username/password; logon denied [****]"},
        {"a logon without a listener", "nolistener", 1, "scott", "tiger", kCheckStateError,
         "ORA-12541: TNS:no listener"},
        {"the dummy logon refused shows the database answers", "orcl", 0, "", "",
         kCheckStateSuccess, kOracleTextListening},
        {"the listener probe without a listener", "nolistener", 0, "", "", kCheckStateError,
         "ORA-12541: TNS:no listener"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        std::unique_ptr<CTwNode> result = Check(c.service, c.logon, c.user, c.password);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, c.state);
        EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), c.explanation);
        EXPECT_STREQ(result->Srvc.Result.Data.c_str(), "");
    }
}

TEST_F(OracleCheckTest, AProbeThatDoesNotLoadIsNotTriedAgain) {
    struct Case {
        const char* behaviour;
        const char* library;
        const char* client;
        const char* explanation;
    };
    // The wrong libraries in some rows are real files that load but lack the functions looked for,
    // which tests a later stage than a missing file does.
    const Case cases[] = {
        {"no library file", "/nonexistent/liboraprobe.so", TW_FAKE_ORACLE_CLIENT_PATH,
         kOracleTextNotLoaded},
        {"no Initialise", TW_ODBCPROBE_PATH, TW_FAKE_ORACLE_CLIENT_PATH, kOracleTextNotLoaded},
        {"no Oracle client", TW_ORAPROBE_PATH, "/nonexistent/libclntsh.so", kOracleTextNotLoaded},
        {"a client lacking an entry point", TW_ORAPROBE_PATH, TW_ODBCPROBE_PATH,
         kOracleTextNotLoaded},
        {"no CheckDatabase", TW_FAKE_ORAPROBE_NOCHECK_PATH, TW_FAKE_ORACLE_CLIENT_PATH,
         kOracleTextNoBind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Sets the case's own client again, since the previous case left the working one in the
        // registry.
        SetClientLibrary(c.client);
        Start(c.library);
        for (const char* attempt : {"first", "after the client is back"}) {
            SCOPED_TRACE(attempt);
            std::unique_ptr<CTwNode> result = Check("orcl", 0);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->Srvc.Result.Result, kCheckStateUncertain);
            EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), c.explanation);
            // Puts a working client in place after the first attempt. In the cases with a bad
            // client this removes the cause, yet the second attempt must give the same answer,
            // because the thread remembers the failure.
            SetClientLibrary(TW_FAKE_ORACLE_CLIENT_PATH);
        }
    }
}

TEST_F(OracleCheckTest, OtherTypesAreNotHandled) {
    SetClientLibrary(TW_FAKE_ORACLE_CLIENT_PATH);
    // Makes DoCheck public so that it can be called on the test's own thread, without starting a
    // worker.
    struct Direct : CWThreadCheckOracleDb {
        Direct() : CWThreadCheckOracleDb(0, "CWThreadCheckOracleDb000") {
            SetProbeLibraryPath(TW_ORAPROBE_PATH);
        }
        // No worker runs here that could unload the probe at its end, so the destructor does it.
        ~Direct() override { UnloadProbe(); }
        using CWThreadCheckOracleDb::DoCheck;
    } thread;
    CTwNode node = checktest::MakeCheck(8, 10);
    thread.DoCheck(node);
    EXPECT_EQ(node.Srvc.Result.Result, kCheckStateUncertain);
    // The text matters more than the state: a probe that fails to load is Uncertain too, and only
    // this text shows that the check type was the reason.
    EXPECT_STREQ(node.Srvc.Result.Explanation.c_str(), kCheckTextCannotHandle);
}

}  // namespace
