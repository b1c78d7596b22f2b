/*
 * Drives the folder scan and the request claim of CWThreadMQBase with real files in a queue
 * folder. ScanThread opens the base class to the tests: Scan stores a prefix table and posts a
 * message, OnMsg2 runs the scan on the worker thread, and a promise carries the file count back.
 * The handlers in the table run on that worker and either record the file name or claim the
 * request. The first tests cover which file reaches which handler and when a stop or an exception
 * takes effect. The later ones cover what a claim does to a file, and how a claim left by a killed
 * process or a stop is taken up by the next thread that starts.
 */
#include "kernel/queues/WThreadMQBase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/queues/tests/WThreadMQTestFixture.h"
#include "platform/clock/Clock.h"
#include "tests/support/Unprivileged.h"

namespace {

using mqtest::QueueFolderTest;

// A queue thread whose scan runs on its worker thread when the test posts THREAD_MSG2, with a
// table the test gives; the timer does nothing.
class ScanThread : public CWThreadMQBase {
public:
    using Prefix = RequestPrefix;

    // The members exist by the time this body runs, so m_clock can be handed to the base here,
    // which would be too early in the initializer list.
    explicit ScanThread(const std::string& folder) : CWThreadMQBase("CWThreadMQScanTest") {
        SetQueueFolder(folder.c_str());
        SetClock(m_clock);
    }
    // A stop already pending (a handler's Stop(0)) makes Stop return at once: wait for the loop
    // to end before this object's parts go, as it still runs OnStop on them.
    ~ScanThread() override {
        Stop(5000);
        WaitForExit(5000);
    }

    // Runs one scan on the thread; the number of files counted, -1 when it did not run.
    int Scan(std::vector<Prefix> table, int interval = kMQStopInterval) {
        // These members are written without a lock. The worker reads them only while it handles
        // the message posted below, so one scan must have ended before the next is asked for.
        m_table = std::move(table);
        m_interval = interval;
        // A promise can be fulfilled only once, so each scan needs a new one, and its future must
        // be fetched before the message is posted.
        m_done = std::promise<int>();
        std::future<int> done = m_done.get_future();
        if (PostMsg2(std::make_unique<CKvcBase>()) != 0) return -1;
        // The limit turns a hung worker into a failed test. As counts start at 0, -1 cannot be
        // mistaken for one.
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return -1;
        return done.get();
    }
    // A handler that records the file name it got under the tag.
    Prefix Recorder(const char* prefix, std::string tag) {
        // The handler holds a plain pointer to this object, so its table is only good for as long
        // as this thread object lives.
        return {prefix, [this, tag](const CKvcString& path) { Record(tag, path); }};
    }
    // Runs on the worker while Handled may be called from the test's thread, hence the lock. Only
    // the file name is kept, which gives entries such as "NET:NET00000004.REQ" whatever the folder
    // is.
    void Record(const std::string& tag, const CKvcString& path) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_handled.push_back(tag + ":" + std::filesystem::path(path.str()).filename().string());
    }
    std::vector<std::string> Handled() {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The list is copied while the lock is held, so the caller's copy does not change under
        // it.
        return m_handled;
    }

    // Claims on the caller's thread and opens no ClaimScope, so the processing file is still there
    // afterwards for a test to look at.
    template <class Request>
    int Claim(Request& request, const std::string& path) {
        return ClaimRequest(request, CKvcString(path));
    }
    // As a handler claims: the claim is released when done returns.
    template <class Request>
    int ClaimAndCarryOut(Request& request, const std::string& path,
                         const std::function<void()>& done = {}) {
        // The scope has to outlive both the claim and done: its end releases the claim, unless
        // KeepClaim was called before that.
        const ClaimScope scope(*this);
        const int rc = ClaimRequest(request, CKvcString(path));
        // done runs only for a request that was really claimed. The default is an empty function,
        // which tests false and is skipped.
        if (rc == MQ_CLAIMED && done) done();
        return rc;
    }
    // Works from inside done, while the scope in ClaimAndCarryOut is still open; the scope's end
    // then leaves the claim standing.
    void KeepThisClaim() { KeepClaim(); }

protected:
    int OnTimer(int) override { return 1; }
    int OnMsg2(KvcThreadParam) override {
        int counter = 0;
        // The name in the last argument is the one that appears in the error log when a handler
        // throws; a test below searches for it.
        ScanQueueFolder("*.REQ", m_table, m_interval, counter, "ThreadMQScanTest");
        // Set last: it wakes Scan, and the test may then replace the table or read what the
        // handlers collected.
        m_done.set_value(counter);
        return 0;
    }

private:
    tw::platform::FakeClock m_clock;
    std::vector<Prefix> m_table;
    // How many files the scan takes between two looks for a pending stop.
    int m_interval = kMQStopInterval;
    std::promise<int> m_done;
    std::mutex m_mutex;  // guards m_handled
    std::vector<std::string> m_handled;
};

