/*
 * Exercises the exchange of files between CTwIPC and a second party, the Manager: stamps and
 * requests in a control file, node results in a result file, entries in an activity log. The
 * fixture gives each of its tests a temporary root folder and a fake clock; a test then writes
 * keys in the Manager's place, calls CTwIPC and reads the files back as raw text or through the
 * profile functions. Requests are written node key first and announcement second, and taken in the
 * opposite order. Results are staged and then published together. Two tests fork a real second
 * process to check this under concurrent access.
 */
#include "config/TwIPC.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/TwNode.h"
#include "foundation/KvcProfile.h"
#include "foundation/KvcSectionString.h"
#include "platform/clock/Clock.h"
#include "platform/fs/AtomicFile.h"

namespace {

namespace stdfs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps a stray carriage return visible to the comparisons.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline gives no extra element for a final line break, so "a\nb\n" counts as two lines,
    // while an empty line in between is counted.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits at "||" and keeps empty fields, so n separators give n + 1 fields: "2||||new" becomes
// "2", "" and "new", and an empty value becomes one empty field.
std::vector<std::string> Fields(const std::string& value) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t bar = value.find("||", start);
        // Without a further separator the length is npos, which makes substr take the whole rest
        // as the last field.
        fields.push_back(value.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) return fields;
        start = bar + 2;
    }
}

std::string Value(const char* section, const char* key, const std::string& file) {
    CKvcString out;
    // The default text sets a key that is absent apart from one that is present with an empty
    // value.
    KvcGetProfileString(section, key, "<missing>", out, file.c_str());
    return out.str();
}

// Fields other than the ID keep the defaults of CTwNode; the clearing test below relies on them
// when it expects "Not monitored".
CTwNode NodeWithId(int32_t id) {
    CTwNode node;
    node.Cfg.ID = id;
    return node;
}

class TwIPCTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/twipc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = std::string(pattern) + "/";
        // The folders have to exist beforehand: writing below a root without them fails, as the
        // last test shows.
        for (const char* folder : {"Sys/Ctrl", "Sys/Res", "Sys/Act"}) {
            stdfs::create_directories(m_root + folder);
        }
        m_ipc = std::make_unique<CTwIPC>(m_root.c_str(), "IPC", &m_clock);
    }
    void TearDown() override {
        // The object goes first, while its folder and the clock it points to still exist. The
        // error_code overload keeps a failed removal from throwing.
        m_ipc.reset();
        std::error_code ignored;
        stdfs::remove_all(m_root, ignored);
    }

    std::string Control() const { return m_ipc->GetControlFile().str(); }
    std::string Results() const { return m_ipc->GetResultFile().str(); }
    void Put(const char* section, const char* key, const char* value) {
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs
        // on.
        ASSERT_EQ(KvcWriteProfileString(section, key, value, Control().c_str()), 1);
    }
    // The value of the node's line in the result file, read back as the Manager reads it.
    std::string ResultValue(int32_t id) {
        const std::string key = std::to_string(id);
        return Value("Results", key.c_str(), Results());
    }

    std::string m_root;
    // CTwIPC is given the address of this clock, so the clock is declared first and destroyed
    // last. Tests set the tick themselves and can therefore predict the stamps.
    tw::platform::FakeClock m_clock{1700000000, 0x00001000};
    std::unique_ptr<CTwIPC> m_ipc;
};

// ---- Paths -----------------------------------------------------------------------------------

TEST(TwIPCPaths, AreBuiltUnderTheRootWithOrWithoutItsSlash) {
    // Both spellings of the root must give the same paths, with neither a doubled nor a lost
    // slash.
    for (const char* root : {"/srv/tarrowind/", "/srv/tarrowind"}) {
        SCOPED_TRACE(root);
        CTwIPC ipc(root, "IPC");
        EXPECT_EQ(ipc.GetResultFile(), "/srv/tarrowind/Sys/Res/result.dat");
        EXPECT_EQ(ipc.GetKeptResultsFile(), "/srv/tarrowind/Sys/Res/resultrcvr.dat");
        EXPECT_EQ(ipc.GetActivityLogFile(), "/srv/tarrowind/Sys/Act/actlog.dat");
        EXPECT_EQ(ipc.GetLogFolder(), "/srv/tarrowind/Logs");
        EXPECT_EQ(ipc.GetQueueFolder(), "/srv/tarrowind/Sys/Not");
        EXPECT_EQ(ipc.GetControlFile(), "/srv/tarrowind/Sys/Ctrl/control.dat");
        EXPECT_EQ(ipc.GetBufferSize(), 0x7FFFFu);
    }
}

TEST(TwIPCPaths, MaxActivityEntriesIs200) {
    int32_t count = 0;
    // The return value is a status; the number itself comes back through the reference argument.
    EXPECT_EQ(TwGetMaxActLogEntries(count), 0);
    EXPECT_EQ(count, 200);
}

// ---- Stamps ----------------------------------------------------------------------------------

