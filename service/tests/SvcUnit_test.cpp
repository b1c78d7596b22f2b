// The systemd unit as shipped: systemd's own check of it, and a file check of another user's
// file run under the unit's capabilities (read from the unit, so the two cannot drift).
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/checks/WThreadCheckWin32.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace {

namespace sfs = std::filesystem;

constexpr const char* kChildFileVariable = "TW_UNIT_TEST_FILE_CHECK";
constexpr const char* kPattern = "tarrowind-needle";
constexpr uid_t kOtherUser = 65534;  // nobody

// The blank-separated words of the unit's "key=" lines, all of them.
std::vector<std::string> UnitList(const std::string& key) {
    std::istringstream unit(tw::test::ReadAll(TW_SVC_UNIT_PATH));
    std::vector<std::string> words;
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::istringstream values(line.substr(key.size() + 1));
        for (std::string word; values >> word;) words.push_back(word);
    }
    return words;
}

std::string FindProgram(const char* name) {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        const std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// Runs argv to its end with standard output and error into outPath (replaced); the exit status.
int RunProgram(const std::vector<std::string>& argv, const std::string& outPath,
               const std::vector<std::string>& extraEnv = {}) {
    std::error_code ignored;
    sfs::remove(outPath, ignored);
    tw::test::ChildProcess child;
    return child.Run(argv, outPath, extraEnv);
}

class SvcUnitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_folder.Path().empty()); }
    // The program, or "" when it is not installed (a failure under CI).
    static std::string NeedProgram(const char* name) {
        const std::string path = FindProgram(name);
        if (path.empty()) tw::test::MissingPeer(std::string(name) + " is not installed");
        return path;
    }

    tw::test::TempFolder m_folder{"unit"};
    const std::string& m_base = m_folder.Path();
};

TEST_F(SvcUnitTest, SystemdAcceptsTheUnit) {
    const std::string analyze = NeedProgram("systemd-analyze");
    if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
    // The unit as installed: the program folder in place of its marker, with a program there.
    const std::string program = m_base + "/Program";
    sfs::create_directories(program);
    sfs::copy_file("/bin/true", program + "/kvstwsvc");
    std::string unit = tw::test::ReadAll(TW_SVC_UNIT_PATH);
    const std::string marker = "@TARROWIND_PROGRAM_DIR@";
    ASSERT_NE(unit.find(marker), std::string::npos);
    for (size_t at = unit.find(marker); at != std::string::npos; at = unit.find(marker)) {
        unit.replace(at, marker.size(), program);
    }
    // A unit that fails is started again by systemd.
    ASSERT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
    struct Case {
        const char* name;
        std::string text;
        bool clean;
    };
    // The second case shows that a fault in the unit would be seen.
    const Case cases[] = {
        {"the unit as shipped", unit, true},
        {"a restart setting systemd does not know",
         std::string(unit).replace(unit.find("Restart=on-failure"), 18, "Restart=on-crash"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_base + "/kvstwsvc.service";
        std::ofstream(path, std::ios::trunc) << c.text;
        const std::string out = m_base + "/verify.txt";
        EXPECT_EQ(RunProgram({analyze, "verify", path}, out), 0) << tw::test::ReadAll(out);
        // Warnings name the file; those of other units on the machine are not ours.
        std::istringstream lines(tw::test::ReadAll(out));
        std::string ours;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(path, 0) == 0) ours += line + "\n";
        }
        EXPECT_EQ(ours.empty(), c.clean) << ours;
    }
}