class WThreadMQBaseTest : public QueueFolderTest {
protected:
    void SetUp() override {
        QueueFolderTest::SetUp();
        m_thread = std::make_unique<ScanThread>(m_queue);
        ASSERT_EQ(0, m_thread->Start(5000));
        // Start returns before OnStart has run; tests that claim on their own thread must not
        // meet it. A message is taken only after OnStart.
        ASSERT_EQ(0, m_thread->Scan({}));
    }
    void TearDown() override {
        // The thread works in the folder that the base fixture owns, so it must have ended before
        // the base tears down.
        m_thread.reset();
        QueueFolderTest::TearDown();
    }
    // The section with one entry makes the file look like a finished request.
    void Touch(const std::string& name) { mqtest::WriteAll(QueuePath(name), "[Request]\nx=1\n"); }

    std::unique_ptr<ScanThread> m_thread;
};

TEST_F(WThreadMQBaseTest, EachFileGoesToTheFirstPrefixThatMatchesIgnoringCase) {
    for (const char* name :
         {"smtp00000001.req", "Smtp00000002.REQ", "SNMP00000003.REQ", "NET00000004.REQ",
          "RSTRT0000005.REQ", "RUN00000006.REQ", "RBT00000007.REQ", "SMS00000008.REQ",
          "PG000000009.REQ", "LOGA0000000A.REQ", "SMTP0000000B.RSP"}) {
        Touch(name);
    }
    // The progress of a request being answered: no request in it to carry out.
    mqtest::WriteAll(QueuePath("SMTP0000000C.PRC"), "[Response]\nErrorCode=0\n");
    struct Case {
        const char* name;
        std::vector<const char*> prefixes;
        std::vector<std::string> handled;
    };
    // The miscellaneous thread's order: "SNMP" files are not "SMS" files, and "RSTRT" wins
    // over "RUN" only by its own letters.
    const Case cases[] = {
        {"miscellaneous prefixes",
         {"SMTP", "NET", "SNMP", "RUN", "RSTRT", "RBT"},
         {"NET:NET00000004.REQ", "RBT:RBT00000007.REQ", "RSTRT:RSTRT0000005.REQ",
          "RUN:RUN00000006.REQ", "SMTP:Smtp00000002.REQ", "SMTP:smtp00000001.req",
          "SNMP:SNMP00000003.REQ"}},
        {"SMS and pager prefixes", {"SMS", "PG"}, {"PG:PG000000009.REQ", "SMS:SMS00000008.REQ"}},
        {"no prefix of these files", {"MSN"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new thread for each case starts with an empty record, so names from the previous case
        // cannot leak in.
        ScanThread thread(m_queue);
        ASSERT_EQ(0, thread.Start(5000));
        std::vector<ScanThread::Prefix> table;
        // The tag is the prefix itself, so each record shows which table entry took the file.
        for (const char* prefix : c.prefixes) table.push_back(thread.Recorder(prefix, prefix));
        // Eleven names were touched. The .RSP file does not fit "*.REQ" and neither does the .PRC
        // file, while the lower-case .req does: ten are counted, even for the table that handles
        // none of them.
        EXPECT_EQ(10, thread.Scan(table)) << "every request file is counted, handled or not";
        std::vector<std::string> handled = thread.Handled();
        // The order is not the point here. The sort goes by character code, capitals first, which
        // is why "Smtp00000002.REQ" stands before "smtp00000001.req" in the expected list.
        std::sort(handled.begin(), handled.end());
        EXPECT_EQ(c.handled, handled);
    }
    EXPECT_EQ(12u, QueueFiles().size()) << "the scan itself deletes nothing";
}

TEST_F(WThreadMQBaseTest, EmptyFolderAndMissingFolderEndTheScan) {
    std::vector<ScanThread::Prefix> table = {m_thread->Recorder("SMTP", "SMTP")};
    EXPECT_EQ(0, m_thread->Scan(table));
    std::filesystem::remove_all(m_queue);
    // 0 and not -1: the scan did run on the worker and treats a missing folder like an empty one.
    EXPECT_EQ(0, m_thread->Scan(table));
    EXPECT_TRUE(m_thread->Handled().empty());
}

TEST_F(WThreadMQBaseTest, StopDuringTheFirstFileEndsTheScanBeforeTheSixth) {
    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "SMTP%08X.REQ", i);
        Touch(name);
    }
    ScanThread* thread = m_thread.get();
    // Only the handler uses this flag, on the worker, while the test's thread is blocked in Scan;
    // that is why it needs no lock.
    bool stopped = false;
    std::vector<ScanThread::Prefix> table = {{"SMTP", [thread, &stopped](const CKvcString& path) {
                                                  // The stop arrives while the first request is
                                                  // being carried out.
                                                  if (!stopped) {
                                                      // The handler runs on the very thread it stops, so
                                                      // it must not wait for the end: with any other
                                                      // timeout the thread would be waiting for itself.
                                                      thread->Stop(0);
                                                      stopped = true;
                                                  }
                                                  thread->Record("SMTP", path);
                                              }}};
    // The stop is pending from the first file on but is looked at only after every fifth, so files
    // two to five are still handled and the other seven stay in the folder.
    EXPECT_EQ(5, thread->Scan(table));
    EXPECT_EQ(5u, thread->Handled().size());
}