TEST_F(TwIPCTest, MissingControlFileReadsAsNoStampAndNoRequest) {
    CTwNode node = NodeWithId(1234);
    // Zero stands for "no stamp", so a reader needs no separate error path when the control file
    // does not exist yet.
    EXPECT_EQ(m_ipc->GetUpdateStamp(1), 0);
    EXPECT_EQ(m_ipc->GetUpdateStamp(0), 0);
    EXPECT_EQ(m_ipc->GetGlobalSettingsStamp(), 0);
    EXPECT_EQ(m_ipc->GetResultsStamp(), 0);
    EXPECT_EQ(m_ipc->TakeMonitorAllRequest(), 0);
    EXPECT_EQ(m_ipc->TakeClearAllFailuresRequest(), 0);
    EXPECT_EQ(m_ipc->TakeMonitorNowRequest(&node), 0);
    EXPECT_EQ(m_ipc->TakeClearFailureRequest(&node), 0);
    EXPECT_FALSE(stdfs::exists(Control())) << "readers never create the control file";
}

TEST_F(TwIPCTest, UpdateStampsAreTheTickWithoutItsTopBit) {
    // 0x80001234 without its top bit is 0x1234, which the file holds in decimal as 4660.
    m_clock.SetTick(0x80001234);
    // The first argument asks for the stamp that GetUpdateStamp(1) reads, the second for the one
    // that GetUpdateStamp(0) reads. An argument of 0 leaves its stamp as it was.
    EXPECT_EQ(m_ipc->SetUpdateStamps(1, 0), 0);
    EXPECT_EQ(m_ipc->GetUpdateStamp(1), 0x1234);
    EXPECT_EQ(Value("Updates", "NS", Control()), "4660");
    EXPECT_EQ(m_ipc->GetUpdateStamp(0), 0) << "the kernel never sets the Manager stamp";

    m_clock.SetTick(0x00005678);
    EXPECT_EQ(m_ipc->SetUpdateStamps(0, 1), 0);
    EXPECT_EQ(m_ipc->GetUpdateStamp(0), 0x5678);
    EXPECT_EQ(m_ipc->GetUpdateStamp(1), 0x1234);

    // The largest tick gives 0x7FFFFFFF, the largest int32_t, so a stamp does not turn negative.
    m_clock.SetTick(0xFFFFFFFF);
    EXPECT_EQ(m_ipc->SetGlobalSettingsStamp(), 0);
    EXPECT_EQ(m_ipc->GetGlobalSettingsStamp(), 0x7FFFFFFF);
}

TEST_F(TwIPCTest, EveryStampWriteIsSeenAsAChange) {
    // Equality is all a reader tests: the same tick twice, or a tick that masks to the
    // "missing" value 0, must still move the stamp.
    m_clock.SetTick(0x80000000);
    // This tick masks to 0, which a reader could not tell from a missing stamp, so the write has
    // to choose another value.
    m_ipc->SetGlobalSettingsStamp();
    const int32_t first = m_ipc->GetGlobalSettingsStamp();
    EXPECT_NE(first, 0);
    // The tick has not moved since the first write, so the difference must come from comparing
    // with the stamp already there or from an equivalent step.
    m_ipc->SetGlobalSettingsStamp();
    const int32_t second = m_ipc->GetGlobalSettingsStamp();
    EXPECT_NE(second, first);
    EXPECT_NE(second, 0);
}

TEST_F(TwIPCTest, ResultsStampIsTheLowTickPlusNoise) {
    m_clock.SetTick(0xF0000010);
    // Several rounds are needed because the noise differs from call to call. The high digit F of
    // the tick must not show: the accepted range is 16 to 32784.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(m_ipc->SetResultsStamp(), 0);
        const int32_t stamp = m_ipc->GetResultsStamp();
        EXPECT_GE(stamp, 0x10);
        EXPECT_LE(stamp, 0x10 + 32767 + 1);
    }
}

// ---- Requests --------------------------------------------------------------------------------

struct RequestSection {
    const char* name;
    // Takes the announcement under key "0" and answers 1 or 0, whatever non-zero value was stored.
    int (CTwIPC::*takeAll)();
    // Takes the request under the node's own ID and answers the stored value itself, or 0 if there
    // is none.
    int32_t (CTwIPC::*takeNode)(const CTwNode*);
};

// Both sections follow the same protocol, so the tests run over this table through member pointers
// instead of repeating themselves.
const RequestSection kRequestSections[] = {
    {"MonitorNow", &CTwIPC::TakeMonitorAllRequest, &CTwIPC::TakeMonitorNowRequest},
    {"ClearFailureNow", &CTwIPC::TakeClearAllFailuresRequest, &CTwIPC::TakeClearFailureRequest},
};

TEST_F(TwIPCTest, AnnouncementIsTakenOnceAndSetBackToZero) {
    for (const RequestSection& s : kRequestSections) {
        SCOPED_TRACE(s.name);
        Put(s.name, "0", "1");
        // unique_ptr has no ->* operator, so the member pointer is applied to the raw pointer from
        // get().
        EXPECT_EQ((m_ipc.get()->*s.takeAll)(), 1);
        // The announcement key stays with the value 0, unlike a node's key, which is removed when
        // taken.
        EXPECT_EQ(Value(s.name, "0", Control()), "0");
        EXPECT_EQ((m_ipc.get()->*s.takeAll)(), 0);
        Put(s.name, "0", "5");
        EXPECT_EQ((m_ipc.get()->*s.takeAll)(), 1) << "any non-zero value announces";
    }
}