// The capability's number, from the kernel's own header.
int CapabilityNumber(const std::string& name) {
    static const std::map<std::string, int> numbers = {
        {"CAP_CHOWN", CAP_CHOWN},
        {"CAP_DAC_OVERRIDE", CAP_DAC_OVERRIDE},
        {"CAP_DAC_READ_SEARCH", CAP_DAC_READ_SEARCH},
        {"CAP_FOWNER", CAP_FOWNER},
        {"CAP_KILL", CAP_KILL},
        {"CAP_SETGID", CAP_SETGID},
        {"CAP_SETUID", CAP_SETUID},
        {"CAP_NET_BIND_SERVICE", CAP_NET_BIND_SERVICE},
        {"CAP_NET_ADMIN", CAP_NET_ADMIN},
        {"CAP_NET_RAW", CAP_NET_RAW},
        {"CAP_SYS_PTRACE", CAP_SYS_PTRACE},
        {"CAP_SYS_ADMIN", CAP_SYS_ADMIN},
        {"CAP_SYS_BOOT", CAP_SYS_BOOT},
        {"CAP_SYS_NICE", CAP_SYS_NICE},
    };
    auto it = numbers.find(name);
    return it == numbers.end() ? -1 : it->second;
}

// setpriv's form of a capability list: "-all,+net_raw,..."
std::string SetprivList(const std::vector<std::string>& caps) {
    std::string list = "-all";
    for (const std::string& cap : caps) {
        std::string name = cap.substr(cap.rfind("CAP_", 0) == 0 ? 4 : 0);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        list += ",+" + name;
    }
    return list;
}

// Root limited to the unit's capabilities, as systemd starts the service: a file check of a
// file that only another user may read, in a folder only that user may enter.
TEST_F(SvcUnitTest, AFileCheckReadsAnotherUsersFileUnderTheUnitsCapabilities) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    const std::string setpriv = NeedProgram("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "setpriv is not installed";
    const std::vector<std::string> bounding = UnitList("CapabilityBoundingSet");
    const std::vector<std::string> ambient = UnitList("AmbientCapabilities");
    ASSERT_FALSE(bounding.empty());

    const std::string folder = m_base + "/private";
    const std::string file = folder + "/secret.txt";
    sfs::create_directories(folder);
    std::ofstream(file) << "first line\n" << kPattern << "\n";
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    // The test folder itself must stay open to root without capabilities.
    ASSERT_EQ(::chmod(m_base.c_str(), 0755), 0);

    const std::string self = sfs::read_symlink("/proc/self/exe").string();
    struct Case {
        const char* name;
        std::vector<std::string> bounding;
        std::vector<std::string> ambient;
        const char* result;
    };
    const Case cases[] = {
        {"the unit's capabilities", bounding, ambient, "file check: 1"},
        // Shows that the limits bite: raw sockets and low ports alone read nothing.
        {"raw sockets and low ports only",
         {"CAP_NET_RAW", "CAP_NET_BIND_SERVICE"},
         {"CAP_NET_RAW", "CAP_NET_BIND_SERVICE"},
         "file check: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned long long mask = 0;
        for (const std::string& cap : c.bounding) {
            const int number = CapabilityNumber(cap);
            ASSERT_GE(number, 0) << "unknown capability " << cap << " (add it to the table)";
            mask |= 1ULL << number;
        }
        const std::string out = m_base + "/child.txt";
        const int rc = RunProgram({setpriv, "--bounding-set", SetprivList(c.bounding), "--inh-caps",
                                   SetprivList(c.ambient), "--ambient-caps", SetprivList(c.ambient),
                                   self, "--gtest_filter=SvcUnitChild.RunsAFileCheck"},
                                  out, {std::string(kChildFileVariable) + "=" + file});
        const std::string text = tw::test::ReadAll(out);
        EXPECT_EQ(rc, 0) << text;
        char expected[64];
        std::snprintf(expected, sizeof expected, "CapEff:\t%016llx", mask);
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
        EXPECT_NE(text.find(c.result), std::string::npos) << text;
    }
}

// The child of the test above: the file check and the capabilities it ran with.
TEST(SvcUnitChild, RunsAFileCheck) {
    const char* file = std::getenv(kChildFileVariable);
    if (file == nullptr) GTEST_SKIP() << "run by SvcUnitTest only";
    const std::string status = tw::test::ReadAll("/proc/self/status");
    const size_t at = status.find("CapEff:");
    ASSERT_NE(at, std::string::npos);
    std::printf("%s\n", status.substr(at, status.find('\n', at) - at).c_str());
    std::printf("file check: %d\n", CWThreadCheckWin32::FileContainsText(file, kPattern));
}

}  // namespace