TEST_F(WThreadMQBaseTest, StopTestEveryFiftyFilesForTheLoggingInterval) {
    // Sixty files are more than one interval of 50, so a scan that missed the stop would show as
    // 60 and one using the shorter interval as 5.
    for (int i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "LOGA%08X.REQ", i);
        Touch(name);
    }
    ScanThread* thread = m_thread.get();
    bool stopped = false;
    std::vector<ScanThread::Prefix> table = {{"LOGA", [thread, &stopped](const CKvcString& path) {
                                                  if (!stopped) thread->Stop(0);
                                                  stopped = true;
                                                  thread->Record("LOGA", path);
                                              }}};
    EXPECT_EQ(50, thread->Scan(table, kMQLoggingStopInterval));
    EXPECT_EQ(50u, thread->Handled().size());
}

TEST_F(WThreadMQBaseTest, ThrowingHandlerIsLoggedAndTheNextFileHandled) {
    Touch("SMTP00000001.REQ");
    Touch("SMTP00000002.REQ");
    Touch("SMTP00000003.REQ");
    ScanThread* thread = m_thread.get();
    // One handler call throws a standard exception, one throws a plain int and the third returns
    // normally. The int is not caught by a handler for std::exception, so the scan has to catch
    // anything at all.
    std::vector<ScanThread::Prefix> table = {{"SMTP", [thread](const CKvcString& path) {
                                                  thread->Record("SMTP", path);
                                                  if (path.EndsWith("1.REQ", 1)) {
                                                      throw std::runtime_error("broken request");
                                                  }
                                                  if (path.EndsWith("2.REQ", 1)) throw 42;
                                              }}};
    // A file is counted even when its handler throws.
    EXPECT_EQ(3, thread->Scan(table));
    EXPECT_EQ(3u, thread->Handled().size());
    const std::string log = ErrorLog();
    size_t records = 0;
    // Counts the error records by their fixed beginning; each search starts one character after
    // the last hit so that it moves on.
    for (size_t at = log.find("(Error); file [ThreadMQScanTest:"); at != std::string::npos;
         at = log.find("(Error); file [ThreadMQScanTest:", at + 1)) {
        ++records;
    }
    EXPECT_EQ(2u, records) << log;
}