TEST_F(TwIPCTest, NodeRequestIsTakenByItsNodeOnly) {
    CTwNode asked = NodeWithId(1234);
    CTwNode other = NodeWithId(4321);
    CTwNode prefix = NodeWithId(123);  // "123" must not match the key "1234"
    for (const RequestSection& s : kRequestSections) {
        SCOPED_TRACE(s.name);
        Put(s.name, "0", "1");
        Put(s.name, "1234", "7");
        Put(s.name, "99", "1");
        // A null node is answered with 0, like a node without a request.
        EXPECT_EQ((m_ipc.get()->*s.takeNode)(nullptr), 0);
        EXPECT_EQ((m_ipc.get()->*s.takeNode)(&other), 0);
        EXPECT_EQ((m_ipc.get()->*s.takeNode)(&prefix), 0);
        EXPECT_EQ(Value(s.name, "1234", Control()), "7");
        // The stored 7 comes back unchanged, and the key disappears with it, which is why the same
        // call two lines on gives 0.
        EXPECT_EQ((m_ipc.get()->*s.takeNode)(&asked), 7);
        EXPECT_EQ(Value(s.name, "1234", Control()), "<missing>");
        EXPECT_EQ((m_ipc.get()->*s.takeNode)(&asked), 0);
        EXPECT_EQ(Value(s.name, "99", Control()), "1") << "other nodes keep their requests";
        EXPECT_EQ(Value(s.name, "0", Control()), "1") << "a node take leaves the announcement";
    }
}

TEST_F(TwIPCTest, ClearMonitorNowRequestsDropsOnlyThatSection) {
    Put("MonitorNow", "0", "1");
    Put("MonitorNow", "1234", "1");
    Put("ClearFailureNow", "1234", "1");
    m_ipc->SetUpdateStamps(1, 0);
    EXPECT_EQ(m_ipc->ClearMonitorNowRequests(), 0);
    EXPECT_EQ(Value("MonitorNow", "0", Control()), "<missing>");
    EXPECT_EQ(Value("MonitorNow", "1234", Control()), "<missing>");
    EXPECT_EQ(Value("ClearFailureNow", "1234", Control()), "1");
    EXPECT_NE(m_ipc->GetUpdateStamp(1), 0);
    // The raw text is searched because the section header has to go too, which reading single keys
    // would not show.
    EXPECT_EQ(ReadText(Control()).find("MonitorNow"), std::string::npos);
}

// Another process plays the Manager: for every node it writes the node's key and then the
// announcement, while this process takes requests as the dispatcher's rebuilds do. Every
// request is taken exactly once, and the Manager's other keys survive the rewrites.
TEST_F(TwIPCTest, RequestsWrittenByAnotherProcessWhileTakenAreNeverLost) {
    constexpr int kNodes = 100;
    constexpr int kFirstId = 1001;
    const std::string control = Control();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int ok = 1;
        for (int id = kFirstId; id < kFirstId + kNodes; ++id) {
            const std::string key = std::to_string(id);
            for (const RequestSection& s : kRequestSections) {
                // The writer returns 1 on success, so a single 0 clears ok for good and ends up in
                // the exit status.
                ok &= KvcWriteProfileString(s.name, key.c_str(), "1", control.c_str());
                // The announcement has to follow the node's key. The other way round, the reader
                // could take the announcement, find no key, and leave the request that arrives
                // afterwards without one.
                ok &= KvcWriteProfileString(s.name, "0", "1", control.c_str());
            }
            ok &= KvcWriteProfileString("Manager", key.c_str(), "kept", control.c_str());
        }
        // _exit skips exit handlers and the stdio buffers copied from the parent. Returning from
        // the test instead would run TearDown in the child and remove the folder the parent is
        // still using.
        _exit(ok ? 0 : 1);
    }

    std::vector<CTwNode> nodes;
    for (int id = kFirstId; id < kFirstId + kNodes; ++id) nodes.push_back(NodeWithId(id));
    std::vector<int> taken[2] = {std::vector<int>(kNodes, 0), std::vector<int>(kNodes, 0)};
    bool managerDone = false;
    int status = -1;
    // The bound ends the test if the child hangs or an announcement keeps coming back.
    for (int pass = 0; pass < 100000; ++pass) {
        // With WNOHANG waitpid returns 0 while the child runs. Once the child is collected,
        // managerDone prevents another wait on it. The check stands before the takes, so a quiet
        // pass that ends the loop began after the last write.
        if (!managerDone && waitpid(pid, &status, WNOHANG) == pid) managerDone = true;
        bool announced = false;
        for (int s = 0; s < 2; ++s) {
            const RequestSection& section = kRequestSections[s];
            // Node keys are looked at only after an announcement. A key written behind the scan
            // below is followed by a new announcement, which the next pass finds.
            if (!(m_ipc.get()->*section.takeAll)()) continue;
            announced = true;
            for (int i = 0; i < kNodes; ++i) {
                // Each request has the value 1, so the sum counts the takes: 0 means a lost
                // request and 2 one that was taken twice.
                taken[s][i] += (m_ipc.get()->*section.takeNode)(&nodes[i]);
            }
        }
        // One quiet pass after the Manager has finished: every announcement is consumed.
        if (managerDone && !announced) break;
    }
    ASSERT_TRUE(managerDone);
    // The exit status is meaningful only for a child that ended normally, so this has to hold
    // before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the Manager's writes all succeeded";
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(kRequestSections[s].name);
        for (int i = 0; i < kNodes; ++i) {
            EXPECT_EQ(taken[s][i], 1) << "node " << kFirstId + i;
        }
    }
    for (int id = kFirstId; id < kFirstId + kNodes; ++id) {
        const std::string key = std::to_string(id);
        // These keys are written while this process removes others from the same file; one would
        // vanish if a rewrite put back an older reading of the file.
        EXPECT_EQ(Value("Manager", key.c_str(), control), "kept");
        EXPECT_EQ(Value("MonitorNow", key.c_str(), control), "<missing>");
    }
}

