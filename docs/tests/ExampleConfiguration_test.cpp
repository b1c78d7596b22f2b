// The shipped example configuration imports into a fresh root and passes twcfg's check with no
// finding, holds what its comments promise, and runs on the real kernel: every check of it
// gets a result on a plain machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwNames.h"
#include "foundation/KvcRegistry.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tools/twcfg/TwCfgAdmin.h"
#include "tools/twcfg/TwCfgIni.h"

extern char** environ;

namespace {

std::string Joined(const CTwCfgAdmin& admin) {
    std::string all;
    for (const std::string& message : admin.Messages()) all += message + "\n";
    return all;
}

TEST(ExampleConfiguration, ThisComputerImportsIntoAFreshRootWithoutFindings) {
    const std::string text = tw::test::ReadAll(std::string(TW_EXAMPLES_DIR) + "/this-computer.ini");
    ASSERT_FALSE(text.empty());
    tw::test::TempFolder root("docs-example");
    ASSERT_FALSE(root.Path().empty());
    std::filesystem::create_directories(root / "Sys/Ctrl");

    CTwCfgAdmin admin(root.Path());
    ASSERT_EQ(admin.Init("Tarrowind"), 0) << Joined(admin);
    EXPECT_EQ(admin.Import(text), 0) << Joined(admin);
    EXPECT_EQ(Joined(admin), "");
    ASSERT_EQ(admin.Check(), 0) << Joined(admin);
    EXPECT_EQ(admin.ProblemCount(), 0u) << Joined(admin);
}

// The ini blocks of the administrator's pages, each with its page and line.
struct PageExample {
    std::string where;
    std::string text;
};

std::vector<PageExample> PageExamples() {
    std::vector<PageExample> examples;
    for (const char* page : {"check-types.md", "configuration-file.md"}) {
        std::istringstream lines(tw::test::ReadAll(std::string(TW_DOCS_DIR) + "/" + page));
        std::string line;
        int number = 0;
        int start = 0;
        std::string block;
        bool inside = false;
        while (std::getline(lines, line)) {
            ++number;
            if (!inside && line == "```ini") {
                inside = true;
                start = number;
                block.clear();
            } else if (inside && line == "```") {
                inside = false;
                examples.push_back({std::string(page) + ":" + std::to_string(start), block});
            } else if (inside) {
                block += line + "\n";
            }
        }
    }
    return examples;
}

// Every ini example of the pages imports into a fresh root and passes twcfg's check with no
// finding: a whole section (under the two folders of the pages' tree unless it brings its own
// root) or keys shown alone (in a ping of that tree). A block with "..." is an excerpt of a
// section shown before it and is not imported alone.
TEST(ExampleConfiguration, EveryExampleOfThePagesImportsWithoutFindings) {
    const std::string folders =
        "[Nodes 1]\nID=1\nName=Tarrowind\nType=1\nParentID=0\nPosition=0\n\n"
        "[Nodes 2]\nID=2\nName=This computer\nType=1\nParentID=1\nPosition=0\n\n";
    const std::string ping =
        "[Nodes 90]\nID=90\nName=Example\nType=10\nParentID=2\nPosition=9\n"
        "Text5=127.0.0.1\nText7=8000\nText8=1\n";
    const std::vector<PageExample> examples = PageExamples();
    ASSERT_GE(examples.size(), 10u);
    size_t imported = 0;
    for (const PageExample& example : examples) {
        SCOPED_TRACE(example.where);
        if (example.text.find("\n...\n") != std::string::npos ||
            example.text.rfind("...\n", 0) == 0) {
            continue;
        }
        std::string text;
        if (example.text.rfind("[", 0) != 0) {
            text = folders + ping + example.text;
        } else if (example.text.find("[Nodes 1]\n") == std::string::npos) {
            text = folders + example.text;
        } else {
            text = example.text;
        }
        tw::test::TempFolder root("docs-page-example");
        ASSERT_FALSE(root.Path().empty());
        std::filesystem::create_directories(root / "Sys/Ctrl");
        CTwCfgAdmin admin(root.Path());
        ASSERT_EQ(admin.Init("Tarrowind"), 0) << Joined(admin);
        EXPECT_EQ(admin.Import(text), 0) << Joined(admin) << text;
        EXPECT_EQ(Joined(admin), "") << text;
        ASSERT_EQ(admin.Check(), 0) << Joined(admin);
        EXPECT_EQ(admin.ProblemCount(), 0u) << Joined(admin);
        EXPECT_EQ(Joined(admin), "") << "warnings count as findings\n" << text;
        ++imported;
    }
    EXPECT_GE(imported, 8u);
}

TEST(ExampleConfiguration, ThisComputerHoldsTheChecksItPromises) {
    const std::string text = tw::test::ReadAll(std::string(TW_EXAMPLES_DIR) + "/this-computer.ini");
    std::vector<TwIniSection> sections;
    std::string error;
    ASSERT_TRUE(TwParseIni(text, sections, error)) << error;

    std::map<int, int> types;
    int alerted = 0, maintained = 0, dependees = 0;
    for (const TwIniSection& section : sections) {
        if (section.name.rfind("Nodes ", 0) != 0) continue;
        std::map<std::string, std::string> keys(section.entries.begin(), section.entries.end());
        ++types[std::stoi(keys["Type"])];
        if (keys["ActionFlags"].rfind('1', 0) == 0 && !keys["EmailOnFailure"].empty()) ++alerted;
        if (keys["MaintenanceEnabled"] == "1" && !keys["MaintenanceSchedule"].empty()) ++maintained;
        if (!keys["DependentIds"].empty()) ++dependees;
    }
    for (const int type : {TW_CHECK_ICMP_PING, TW_CHECK_TCPIP, TW_CHECK_HTTP, TW_CHECK_DISK_SPACE,
                           TW_CHECK_PROCESS, TW_CHECK_DNS}) {
        SCOPED_TRACE(TwCheckTypeName(type));
        EXPECT_GE(types[type], 1);
    }
    EXPECT_GE(types[TW_CHECK_ICMP_PING], 2);
    EXPECT_GE(alerted, 1);
    EXPECT_GE(maintained, 1);
    EXPECT_GE(dependees, 1);
}

#if defined(TW_KVSTWKRN_PATH) && defined(TW_KVSTWWMI_PATH)

// The check IDs of the example and the state of each in a result file ("ID=state||...").
std::map<int, int> ResultStates(const std::string& text) {
    std::map<int, int> states;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0 || line[0] < '0' || line[0] > '9') continue;
        states[std::stoi(line.substr(0, equals))] = std::atoi(line.c_str() + equals + 1);
    }
    return states;
}