// ---- Claiming ---------------------------------------------------------------------------------

class WThreadMQClaimTest : public WThreadMQBaseTest {
protected:
    void SetUp() override {
        WThreadMQBaseTest::SetUp();
        // The file system stamps new files with the real time. Starting the fake clock there makes
        // a file just written look new.
        m_clock.SetNow(::time(nullptr));
        m_thread->SetClock(m_clock);
    }
    void SetAge(const std::string& path, int seconds) {
        const time_t when = m_clock.Now() - seconds;
        // utimes takes the access time first and the modification time second; both are set to the
        // given number of seconds before the fake clock's present.
        struct timeval times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(0, ::utimes(path.c_str(), times));
    }
    std::string WriteRequest() {
        CTwNetworkNotificationRequest request;
        request.Enabled = 1;
        request.RecipientAddress = "operator";
        request.Message = "disk full";
        // Write reports success with 1, not 0. EXPECT is used because ASSERT cannot return from a
        // function that gives back a value.
        EXPECT_EQ(1, request.Write(m_queue.c_str(), 1));
        return request.GetRequestFile().str();
    }

    tw::platform::FakeClock m_clock;
};

TEST_F(WThreadMQClaimTest, CompleteRequestIsReadAndDeleted) {
    const std::string path = WriteRequest();
    CTwNetworkNotificationRequest request;
    EXPECT_EQ(MQ_CLAIMED, m_thread->Claim(request, path));
    EXPECT_EQ("operator", request.RecipientAddress);
    EXPECT_EQ("disk full", request.Message);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Until it is answered the request lives on under its processing name; its paths are
    // those of its queue name.
    EXPECT_EQ(path, request.GetRequestFile().str());
    EXPECT_EQ(TW_PRC_CLAIMED, TwGetProcessingState(request.GetProcessingFile().c_str()));
}

TEST_F(WThreadMQClaimTest, RequestStillBeingWrittenIsLeftUntilItIsComplete) {
    struct Case {
        const char* name;
        std::string content;
        int age;
        int result;
        bool kept;
    };
    // A file without any entry under [Request] may still be in the hands of its writer: it is left
    // for a later scan while young and deleted once too old. The fourth row has exactly the
    // maximum age and is already dropped, so the limit itself counts as too old.
    const Case cases[] = {
        {"empty file, just created", "", 0, MQ_LEFT, true},
        {"section header only", "[Request]\n", 3, MQ_LEFT, true},
        {"another section only", "[Other]\nx=1\n", 1, MQ_LEFT, true},
        {"empty file, too old", "", kMQIncompleteRequestMaxAgeSecs, MQ_DROPPED, false},
        {"section header only, too old", "[Request]\n", 60, MQ_DROPPED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = QueuePath("NET00000001.REQ");
        mqtest::WriteAll(path, c.content);
        SetAge(path, c.age);
        CTwNetworkNotificationRequest request;
        EXPECT_EQ(c.result, m_thread->Claim(request, path));
        EXPECT_EQ(c.kept, std::filesystem::exists(path));
        // The name is used again by the next case. For a dropped file there is nothing to remove,
        // which is no error.
        std::filesystem::remove(path);
    }

    // The writer finishes: the next scan takes the whole request.
    const std::string path = QueuePath("NET00000002.REQ");
    // Without SetAge the file keeps the time of its creation, close to the clock's present, so it
    // counts as new.
    mqtest::WriteAll(path, "");
    CTwNetworkNotificationRequest early;
    ASSERT_EQ(MQ_LEFT, m_thread->Claim(early, path));
    mqtest::WriteAll(path, "[Request]\nEnabled=1\nRecipientAddress=operator\nMessage=late\n");
    CTwNetworkNotificationRequest later;
    EXPECT_EQ(MQ_CLAIMED, m_thread->Claim(later, path));
    EXPECT_EQ(1, later.Enabled);
    EXPECT_EQ("late", later.Message);
}

TEST_F(WThreadMQClaimTest, UntrustedFileIsDeletedUnread) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const std::string path = WriteRequest();
    // The file now belongs to a user other than the one running the kernel code, and that alone
    // must make the claim refuse it.
    ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534));
    CTwNetworkNotificationRequest request;
    EXPECT_EQ(MQ_DROPPED, m_thread->Claim(request, path));
    // WriteRequest stored "operator", so an empty field shows that the content never got into the
    // object.
    EXPECT_EQ("", request.RecipientAddress);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(WThreadMQClaimTest, FileThatCannotBeDeletedIsNotCarriedOut) {
    // Root deletes from a read-only folder: the claim runs as the folder's unprivileged owner.
    tw::test::UnprivilegedUser user;
    ASSERT_TRUE(tw::test::FindUnprivilegedUser(user));
    const std::string path = WriteRequest();
    tw::test::GiveTree(m_dir, user);
    // Removing or renaming a file needs write permission on its folder, which 0550 takes away even
    // from the owner. If such a request were carried out, it would still be there to be carried
    // out again by every later scan.
    ASSERT_EQ(0, ::chmod(m_queue.c_str(), 0550));
    // The function passes back 0 for the expected MQ_LEFT and 1 for any other result.
    const int left = tw::test::RunUnprivileged(user, [&] {
        CTwNetworkNotificationRequest request;
        return m_thread->Claim(request, path) == MQ_LEFT ? 0 : 1;
    });
    ::chmod(m_queue.c_str(), 0770);
    EXPECT_EQ(0, left);
    EXPECT_TRUE(std::filesystem::exists(path));
}