// ---- Requests in a round ---------------------------------------------------------------------

TEST_F(TwIPCTest, RoundReadsTheControlFileOnceAndRemovesWhatItTookInOneWrite) {
    CTwNode asked = NodeWithId(1234);
    CTwNode other = NodeWithId(99);
    for (const RequestSection& s : kRequestSections) {
        SCOPED_TRACE(s.name);
        Put(s.name, "0", "1");
        Put(s.name, "1234", "7");
        Put(s.name, "99", "0");
    }
    Put("Updates", "NS", "4660");
    // From here to EndControlRound the reads and takes work on the contents read now, and changes
    // wait in memory.
    ASSERT_EQ(m_ipc->BeginControlRound(), 0);
    // The Manager writes meanwhile: the round works on what it read.
    Put("Updates", "NS", "5000");
    // The file already holds 5000, but the round still answers with the 4660 it read at its
    // beginning.
    EXPECT_EQ(m_ipc->GetUpdateStamp(1), 4660);
    for (const RequestSection& s : kRequestSections) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ((m_ipc.get()->*s.takeAll)(), 1);
        // The file still holds the announcement at this point, so the round has to remember for
        // itself what it has handed out.
        EXPECT_EQ((m_ipc.get()->*s.takeAll)(), 0) << "taken once in a round";
        EXPECT_EQ((m_ipc.get()->*s.takeNode)(&asked), 7);
        EXPECT_EQ((m_ipc.get()->*s.takeNode)(&asked), 0);
        EXPECT_EQ((m_ipc.get()->*s.takeNode)(&other), 0) << "a zero value asks for nothing";
        EXPECT_EQ(Value(s.name, "1234", Control()), "7") << "removed only at the round's end";
    }
    EXPECT_EQ(m_ipc->SetResultsStamp(), 0);
    // SetResultsStamp reported success, yet the stamp is not visible before the round ends.
    EXPECT_EQ(m_ipc->GetResultsStamp(), 0) << "the stamp rides in the round's write";
    const std::string beforeEnd = ReadText(Control());
    ASSERT_EQ(m_ipc->EndControlRound(), 0);
    EXPECT_NE(ReadText(Control()), beforeEnd);
    for (const RequestSection& s : kRequestSections) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(Value(s.name, "1234", Control()), "<missing>");
        EXPECT_EQ(Value(s.name, "0", Control()), "0");
        EXPECT_EQ(Value(s.name, "99", Control()), "0") << "keys not taken stay";
    }
    EXPECT_NE(m_ipc->GetResultsStamp(), 0);
    // Outside a round the file is read again. The 5000 survives because the end applies the
    // round's changes to the current contents and does not write back its earlier copy.
    EXPECT_EQ(m_ipc->GetUpdateStamp(1), 5000) << "the Manager's write is kept";

    // A round that took nothing leaves the file alone.
    const std::string idle = ReadText(Control());
    ASSERT_EQ(m_ipc->BeginControlRound(), 0);
    EXPECT_EQ(m_ipc->TakeMonitorAllRequest(), 0);
    ASSERT_EQ(m_ipc->EndControlRound(), 0);
    EXPECT_EQ(ReadText(Control()), idle);
}

TEST_F(TwIPCTest, RequestsArrivingDuringARoundKeepTheirAnnouncement) {
    CTwNode first = NodeWithId(10);
    CTwNode late = NodeWithId(11);
    Put("MonitorNow", "0", "1");
    Put("MonitorNow", "10", "1");
    ASSERT_EQ(m_ipc->BeginControlRound(), 0);
    EXPECT_EQ(m_ipc->TakeMonitorAllRequest(), 1);
    EXPECT_EQ(m_ipc->TakeMonitorNowRequest(&first), 1);
    Put("MonitorNow", "11", "1");  // after the reading
    // This writes 1 over 1, so the announcement alone does not show that anything happened; what
    // differs from the reading is the new key 11.
    Put("MonitorNow", "0", "1");
    ASSERT_EQ(m_ipc->EndControlRound(), 0);
    EXPECT_EQ(Value("MonitorNow", "10", Control()), "<missing>");
    EXPECT_EQ(Value("MonitorNow", "0", Control()), "1") << "node 11 must not wait unannounced";

    ASSERT_EQ(m_ipc->BeginControlRound(), 0);
    EXPECT_EQ(m_ipc->TakeMonitorAllRequest(), 1);
    EXPECT_EQ(m_ipc->TakeMonitorNowRequest(&late), 1);
    ASSERT_EQ(m_ipc->EndControlRound(), 0);
    // Nothing arrived during the second round, so this time the announcement does go back to 0.
    EXPECT_EQ(Value("MonitorNow", "0", Control()), "0");
    EXPECT_EQ(Value("MonitorNow", "11", Control()), "<missing>");
}

