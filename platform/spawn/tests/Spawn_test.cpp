#include "platform/spawn/Spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tw::platform::spawn {
namespace {

using namespace std::chrono_literals;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The zombie children of this process, from /proc.
int CountZombieChildren() {
    int zombies = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = ReadAll(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        std::string parent;
        fields >> state >> parent;
        if (state == "Z" && parent == self) ++zombies;
    }
    return zombies;
}

bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class SpawnTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-spawn-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_folder = pattern;
        // Records its arguments.
        m_recorder = m_folder + "/recorder";
        std::ofstream(m_recorder) << "#!/bin/sh\n"
                                  << "out=" << m_folder << "/out.txt\n"
                                  << "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done"
                                  << " > $out.tmp; mv $out.tmp $out\n";
        ::chmod(m_recorder.c_str(), 0755);
    }
    void TearDown() override {
        ReapDetachedChildren();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::string RunRecorder(const std::vector<std::string>& args) {
        std::filesystem::remove(m_folder + "/out.txt");
        std::vector<std::string> argv = {m_recorder};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = -1;
        EXPECT_EQ(0, SpawnDetached(argv, pid));
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(m_folder + "/out.txt"); }));
        return ReadAll(m_folder + "/out.txt");
    }

    std::string m_folder;
    std::string m_recorder;
};

TEST_F(SpawnTest, ArgumentsArriveUnchangedWithoutAShell) {
    const std::string out = RunRecorder({"two words", "\"quoted\"", "$HOME", "a;b|c", ""});
    EXPECT_EQ(0u, out.find("[two words]\n[\"quoted\"]\n[$HOME]\n[a;b|c]\n[]\n")) << out;
}

TEST_F(SpawnTest, ChildGetsNullStreamsNoDescriptorsAndDefaultSignals) {
    // A descriptor of the caller without close-on-exec must not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    ::signal(SIGPIPE, SIG_IGN);
    const std::string probe = m_folder + "/probe";
    const std::string out = m_folder + "/probe.txt";
    // Everything is read before the shell redirects anything of its own.
    std::ofstream(probe) << "#!/bin/sh\n"
                         << "s0=$(readlink /proc/$$/fd/0); s1=$(readlink /proc/$$/fd/1)\n"
                         << "s2=$(readlink /proc/$$/fd/2)\n"
                         << "if [ -e /proc/$$/fd/" << leaked << " ]; then l=leaked; else l=closed; fi\n"
                         << "i=$(grep SigIgn /proc/$$/status)\n"
                         << "printf '%s %s %s %s %s\\n' $s0 $s1 $s2 $l \"$i\" > " << out
                         << ".tmp; mv " << out << ".tmp " << out << "\n";
    ::chmod(probe.c_str(), 0755);
    pid_t pid = -1;
    ASSERT_EQ(0, SpawnDetached({probe}, pid));
    ::close(leaked);
    ::signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }));
    const std::string text = ReadAll(out);
    EXPECT_EQ(0u, text.find("/dev/null /dev/null /dev/null closed SigIgn:")) << text;
    const size_t ignored = text.find("SigIgn:");
    ASSERT_NE(std::string::npos, ignored);
    const unsigned long mask = std::stoul(text.substr(ignored + 7), nullptr, 16);
    EXPECT_EQ(0u, mask & (1ul << (SIGPIPE - 1))) << "SIGPIPE ignored in the child";
}

TEST_F(SpawnTest, FailuresGiveTheirErrno) {
    const std::string plain = m_folder + "/plain.txt";
    std::ofstream(plain) << "not a program\n";
    ::chmod(plain.c_str(), 0644);
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int error;
    };
    const Case cases[] = {
        {"empty vector", {}, EINVAL},
        {"empty program", {""}, EINVAL},
        {"missing path", {m_folder + "/missing"}, ENOENT},
        {"not on PATH", {"tarrowind-no-such-program"}, ENOENT},
        {"not executable", {plain}, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = 0;
        EXPECT_EQ(c.error, SpawnDetached(c.argv, pid));
        EXPECT_EQ(-1, pid);
    }
    pid_t pid = 0;
    EXPECT_EQ(0, SpawnDetached({"true"}, pid)) << "a bare name is searched on PATH";
}

TEST_F(SpawnTest, FiftyRunsLeaveNoZombies) {
    for (int i = 0; i < 50; ++i) {
        pid_t pid = -1;
        ASSERT_EQ(0, SpawnDetached({"/bin/true"}, pid));
    }
    EXPECT_TRUE(WaitFor([] { return ReapDetachedChildren() == 0; }));
    EXPECT_EQ(0, CountZombieChildren());
}

TEST_F(SpawnTest, InterpreterLines) {
    struct Case {
        const char* name;
        std::string content;
        bool found;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"interpreter only", "#!/bin/sh\necho\n", true, {"/bin/sh"}},
        {"with argument", "#! /usr/bin/env  python3 \n", true, {"/usr/bin/env", "python3"}},
        {"argument with blank kept whole", "#!/bin/sh -e -x\n", true, {"/bin/sh", "-e -x"}},
        {"CR LF line end", "#!/bin/bash\r\n", true, {"/bin/bash"}},
        {"no interpreter line", "echo hi\n", false, {}},
        {"relative interpreter", "#!sh\n", false, {"sh"}},
        {"empty line", "#!\n", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_folder + "/script";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        std::vector<std::string> out;
        EXPECT_EQ(c.found, ReadInterpreterLine(path, out));
        if (c.found) {
            EXPECT_EQ(c.expected, out);
        }
    }
    std::vector<std::string> out;
    EXPECT_FALSE(ReadInterpreterLine(m_folder + "/missing", out));
}

}  // namespace
}  // namespace tw::platform::spawn
