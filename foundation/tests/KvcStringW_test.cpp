/*
 * Checks how CKvcStringW turns bytes into UTF-16 text, from files through LoadFromFile and from
 * memory through Set. The fixture gives each file test a new temporary folder, which Write fills
 * and TearDown removes. Table rows put old text into the value first, so a load that leaves it in
 * place fails the row.
 */
#include "foundation/KvcStringW.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class KvcStringWFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kvcstringw-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string that ends in them; m_dir takes the finished name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = (m_dir / name).string();
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path m_dir;
};

TEST_F(KvcStringWFileTest, ByteOrderMarksChooseTheEncoding) {
    struct Row {
        const char* name;
        std::string bytes;
        // Caps the raw bytes read, the mark included: with 5, FF FE 48 00 69 leaves one whole
        // unit, H, and half of the next.
        int maxBytes;
        std::u16string text;
    } rows[] = {
        {"UTF-16 LE with mark", std::string("\xFF\xFEH\0i\0", 6), 100, u"Hi"},
        {"UTF-16 LE beyond ASCII", std::string("\xFF\xFE\xAC\x20\xE4\x00", 6), 100,
         u"\u20AC\u00E4"},
        {"UTF-16 BE with mark", std::string("\xFE\xFF\0H\0i", 6), 100, u"Hi"},
        {"UTF-16 BE beyond ASCII", std::string("\xFE\xFF\x20\xAC", 4), 100, u"\u20AC"},
        {"UTF-8 with mark", "\xEF\xBB\xBFHi", 100, u"Hi"},
        {"UTF-8 with mark beyond ASCII", "\xEF\xBB\xBF\xC3\xA4x", 100, u"\u00E4x"},
        {"no mark", "Task started", 100, u"Task started"},
        {"no mark, CR LF kept", "a\r\nb", 100, u"a\r\nb"},
        {"no mark, invalid UTF-8 read as Windows-1252", "\x80 5", 100, u"\u20AC 5"},
        {"a single byte", "\xFF", 100, u"\u00FF"},
        {"cut at maxBytes", "0123456789", 4, u"0123"},
        {"maxBytes 0 reads nothing", "0123456789", 0, u""},
        {"odd cut drops the half unit", std::string("\xFF\xFEH\0i\0", 6), 5, u"H"},
        {"cut inside the mark reads bytes", "\xEF\xBB\xBFHi", 2, u"\u00EF\u00BB"},
        {"8-bit text ends at NUL", std::string("ab\0cd", 5), 100, u"ab"},
        {"UTF-16 text ends at a NUL unit",
         std::string("\xFF\xFE"
                     "a\0\0\0b\0",
                     8),
         100, u"a"},
        {"empty file", "", 100, u""},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = Write("file" + std::to_string(index++) + ".txt", row.bytes);
        CKvcStringW text;
        text.Set("left over");
        EXPECT_EQ(text.LoadFromFile(path.c_str(), row.maxBytes), 0);
        EXPECT_EQ(std::u16string(text.GetBuffer()), row.text);
        EXPECT_EQ(text.GetLength(), static_cast<int>(row.text.size()));
    }
}

TEST_F(KvcStringWFileTest, FilesThatCannotBeReadEmptyTheText) {
    struct Row {
        const char* name;
        std::string path;
        int maxBytes;
        // 1 stands for a path that cannot be read, 2 for a negative maxBytes; either way the text
        // ends up empty.
        int result;
    } rows[] = {
        {"missing file", (m_dir / "missing.txt").string(), 100, 1},
        {"a folder", m_dir.string(), 100, 1},
        {"negative maxBytes", Write("small.txt", "abc"), -1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CKvcStringW text;
        text.Set("left over");
        EXPECT_EQ(text.LoadFromFile(row.path.c_str(), row.maxBytes), row.result);
        EXPECT_EQ(text.GetLength(), 0);
        EXPECT_EQ(text.GetBuffer()[0], u'\0');
    }
    CKvcStringW text;
    EXPECT_EQ(text.LoadFromFile(nullptr, 10), 1);
}

TEST(KvcStringWTest, SetWidensEachByteAndLowersAsciiOnly) {
    CKvcStringW text;
    EXPECT_EQ(text.GetLength(), 0);
    EXPECT_NE(text.GetBuffer(), nullptr);

    text.Set("A\xE4\x80");  // one unit per byte
    // The bytes are read as Windows-1252: E4 becomes U+00E4 and 80 becomes U+20AC.
    EXPECT_EQ(std::u16string(text.GetBuffer()), u"A\u00E4\u20AC");
    EXPECT_EQ(text.GetLength(), 3);

    text.Set(u"Start \u00C4Z");
    EXPECT_EQ(text.GetLength(), 8);
    text.MakeLower();
    EXPECT_EQ(std::u16string(text.GetBuffer()), u"start \u00C4z");

    // The cast picks between the char and char16_t overloads, which a bare nullptr would leave
    // ambiguous.
    text.Set(static_cast<const char*>(nullptr));
    EXPECT_EQ(text.GetLength(), 0);
    text.Set(u"x");
    text.Set(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(text.GetLength(), 0);
}

}  // namespace