// ---- A kernel that dies while it carries out a request ------------------------------------------

// One row per request kind: a request written with a marker text, and its claim as the kind's
// handler makes it, giving the marker read back.
struct KindRow {
    const char* Prefix;
    // Gives the path of the request file, or an empty string when the write failed.
    std::function<std::string(const std::string& queue)> Write;
    // Gives the claim's result. done runs while the claim is held, and marker is filled in after
    // it.
    std::function<int(ScanThread& thread, const std::string& path, std::string& marker,
                      const std::function<void()>& done)>
        Claim;
};

// Kind is named by the caller and Owner is deduced from the member pointer. They are separate
// because the field may belong to a base class: the type of &CTwLogANotificationRequest::Entry
// names that class even in the rows for LOGS, REP and GRPH.
template <class Kind, class Owner>
KindRow Row(const char* prefix, CKvcString Owner::*field) {
    return {prefix,
            [field](const std::string& queue) {
                Kind request;
                request.*field = "marker";
                return request.Write(queue.c_str(), 1) == 1 ? request.GetRequestFile().str()
                                                            : std::string();
            },
            [field](ScanThread& thread, const std::string& path, std::string& marker,
                    const std::function<void()>& done) {
                Kind request;
                const int rc = thread.ClaimAndCarryOut(request, path, done);
                // Read whatever the claim's result was; when nothing was claimed it is just the
                // field of a fresh request.
                marker = (request.*field).str();
                return rc;
            }};
}

std::vector<KindRow> EveryKind() {
    return {
        Row<CTwSmtpNotificationRequest>("SMTP", &CTwSmtpNotificationRequest::Subject),
        Row<CTwNetworkNotificationRequest>("NET", &CTwNetworkNotificationRequest::Message),
        Row<CTwSmsNotificationRequest>("SMS", &CTwSmsNotificationRequest::Message),
        Row<CTwPagerNotificationRequest>("PG", &CTwPagerNotificationRequest::Message),
        Row<CTwMsnNotificationRequest>("MSN", &CTwMsnNotificationRequest::Message),
        Row<CTwSnmpNotificationRequest>("SNMP", &CTwSnmpNotificationRequest::OID),
        Row<CTwRunProgramNotificationRequest>("RUN", &CTwRunProgramNotificationRequest::Program),
        Row<CTwRestartServiceNotificationRequest>(
            "RSTRT", &CTwRestartServiceNotificationRequest::ServiceList),
        Row<CTwRestartComputerNotificationRequest>(
            "RBT", &CTwRestartComputerNotificationRequest::Computer),
        Row<CTwLogANotificationRequest>("LOGA", &CTwLogANotificationRequest::Entry),
        Row<CTwLogSNotificationRequest>("LOGS", &CTwLogANotificationRequest::Entry),
        Row<CTwStatsReportNotificationRequest>("REP", &CTwLogANotificationRequest::Entry),
        Row<CTwStatsGraphNotificationRequest>("GRPH", &CTwLogANotificationRequest::Entry),
    };
}

