// The text search of downloaded files: case rules, long lines cut into pieces, binary files.
#include "kernel/checks/FileContainsText.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// Gives each test a temporary directory of its own, so that tests running side by side do not
// share the download file.
class FileContainsTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tw-filesearch-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_dir = pattern;
        m_path = m_dir + "/download.txt";
    }
    // The file goes first because rmdir removes only an empty directory.
    void TearDown() override {
        ::unlink(m_path.c_str());
        ::rmdir(m_dir.c_str());
    }
    void Write(const std::string& content) {
        // Binary mode keeps the bytes as given and trunc drops the previous row's content. The
        // stream closes when the function returns, so the text is on disk before the search opens
        // the file.
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out << content;
    }

    std::string m_dir;
    std::string m_path;
};

TEST_F(FileContainsTextTest, FindsThePatternAsTheRulesSay) {
    // Fills one whole piece. With three characters taken off, the cut falls inside the needle,
    // after "nee"; with the full piece, the last x lies before the cut and "Zq" behind it. Both
    // patterns are missed if the pieces are searched separately.
    const std::string piece(kFileSearchPieceLength, 'x');
    const struct {
        const char* behaviour;
        std::string content;
        const char* pattern;
        int found;
        int binary;
    } cases[] = {
        {"found on a later line", "first line\nstatus OK here\n", "status ok", 1, 0},
        {"pattern case ignored", "all is fine\n", "ALL IS", 1, 0},
        {"file case ignored", "ERROR COUNT 0\r\n", "error count", 1, 0},
        {"not found", "nothing to see\n", "missing", 0, 0},
        {"no match across two lines", "abc\ndef\n", "cdef", 0, 0},
        {"empty file", "", "a", 0, 0},
        {"last line without a line break", "one\ntwo three", "three", 1, 0},
        {"spanning the cut of a long line", piece.substr(3) + "needle" + "tail\n", "needle", 1, 0},
        {"pattern one character past the cut", piece + "Zq\n", "xzq", 1, 0},
        {"binary line stops the search", "text\n\xff\xfe binary\nneedle\n", "needle", 0, 1},
        {"found before a binary line", "needle\n\xff\n", "needle", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        Write(c.content);
        // Starts at a value that no row expects, so a search that leaves the flag unset is
        // noticed.
        int binary = -1;
        EXPECT_EQ(c.found, FileContainsText(m_path.c_str(), c.pattern, binary));
        EXPECT_EQ(c.binary, binary);
    }
}

// The file does contain the word searched for, so each 0 comes from the empty, null or missing
// argument and not from the content.
TEST_F(FileContainsTextTest, EmptyArgumentsAndAMissingFileFindNothing) {
    Write("anything\n");
    int binary = -1;
    EXPECT_EQ(0, FileContainsText(m_path.c_str(), "", binary));
    EXPECT_EQ(0, binary);
    EXPECT_EQ(0, FileContainsText("", "anything", binary));
    EXPECT_EQ(0, FileContainsText(nullptr, "anything", binary));
    EXPECT_EQ(0, FileContainsText(m_path.c_str(), nullptr, binary));
    EXPECT_EQ(0, FileContainsText((m_dir + "/absent.txt").c_str(), "anything", binary));
    EXPECT_EQ(0, binary);
}

}  // namespace