// The kernel on a root of its own with the example imported: within the bound every check
// leaves state 0 (not yet run), whatever this machine runs (a missing SSH, web or name server
// is a result too), and the kernel stops in order on SIGTERM.
TEST(ExampleConfiguration, ThisComputerRunsOnTheRealKernelAndEveryCheckGetsAResult) {
    namespace sfs = std::filesystem;
    using namespace std::chrono_literals;
    tw::test::TempFolder base("docs-engine");
    ASSERT_FALSE(base.Path().empty());
    const std::string root = base / "root/";
    for (const char* folder : {"Configuration", "Logs", "Sys/Not", "Sys/Res", "Sys/Act", "Sys/Ctrl",
                               "Sys/tmp", "Sys/Tpl/Web", "Sys/Os", "web", "scripts", "Program"}) {
        sfs::create_directories(root + folder);
    }
    const tw::test::ScopedEnv registry("TARROWIND_REGISTRY", base / "registry.reg");
    const tw::test::ScopedEnv run("TARROWIND_RUNDIR", base / "run");
    const tw::test::ScopedEnv debug("TARROWIND_DEBUGDIR", base / "kvdebug");
    ASSERT_EQ(KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, 1), 1);
    ASSERT_EQ(KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                                root.c_str(), 1),
              0);

    const std::string text = tw::test::ReadAll(std::string(TW_EXAMPLES_DIR) + "/this-computer.ini");
    std::set<int> checks;
    {
        std::vector<TwIniSection> sections;
        std::string error;
        ASSERT_TRUE(TwParseIni(text, sections, error)) << error;
        for (const TwIniSection& section : sections) {
            if (section.name.rfind("Nodes ", 0) != 0) continue;
            std::map<std::string, std::string> keys(section.entries.begin(), section.entries.end());
            if (std::stoi(keys["Type"]) >= 2) checks.insert(std::stoi(keys["ID"]));
        }
    }
    ASSERT_FALSE(checks.empty());
    CTwCfgAdmin admin(root);
    ASSERT_EQ(admin.Init("Tarrowind"), 0) << Joined(admin);
    ASSERT_EQ(admin.Import(text), 0) << Joined(admin);

    // The kernel finds the probe library beside itself.
    for (const std::string& built :
         {std::string(TW_KVSTWKRN_PATH), std::string(TW_KVSTWWMI_PATH)}) {
        std::error_code ec;
        sfs::copy_file(built, root + "Program/" + sfs::path(built).filename().string(), ec);
        ASSERT_FALSE(ec) << built << ": " << ec.message();
    }
    const std::string program = root + "Program/kvstwkrn";
    char name[] = "kvstwkrn";
    char* argv[] = {name, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    bool ended = false;
    const auto waitEnd = [&](std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!ended && std::chrono::steady_clock::now() < end) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(100ms);
        }
        return ended;
    };
    struct Reap {
        std::function<void()> run;
        ~Reap() { run(); }
    } reap{[&] {
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }};

    // Each check's time-out is at most a few seconds; the first round starts them all.
    const std::string results = root + "Sys/Res/result.dat";
    std::map<int, int> states;
    const auto allRan = [&] {
        states = ResultStates(tw::test::ReadAll(results));
        for (const int id : checks) {
            if (states.count(id) == 0 || states[id] == 0) return false;
        }
        return true;
    };
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (!allRan() && !ended && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(250ms);
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    ASSERT_FALSE(ended) << "the kernel ended early, status " << status;
    for (const int id : checks) {
        SCOPED_TRACE("check " + std::to_string(id));
        ASSERT_EQ(states.count(id), 1u) << tw::test::ReadAll(results);
        EXPECT_NE(states[id], 0) << "not yet run\n" << tw::test::ReadAll(results);
    }

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // The kernel takes a stop 20 s after its start at the earliest, then ends within 16 s.
    ASSERT_TRUE(waitEnd(60s)) << "the kernel did not end";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

}  // namespace
