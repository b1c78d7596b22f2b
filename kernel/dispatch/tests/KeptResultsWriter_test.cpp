/*
 * Checks a writer that collects section, key and value entries and puts them into a profile file
 * when flushed or destroyed. Entries for the same section and key collapse to the last one handed
 * over, and a failed write keeps them for the next flush. Flush gives 1 when the entries were
 * written or none were left, and 0 when the write failed. The tests provoke failures by leaving
 * out the file's folder, and read the results back from disk.
 */
#include "kernel/dispatch/KeptResultsWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "foundation/KvcProfile.h"
#include "foundation/KvcString.h"
#include "tests/support/TempFolder.h"

namespace {

std::string Value(const std::string& file, const char* section, const char* key) {
    CKvcString value;
    // The default text tells a key that is absent from one whose value is empty.
    KvcGetProfileString(section, key, "<missing>", value, file.c_str());
    return value.str();
}

class KeptResultsWriterTest : public ::testing::Test {
protected:
    tw::test::TempFolder m_folder{"keptwriter"};
};

TEST_F(KeptResultsWriterTest, KeysHandedOverTwiceAreWrittenOnceWithTheirLastValue) {
    const std::string file = m_folder / "resultrcvr.dat";
    // Written before the writer exists, to show that a flush merges into the file instead of
    // replacing it.
    ASSERT_EQ(1, KvcWriteProfileString("7", "StatsReport", "1700000000||1||7||0", file.c_str()));
    CKeptResultsWriter writer(file);
    writer.Submit({{"10", "SrvcResult", "0||a"}, {"11", "SrvcResult", "0||b"}});
    writer.Submit({{"10", "SrvcResult", "2||c"}, {"12", "SrvcResult", "0||d"}});
    ASSERT_EQ(1, writer.Flush());

    EXPECT_EQ("2||c", Value(file, "10", "SrvcResult"));
    EXPECT_EQ("0||b", Value(file, "11", "SrvcResult"));
    EXPECT_EQ("0||d", Value(file, "12", "SrvcResult"));
    EXPECT_EQ("1700000000||1||7||0", Value(file, "7", "StatsReport")) << "other keys stay";
    // Sections keep the order of their first hand-over.
    const std::string text = tw::test::ReadAll(file);
    // A missing section would give npos and pass as the larger position; the value checks above
    // rule that out.
    EXPECT_LT(text.find("[10]"), text.find("[11]"));
    EXPECT_LT(text.find("[11]"), text.find("[12]"));
    EXPECT_EQ(1, writer.Flush()) << "nothing left to write";
}

TEST_F(KeptResultsWriterTest, AFailedWriteKeepsItsKeysForTheNextTry) {
    // The folder of the file does not exist yet: every write fails until it does.
    const std::string folder = m_folder / "Res";
    const std::string file = folder + "/resultrcvr.dat";
    CKeptResultsWriter writer(file);
    writer.Submit({{"10", "SrvcResult", "0||first"}, {"11", "SrvcResult", "0||kept"}});
    EXPECT_EQ(0, writer.Flush());
    // Key 10 is now waiting from the failed flush and handed over again, so the merge has to
    // prefer the new value while key 11 stays.
    writer.Submit({{"10", "SrvcResult", "2||newer"}});
    EXPECT_EQ(0, writer.Flush());
    EXPECT_FALSE(std::filesystem::exists(file));

    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_EQ(1, writer.Flush());
    EXPECT_EQ("2||newer", Value(file, "10", "SrvcResult")) << "the newer value wins";
    EXPECT_EQ("0||kept", Value(file, "11", "SrvcResult")) << "nothing handed over is lost";
}

TEST_F(KeptResultsWriterTest, AMadeBatchIsMadeOnceAndKeptAcrossFailedWrites) {
    const std::string folder = m_folder / "Res";
    const std::string file = folder + "/resultrcvr.dat";
    CKeptResultsWriter writer(file);
    // Atomic, so the count holds whichever thread runs the maker.
    std::atomic<int> made{0};
    writer.Submit(CKeptResultsWriter::BatchMaker([&made] {
        ++made;
        return CKeptResultsWriter::Batch{{"10", "SrvcResult", "0||made"},
                                         {"11", "SrvcResult", "0||made"}};
    }));
    // Key 11 is also in the maker's batch. The order of the hand-overs decides, not the moment the
    // maker runs, so this value has to win.
    writer.Submit({{"11", "SrvcResult", "2||later"}});
    EXPECT_EQ(0, writer.Flush());
    EXPECT_EQ(0, writer.Flush());
    EXPECT_EQ(1, made.load()) << "a failed write keeps what the maker made, not the maker";

    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_EQ(1, writer.Flush());
    EXPECT_EQ(1, made.load());
    EXPECT_EQ("0||made", Value(file, "10", "SrvcResult"));
    EXPECT_EQ("2||later", Value(file, "11", "SrvcResult")) << "handed over after the maker";
}

TEST_F(KeptResultsWriterTest, TheEndOfTheWriterWritesWhatIsLeft) {
    const std::string file = m_folder / "resultrcvr.dat";
    {
        // No flush is called: the writer's destruction at the end of the block must write what is
        // left, so the file is read only after it. The 500 batches carry one section each, 100 to
        // 599, and the first, one from the middle and the last are looked up.
        CKeptResultsWriter writer(file);
        for (int id = 100; id < 600; ++id) {
            writer.Submit({{std::to_string(id), "SrvcResultHistory", std::to_string(id)}});
        }
    }
    for (const char* id : {"100", "350", "599"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(id, Value(file, id, "SrvcResultHistory"));
    }
}

}  // namespace