// ---- Result file -----------------------------------------------------------------------------

// Another process reads the result file as the Manager does, over and over, while this one
// replaces it with results of different sizes: every reading is one whole publication.
TEST_F(TwIPCTest, ManagerReadingWhileTheFileIsReplacedNeverSeesHalfAFile) {
    const std::string results = Results();
    std::vector<CTwNode> nodes;
    // 3000 lines of over 200 characters make the file large enough that a replacement done in
    // pieces would likely be caught halfway. The length of 200 stays below the limit at which
    // explanations are cut.
    for (int32_t id = 1; id <= 3000; ++id) {
        CTwNode node = NodeWithId(id);
        node.Result.State = 1;
        node.Result.Explanation = std::string(200, 'a' + id % 26).c_str();
        nodes.push_back(node);
    }
    // A whole file has to exist before the child starts, because an empty or absent one counts as
    // a bad reading.
    ASSERT_EQ(m_ipc->WriteNodeResult(&nodes[0], 0), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child must close its own copy of the write end, or read would not report the end of
        // the pipe when the parent closes its copy.
        close(pipeFds[1]);
        int bad = 0;
        int reads = 0;
        char stop = 0;
        // Until the writer closes its end of the pipe.
        fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        // On a non-blocking pipe read gives -1 while it is empty but still open, and 0 once the
        // write end is closed, so the loop runs until then without waiting.
        while (read(pipeFds[0], &stop, 1) != 0) {
            const std::string text = ReadText(results);
            ++reads;
            // rfind with position 0 tests only the beginning of the text. An empty text fails
            // there, so back() is not called on it.
            if (text.rfind("[Results]\n", 0) != 0 || text.back() != '\n') {
                ++bad;
                continue;
            }
            // The header "[Results]" and its line break take 10 characters.
            for (const std::string& line : Lines(text.substr(10))) {
                const size_t equals = line.find('=');
                // The explanation alone has 200 characters, so a shorter line was cut off even if
                // its separators are complete.
                if (equals == std::string::npos || Fields(line.substr(equals + 1)).size() != 7 ||
                    line.size() < 200) {
                    ++bad;
                    break;
                }
            }
        }
        // A child that never managed to read must not pass, so at least one reading is required.
        _exit(bad == 0 && reads > 0 ? 0 : 1);
    }
    close(pipeFds[0]);
    for (int publication = 0; publication < 200; ++publication) {
        // The number of staged nodes alternates between 3000 and 1500, so publications differ in
        // how much they change.
        const size_t count = publication % 2 == 0 ? 3000 : 1500;
        for (size_t i = 0; i < count; ++i) {
            nodes[i].Result.Time = publication;
            m_ipc->StageNodeResult(nodes[i]);
        }
        ASSERT_EQ(m_ipc->PublishResults(0), 0);
    }
    // Closing the pipe is the signal to stop and has to precede waitpid; otherwise the child would
    // keep reading and the wait would not return.
    close(pipeFds[1]);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the reader saw a file that was not whole";
}

TEST_F(TwIPCTest, PublicationWritesOnlyWhatChangedSinceTheLast) {
    CTwNode node = NodeWithId(5);
    EXPECT_EQ(m_ipc->PublishResults(0), 0);
    EXPECT_FALSE(stdfs::exists(Results())) << "nothing staged, nothing written";
    m_ipc->StageNodeResult(node);
    EXPECT_TRUE(m_ipc->HasStagedResults());
    ASSERT_EQ(m_ipc->PublishResults(0), 0);
    EXPECT_FALSE(m_ipc->HasStagedResults());
    const auto first = stdfs::last_write_time(Results());
    std::error_code ignored;
    // Setting the file time back by an hour makes a rewrite show even where file times are coarse.
    stdfs::last_write_time(Results(), first - std::chrono::hours(1), ignored);
    // The time is read back because the file system may have rounded it or refused the change.
    const auto aged = stdfs::last_write_time(Results());
    ASSERT_EQ(m_ipc->PublishResults(0), 0);
    EXPECT_EQ(stdfs::last_write_time(Results()), aged);

    // A line that could not be written stays staged for the next publication.
    stdfs::remove_all(m_root + "Sys/Res");
    m_ipc->StageNodeResult(node);
    EXPECT_EQ(m_ipc->PublishResults(0), -1);
    EXPECT_TRUE(m_ipc->HasStagedResults());
    stdfs::create_directories(m_root + "Sys/Res");
    ASSERT_EQ(m_ipc->PublishResults(0), 0);
    EXPECT_NE(ResultValue(5), "<missing>");
}