TEST_F(WThreadMQBaseTest, EveryKindClaimedByAKilledKernelIsCarriedOutOnceAfterTheRestart) {
    const std::vector<KindRow> kinds = EveryKind();
    // A request kind added to kTwRequestTypes without a row in EveryKind fails here instead of
    // going untested.
    ASSERT_EQ(kTwRequestTypes.size(), kinds.size());
    for (const KindRow& kind : kinds) {
        SCOPED_TRACE(kind.Prefix);
        const std::string path = kind.Write(m_queue);
        ASSERT_FALSE(path.empty());

        // Claim, then the kernel process is killed while it carries the request out.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // Only the thread that called fork exists in the child, so the fixture's worker is not
        // there. The child therefore makes its own ScanThread, never starts it and claims directly
        // on this thread.
        if (child == 0) {
            ScanThread dying(m_queue);
            std::string marker;
            // SIGKILL lets no destructor run, so the ClaimScope never releases the claim and the
            // processing file stays behind, as after a real crash.
            kind.Claim(dying, path, marker, [] { ::raise(SIGKILL); });
            ::_exit(3);  // not reached: the claim failed
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        // Tells the intended kill from the exit with 3, which the child reaches when the claim
        // fails and done is never called.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the claim in the killed kernel failed";
        EXPECT_FALSE(std::filesystem::exists(path));

        // The restarted thread carries it out, once.
        ScanThread restarted(m_queue);
        // Starting is what makes the abandoned claim available again; the scan below then meets it
        // like any other request.
        ASSERT_EQ(0, restarted.Start(5000));
        std::vector<std::string> delivered;
        ScanThread* thread = &restarted;
        const std::vector<ScanThread::Prefix> table = {
            {kind.Prefix, [&](const CKvcString& file) {
                 std::string marker;
                 // The claim goes through the kind's own request class, so the marker shows that
                 // the content survived the crash as well.
                 if (kind.Claim(*thread, file.str(), marker, {}) == MQ_CLAIMED) {
                     delivered.push_back(marker);
                 }
             }}};
        EXPECT_EQ(1, restarted.Scan(table));
        EXPECT_EQ(std::vector<std::string>{"marker"}, delivered);
        EXPECT_EQ(0, restarted.Scan(table)) << "nothing is left to carry out again";
        EXPECT_EQ(1u, delivered.size());
        // front() is evaluated only when the expectation fails, and then the list has at least one
        // entry.
        EXPECT_TRUE(QueueFiles().empty()) << QueueFiles().front();
    }
}

TEST_F(WThreadMQBaseTest, ACleanRunCarriesOutEachRequestOnceAndAStopKeepsTheUnfinishedOne) {
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        CTwRunProgramNotificationRequest run;
        run.Program = ("/bin/program" + std::to_string(i)).c_str();
        ASSERT_EQ(1, run.Write(m_queue.c_str(), 1));
        paths.push_back(run.GetRequestFile().str());
    }
    ScanThread* thread = m_thread.get();
    std::vector<std::string> carried;
    // Counts the requests begun, not finished, and runs on over all three scans.
    int begun = 0;
    const auto table = [&](bool stopAtSecond) {
        // stopAtSecond is captured by value because it ends with the call that builds the table,
        // while the handler runs later. The other variables live as long as the test and are
        // captured by reference.
        return std::vector<ScanThread::Prefix>{{"RUN", [&, stopAtSecond](const CKvcString& file) {
                                                    CTwRunProgramNotificationRequest run;
                                                    thread->ClaimAndCarryOut(run, file.str(), [&] {
                                                        // A stop cuts the second request short: it
                                                        // stays claimed.
                                                        if (++begun == 2 && stopAtSecond) {
                                                            thread->KeepThisClaim();
                                                            return;
                                                        }
                                                        carried.push_back(run.Program.str());
                                                    });
                                                }}};
    };
    // All three files are counted. The second request begins but returns before it is recorded, so
    // only programs 0 and 2 are in the list.
    EXPECT_EQ(3, m_thread->Scan(table(true)));
    EXPECT_EQ((std::vector<std::string>{"/bin/program0", "/bin/program2"}), carried);
    // The kept claim has the stem of its request file with the extension .PRC; the two finished
    // requests have left nothing.
    EXPECT_EQ(std::vector<std::string>{std::filesystem::path(paths[1]).stem().string() + ".PRC"},
              QueueFiles());
    EXPECT_EQ(0, m_thread->Scan(table(false))) << "the same life of the thread holds it";

    // The next start takes it up.
    ScanThread next(m_queue);
    ASSERT_EQ(0, next.Start(5000));
    // The handler reaches the thread through this variable, captured by reference, so from here on
    // the claims are made on the new thread object.
    thread = &next;
    EXPECT_EQ(1, next.Scan(table(false)));
    // The interrupted request comes last and only once, and the two finished before it are not
    // repeated.
    EXPECT_EQ((std::vector<std::string>{"/bin/program0", "/bin/program2", "/bin/program1"}),
              carried);
    EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(WThreadMQBaseTest, RequestsAreTakenInTheOrderTheyWereWritten) {
    // Eight requests of two kinds, written in a row within a second or two.
    std::vector<std::string> written;
    for (int i = 0; i < 8; ++i) {
        // Numbers 3 and 7 become network messages and the other six mails, so the mails are not
        // simply neighbours in the folder.
        if (i % 4 == 3) {
            CTwNetworkNotificationRequest net;
            net.Message = ("message " + std::to_string(i)).c_str();
            ASSERT_EQ(1, net.Write(m_queue.c_str(), 1));
        } else {
            CTwSmtpNotificationRequest mail;
            mail.Subject = ("message " + std::to_string(i)).c_str();
            ASSERT_EQ(1, mail.Write(m_queue.c_str(), 1));
        }
        written.push_back("message " + std::to_string(i));
    }
    std::vector<std::string> taken;
    const std::vector<ScanThread::Prefix> table = {{"SMTP",
                                                    [&](const CKvcString& file) {
                                                        CTwSmtpNotificationRequest mail;
                                                        // The handlers only read and do not claim, so the
                                                        // files stay where they are while the order is
                                                        // recorded.
                                                        mail.Read(file.c_str());
                                                        taken.push_back(mail.Subject.str());
                                                    }},
                                                   {"NET", [&](const CKvcString& file) {
                                                        CTwNetworkNotificationRequest net;
                                                        net.Read(file.c_str());
                                                        taken.push_back(net.Message.str());
                                                    }}};
    EXPECT_EQ(8, m_thread->Scan(table));
    std::vector<std::string> mails;
    std::vector<std::string> takenMails;
    for (size_t i = 0; i < written.size(); ++i) {
        if (i % 4 != 3) mails.push_back(written[i]);
    }
    // Filters the mails out of what was taken but keeps their order. How the two kinds are
    // interleaved is left open; only the order within the mails is compared.
    for (const std::string& t : taken) {
        if (std::find(mails.begin(), mails.end(), t) != mails.end()) takenMails.push_back(t);
    }
    EXPECT_EQ(mails, takenMails) << "one kind is carried out in the order written";
    // Together with the comparison above this shows that the network messages were handed out too:
    // eight written, eight taken.
    EXPECT_EQ(written.size(), taken.size());
}

}  // namespace
