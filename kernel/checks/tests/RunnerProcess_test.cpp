// Runners of two engine roots on one machine, run side by side under the same runner name:
// each check thread waits for and ends only its own runner, so both runs keep their results.
#include "kernel/checks/RunnerProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/KvcRunnerFields.h"
#include "kernel/checks/tests/RunnerCheckFixture.h"
#include "platform/clock/Clock.h"
#include "platform/proc/ProcessTable.h"
#include "tests/support/MachineLock.h"
#include "tests/support/TempFolder.h"

namespace {

using checktest::ReadWholeFile;
using checktest::WriteWholeFile;

// One engine root with the runner stand-in installed as its Relaykit.
struct EngineRoot {
    explicit EngineRoot(const std::string& folder) : Root(folder + "/") {
        std::filesystem::create_directories(Root + "Program");
        std::filesystem::create_directories(Root + "Sys/tmp");
        std::filesystem::copy_file(TW_FAKE_RUNNER_PATH, Program());
        std::filesystem::permissions(Program(), std::filesystem::perms::owner_all);
    }
    std::string Program() const { return Root + "Program/Relaykit"; }
    std::string Temp(const char* name) const { return Root + "Sys/tmp/" + name; }
    void SetMode(const std::string& action, const std::string& out) const {
        WriteWholeFile(Root + "Program/mode.txt", action + "\n0\n" + out + "\n\n");
    }
    RunnerJob Job() const {
        RunnerJob job;
        job.Program = Program();
        job.InitText = KvcJoinRunnerFields({"host", "", "", "cmd", "0", Temp("rcmdres.txt"),
                                            Temp("rcmdout.txt"), Temp("rcmderr.txt"), ""});
        job.Files = {Temp("rcmdres.txt"), Temp("rcmdout.txt"), Temp("rcmderr.txt")};
        job.TimeoutMs = 60000;
        job.PollMs = 20;
        return job;
    }
    bool Running() const { return !tw::platform::FindProcessesByPath(Program()).empty(); }

    std::string Root;
};

TEST(RunnerProcessTest, TwoEnginesRunnersOfOneNameKeepTheirOwnRuns) {
    // Other runner tests end every runner of these names: one such test at a time.
    tw::test::MachineLock lock("runner-checks");
    tw::test::TempFolder folder("runners");
    const EngineRoot first(folder / "first");
    const EngineRoot second(folder / "second");
    first.SetMode("hold", "success: first");
    second.SetMode("result", "success: second");
    tw::platform::RealClock clock;
    const auto wait = [](uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    };

    // The first engine's runner is held running while the second engine's check runs whole.
    RunnerEnd firstEnd = RunnerEnd::NotStarted;
    std::thread firstCheck([&] {
        CRunnerProcess runner(clock, wait);
        firstEnd = runner.Run(first.Job());
        runner.Kill();
    });
    ASSERT_TRUE(checktest::WaitUntil([&] { return first.Running(); }));
    {
        CRunnerProcess runner(clock, wait);
        EXPECT_EQ(runner.Run(second.Job()), RunnerEnd::Ended);
        runner.Kill();
    }
    EXPECT_EQ(ReadWholeFile(second.Temp("rcmdres.txt")), "0");
    EXPECT_EQ(ReadWholeFile(second.Temp("rcmdout.txt")), "success: second");
    EXPECT_TRUE(first.Running()) << "the second engine's check ended the first engine's runner";

    WriteWholeFile(first.Root + "Program/release", "");
    firstCheck.join();
    EXPECT_EQ(firstEnd, RunnerEnd::Ended);
    EXPECT_EQ(ReadWholeFile(first.Temp("rcmdres.txt")), "0");
    EXPECT_EQ(ReadWholeFile(first.Temp("rcmdout.txt")), "success: first");
    EXPECT_FALSE(first.Running());
    EXPECT_EQ(checktest::CountZombieChildren(), 0);
}

}  // namespace
