// Test support for the check threads that start runner programs: an engine root of the test's
// own (registry value, configuration database, Program and Sys/tmp folders), the runner
// stand-in installed under a runner's name, its mode, what it received, and a check thread
// started on the real clock (a runner is a real process that takes real time). Tests of this
// fixture run one at a time on the machine.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcRegistry.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "platform/clock/Clock.h"
#include "tests/support/MachineLock.h"

namespace checktest {

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A /proc file of a process that ends meanwhile fails its read (ESRCH), which the stream
    // buffer's iterator throws: such a file reads as empty.
    try {
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// "Error #N: " and the catalogue's text of code, as a runner failure's explanation holds it.
inline std::string WithCode(long code) {
    CKvcString text;
    KvcDescribeErrorWithCode(code, text);
    return text.str();
}

// Children of this process that have ended but were not reaped.
inline int CountZombieChildren() {
    int zombies = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* entry = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        const std::string stat = ReadWholeFile(std::string("/proc/") + entry->d_name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        std::istringstream(stat.substr(close + 2)) >> state >> parent;
        if (state == 'Z' && parent == ::getpid()) ++zombies;
    }
    ::closedir(proc);
    return zombies;
}

// An engine root of the test's own (root ends with "/"): the folders, the configuration
// database and the registry value that names it, which the check threads read when they start.
inline void MakeEngineRoot(const std::string& root, std::initializer_list<const char*> folders) {
    for (const char* folder : folders) std::filesystem::create_directories(root + folder);
    std::filesystem::create_directories(root + "Configuration");
    ASSERT_EQ(0, CTwCfgStoreSqlite::CreateDatabase(root + "Configuration/Config.mdb", "Tarrowind"));
    ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, 1));
    ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                                   root.c_str(), 1));
}

// The check function of Thread called directly with a type it does not run (the hand-off never
// gives a thread another type): the state and the text it answers with.
template <class Thread>
void ExpectOtherTypeAnswered(const char* name, int32_t state) {
    struct Direct : Thread {
        explicit Direct(const char* threadName) : Thread(0, threadName) {}
        using Thread::DoCheck;
    } thread(name);
    CTwNode node = MakeCheck(8, 10);
    thread.DoCheck(node);
    EXPECT_EQ(node.Srvc.Result.Result, state);
    EXPECT_STREQ(node.Srvc.Result.Explanation.c_str(), kCheckTextCannotHandle);
}

class RunnerCheckTest : public CheckThreadTest {
protected:
    // The threads end every runner of their names (of this user) before a run: one such test
    // at a time on the machine.
    tw::test::MachineLock m_runnerLock{"runner-checks"};

    void SetUp() override {
        CheckThreadTest::SetUp();
        m_root = m_environment.Dir() + "/root/";
        MakeEngineRoot(m_root, {"Program", "Sys/tmp"});
    }

    // The thread's trace file, read when it starts.
    void TraceThread(const char* valueName) {
        m_trace = m_environment.Dir() + "/thread-trace.txt";
        ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwTraceKey, 1));
        ASSERT_EQ(
            0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwTraceKey, valueName, m_trace.c_str(), 1));
    }

    void InstallRunner(const std::string& name) {
        const std::string target = m_root + "Program/" + name;
        std::filesystem::copy_file(TW_FAKE_RUNNER_PATH, target,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    }
    // The stand-in's mode: its action, the result file, the output (or download) and errors.
    void SetMode(const std::string& action, const std::string& result = "",
                 const std::string& out = "", const std::string& err = "") {
        WriteWholeFile(m_root + "Program/mode.txt",
                       action + "\n" + result + "\n" + out + "\n" + err + "\n");
    }
    // What the stand-in of that name received: "stdin" or "cmdline".
    std::string Received(const std::string& name, const char* what) const {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return ReadWholeFile(m_root + "Program/" + lower + "." + what);
    }
    std::string TempFile(const char* name) const { return m_root + "Sys/tmp/" + name; }

    // Starts the thread on the real clock.
    void StartOnRealClock(CWThreadCheck& thread, const CTwGlobalSettings2Thread& settings = {}) {
        thread.SetClock(m_startClock);
        thread.SetCheckClock(&m_realClock);
        thread.SetParentThread(&m_parent);
        ASSERT_EQ(thread.Start(kLongWaitMs), 0);
        ASSERT_EQ(thread.PostGlobalSettings(settings), 0);
        ASSERT_TRUE(WaitUntil([&] { return thread.GetSettingsReceived() == 1; }));
    }

    std::string m_root;
    std::string m_trace;
    tw::platform::RealClock m_realClock;
};

}  // namespace checktest