// Without room on the disk the result file keeps its last whole content, the publication says
// why it failed and keeps its lines; once there is room they are written.
TEST_F(TwIPCTest, WithoutRoomTheFilesStayWholeAndSayWhy) {
    CTwNode node = NodeWithId(5);
    node.Result.State = 1;
    ASSERT_EQ(m_ipc->WriteNodeResult(&node, 0), 0);
    const std::string before = ReadText(Results());
    node.Result.State = 3;
    // The failure has to cover the result write and the activity log write below. It is set
    // through a free function and not through the fixture, so the test switches it off itself.
    tw::platform::fs::FailWrites(ENOSPC, -1);
    EXPECT_EQ(m_ipc->WriteNodeResult(&node, 0), -1);
    EXPECT_EQ(ENOSPC, m_ipc->GetWriteError());
    EXPECT_TRUE(m_ipc->HasStagedResults());
    CKvcSectionString entries;
    entries.Append("00000000||1700000000||a line");
    EXPECT_EQ(m_ipc->WriteActivityLog(entries), -1);
    EXPECT_EQ(ENOSPC, m_ipc->GetWriteError());
    tw::platform::fs::FailWrites(0, 0);
    EXPECT_EQ(before, ReadText(Results()));

    // Nothing is staged again here: the line with state 3 is the one kept from the failed write.
    ASSERT_EQ(m_ipc->PublishResults(0), 0);
    EXPECT_EQ(0, m_ipc->GetWriteError());
    EXPECT_EQ(0u, ResultValue(5).rfind("3||", 0)) << ResultValue(5);
}

TEST_F(TwIPCTest, ResultLineHoldsTheSevenFieldsOnOneLine) {
    const std::string long400(400, 'x');
    // 297 characters and three dots make 300. For the remark row, "ab" takes two of the 297
    // places, so 295 x and the dots follow, which is what cut.substr(2) supplies.
    const std::string cut = std::string(297, 'x') + "...";
    struct Row {
        const char* behaviour;
        std::string remark, data, explanation;
        std::string wantRemark, wantData, wantExplanation;
    };
    const Row rows[] = {
        {"plain texts as they are", "note", "42 ms", "Reply from host", "note", "42 ms",
         "Reply from host"},
        {"line breaks of the explanation removed", "", "", "first\r\nsecond\nthird\r", "", "",
         "firstsecondthird"},
        {"explanation of 400 characters cut to 297 and ...", "", "", long400, "", "", cut},
        {"remark without breaks and cut", "a\r\nb" + long400, "", "", "ab" + cut.substr(2), "", ""},
        {"line breaks of the data removed", "", "line1\r\nline2\nline3", "ok", "",
         "line1line2line3", "ok"},
        {"data keeps its length", "", long400, "ok", "", long400, "ok"},
    };
    int32_t id = 500;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        // A new ID for each row gives each its own line, which the line count at the end depends
        // on.
        CTwNode node = NodeWithId(++id);
        node.Result.State = 3;
        node.Result.Time = 1700000123;
        node.Result.Duration = 4;
        node.Result.Remark = row.remark.c_str();
        node.Result.Data = row.data.c_str();
        node.Result.Explanation = row.explanation.c_str();
        ASSERT_EQ(m_ipc->WriteNodeResult(&node, 0), 0);

        const std::vector<std::string> fields = Fields(ResultValue(id));
        ASSERT_EQ(fields.size(), 7u);
        EXPECT_EQ(fields[0], "3");
        EXPECT_EQ(fields[1], "1700000123");
        // The third field is the busy flag, 0 for these nodes.
        EXPECT_EQ(fields[2], "0");
        EXPECT_EQ(fields[3], row.wantRemark);
        EXPECT_EQ(fields[4], "4");
        EXPECT_EQ(fields[5], row.wantData);
        EXPECT_EQ(fields[6], row.wantExplanation);
    }
    // The section header and one line per node, nothing spilled onto lines of their own.
    EXPECT_EQ(Lines(ReadText(Results())).size(), 1 + std::size(rows));
}

TEST_F(TwIPCTest, BusyNodeShowsItsPreviousResult) {
    CTwNode node = NodeWithId(77);
    // While the node is busy, the line takes its values from Srvc.History and only the flag from
    // Result. State 2, time 999 and "new" must therefore not appear yet, and line breaks are
    // removed from the old explanation as well.
    node.Result.Busy = 1;
    node.Result.State = 2;
    node.Result.Time = 999;
    node.Result.Explanation = "new";
    node.Srvc.History.State = 1;
    node.Srvc.History.Time = 1700000000;
    node.Srvc.History.Remark = "kept remark";
    node.Srvc.History.Duration = 3;
    node.Srvc.History.Data = "12 ms";
    node.Srvc.History.Explanation = "Reply\r\nfrom host";
    ASSERT_EQ(m_ipc->WriteNodeResult(&node, 0), 0);
    EXPECT_EQ(ResultValue(77), "1||1700000000||1||kept remark||3||12 ms||Replyfrom host");

    node.Result.Busy = 0;
    ASSERT_EQ(m_ipc->WriteNodeResult(&node, 0), 0);
    // Remark and data are empty here, which gives the runs of four bars around the duration of 0.
    EXPECT_EQ(ResultValue(77), "2||999||0||||0||||new") << "the key is rewritten in place";
}

TEST_F(TwIPCTest, NullNodeWritesNothing) {
    // The stamp was asked for, but the call fails before setting it, so the control file is not
    // created either.
    EXPECT_EQ(m_ipc->WriteNodeResult(nullptr, 1), -1);
    EXPECT_FALSE(stdfs::exists(Results()));
    EXPECT_FALSE(stdfs::exists(Control()));
}

TEST_F(TwIPCTest, ResultsStampFollowsOnlyWhenAsked) {
    CTwNode node = NodeWithId(5);
    m_ipc->WriteNodeResult(&node, 0);
    // The second argument decides about the stamp; with 0 the result is written and a reader is
    // not told of it.
    EXPECT_EQ(m_ipc->GetResultsStamp(), 0);
    m_ipc->WriteNodeResult(&node, 1);
    EXPECT_NE(m_ipc->GetResultsStamp(), 0);
}

TEST_F(TwIPCTest, BatchWritesEveryNodeWithOneStamp) {
    std::vector<CTwNode> nodes;
    for (int32_t id = 10000; id < 12000; ++id) {
        CTwNode node = NodeWithId(id);
        node.Result.State = 1;
        node.Result.Explanation.Format("check %d\r\nok", id);
        nodes.push_back(node);
    }
    std::vector<const CTwNode*> list;
    for (const CTwNode& node : nodes) list.push_back(&node);
    // A null entry in the list is passed over and does not make the batch fail.
    list.push_back(nullptr);
    ASSERT_EQ(m_ipc->WriteNodeResults(list, 1), 0);
    EXPECT_NE(m_ipc->GetResultsStamp(), 0);
    // One line for the header and one for each node; line breaks left in the explanations would
    // raise the count.
    EXPECT_EQ(Lines(ReadText(Results())).size(), 1 + nodes.size());
    for (int32_t id : {10000, 10999, 11999}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ResultValue(id), "1||0||0||||0||||check " + std::to_string(id) + "ok");
    }
}

TEST_F(TwIPCTest, ClearResultsStartsTheFileAnewWithoutDeletingIt) {
    CTwNode node = NodeWithId(5);
    m_ipc->WriteNodeResult(&node, 0);
    const std::string before = ReadText(Results());
    // The leading line break ties the match to the start of a line, so a key such as 15 would not
    // count.
    ASSERT_NE(before.find("\n5="), std::string::npos);
    EXPECT_EQ(m_ipc->ClearResults(), 0);
    EXPECT_EQ(ReadText(Results()), before) << "a reader keeps the whole file until replaced";
    // The stamp moves although the file's text is unchanged.
    EXPECT_NE(m_ipc->GetResultsStamp(), 0);

    // The next publication replaces it by this run's lines only, also when there are none.
    EXPECT_TRUE(m_ipc->HasStagedResults());
    ASSERT_EQ(m_ipc->PublishResults(0), 0);
    EXPECT_EQ(ReadText(Results()), "[Results]\n");
    CTwNode other = NodeWithId(6);
    ASSERT_EQ(m_ipc->WriteNodeResult(&other, 0), 0);
    // Node 5 does not come back with the later write, so its line was forgotten and not merely
    // left out once.
    EXPECT_EQ(Lines(ReadText(Results())),
              (std::vector<std::string>{"[Results]", "6=0||0||0||||0||||Not monitored"}));

    // Without a file nothing is there to keep.
    stdfs::remove(Results());
    EXPECT_EQ(m_ipc->ClearResults(), 0);
    EXPECT_FALSE(stdfs::exists(Results()));
}

// ---- Activity log ----------------------------------------------------------------------------

std::vector<std::string> ActLogLines(const std::string& text) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : Lines(text)) {
        // A line that starts with a bracket is taken for a section header. The entries used here
        // begin with their number, so the brackets in "[Ping 50]" do no harm.
        if (!line.empty() && line[0] == '[') {
            inside = line == "[ActLog]";
            continue;
        }
        if (inside) lines.push_back(line);
    }
    return lines;
}

TEST_F(TwIPCTest, ActivityLogHoldsTheListAndIsReplacedWhole) {
    const std::string file = m_ipc->GetActivityLogFile().str();
    int32_t max = 0;
    TwGetMaxActLogEntries(max);
    CKvcSectionString list;
    char entry[128];
    // Of the entries 0 to 249 the last 200 remain, so the first is 50, written as 00000032, and
    // the last is 249, written as 000000F9.
    for (int number = 0; number < 250; ++number) {
        std::snprintf(entry, sizeof entry, "%08X||%d||[Ping %d] : Reply, ttl=64", number,
                      1700000000 + number, number);
        list.Append(entry);
        list.KeepLast(max);
    }
    ASSERT_EQ(m_ipc->WriteActivityLog(list), 0);
    std::vector<std::string> lines = ActLogLines(ReadText(file));
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.front(), "00000032||1700000050||[Ping 50] : Reply, ttl=64");
    EXPECT_EQ(lines.back(), "000000F9||1700000249||[Ping 249] : Reply, ttl=64");

    // An entry without "=" is a line too, and the profile reader lists it.
    list.Append("000000FA||1700000250||SYSTEM INFO: Korvane Tarrowind service stopped");
    // Number 250 pushes out number 50, so the list now begins with 51, or 00000033.
    list.KeepLast(max);
    ASSERT_EQ(m_ipc->WriteActivityLog(list), 0);
    lines = ActLogLines(ReadText(file));
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.front(), "00000033||1700000051||[Ping 51] : Reply, ttl=64");
    EXPECT_EQ(lines.back(), "000000FA||1700000250||SYSTEM INFO: Korvane Tarrowind service stopped");
    std::vector<char> buffer(1 << 16);
    KvcGetProfileSection("ActLog", buffer.data(), static_cast<int>(buffer.size()), file.c_str());
    int count = 0;
    // The section comes back as strings placed one after the other, each with its own zero, and an
    // empty string marks the end.
    for (const char* e = buffer.data(); *e; e += std::strlen(e) + 1) ++count;
    EXPECT_EQ(count, 200);
}

TEST_F(TwIPCTest, ActivityLogKeepsOtherSectionsAndHandlesTheEmptyList) {
    const std::string file = m_ipc->GetActivityLogFile().str();
    ASSERT_EQ(KvcWriteProfileString("Viewer", "Width", "800", file.c_str()), 1);
    CKvcSectionString list;
    list.Append("00000000||1700000000||first\r\nsecond");
    ASSERT_EQ(m_ipc->WriteActivityLog(list), 0);
    // The line break inside the entry becomes "||", which keeps it on one line of the file.
    EXPECT_EQ(ActLogLines(ReadText(file)),
              std::vector<std::string>{"00000000||1700000000||first||second"});
    EXPECT_EQ(Value("Viewer", "Width", file), "800");

    list.RemoveAll();
    ASSERT_EQ(m_ipc->WriteActivityLog(list), 0);
    EXPECT_TRUE(ActLogLines(ReadText(file)).empty());
    EXPECT_EQ(Value("Viewer", "Width", file), "800");
    // Two of the three lines belong to Viewer; a write that added a section instead of replacing
    // the old one would raise the count.
    EXPECT_EQ(Lines(ReadText(file)).size(), 3u) << "no section piles up: " << ReadText(file);
}

TEST_F(TwIPCTest, ActivityLogIsReadBackAsItWasWritten) {
    const std::string file = m_ipc->GetActivityLogFile().str();
    CKvcSectionString read;
    // A file that does not exist is no error, unlike the unreadable one at the end of this test.
    ASSERT_EQ(m_ipc->ReadActivityLog(read), 0);
    EXPECT_EQ(read.GetCount(), 0) << "no file: no entries";

    // Texts with "=", spaces around it, brackets and a line break come back as written; the
    // other sections stay out.
    ASSERT_EQ(KvcWriteProfileString("Viewer", "Width", "800", file.c_str()), 1);
    CKvcSectionString list;
    for (const char* entry :
         {"00000007||1700000000||Received trap; OID=[1.3.6]; Data=[a = b]",
          "00000008||1700000001||[Web] : Reply  ||  ok", "00000009||1700000002||first\r\nsecond"}) {
        list.Append(entry);
    }
    ASSERT_EQ(m_ipc->WriteActivityLog(list), 0);
    // The log section now has another one before it and one after it, so reading has to both start
    // and stop at the right header.
    ASSERT_EQ(KvcWriteProfileString("After", "Key", "1", file.c_str()), 1);
    ASSERT_EQ(m_ipc->ReadActivityLog(read), 0);
    std::vector<std::string> entries;
    for (const char* e = read.GetBuffer(); *e; e += std::strlen(e) + 1) entries.emplace_back(e);
    EXPECT_EQ(entries, (std::vector<std::string>{
                           "00000007||1700000000||Received trap; OID=[1.3.6]; Data=[a = b]",
                           "00000008||1700000001||[Web] : Reply  ||  ok",
                           "00000009||1700000002||first||second"}));

    // A file without the section has no entries; one that cannot be read is an error.
    ASSERT_EQ(m_ipc->WriteActivityLog(CKvcSectionString()), 0);
    CKvcSectionString none;
    ASSERT_EQ(m_ipc->ReadActivityLog(none), 0);
    EXPECT_EQ(none.GetCount(), 0);
    stdfs::remove(file);
    // A folder in the file's place exists but cannot be read as a file, which separates this case
    // from an absent file.
    stdfs::create_directory(file);
    EXPECT_EQ(m_ipc->ReadActivityLog(none), -1);
}

TEST_F(TwIPCTest, WritesIntoAMissingFolderFailWithoutHarm) {
    // The root itself is not created, so none of the folders the files belong in exists.
    CTwIPC ipc((m_root + "nowhere/").c_str(), "IPC", &m_clock);
    CTwNode node = NodeWithId(5);
    CKvcSectionString list;
    list.Append("00000000||1||x");
    EXPECT_EQ(ipc.WriteNodeResult(&node, 1), -1);
    EXPECT_EQ(ipc.WriteActivityLog(list), -1);
    EXPECT_EQ(ipc.SetUpdateStamps(1, 1), -1);
    // A failed write leaves no stamp behind, and reading below the absent root still answers 0.
    EXPECT_EQ(ipc.GetUpdateStamp(1), 0);
}

}  // namespace
