/*
 * Checks the registry calls, which keep their values in a text file of the .reg kind. The
 * environment variable TARROWIND_REGISTRY names that file, and the fixture points it into a new
 * folder for each test, so no test sees the values of another. A key has to be ensured before
 * values can be written to it, while reads work without one and give the default. The last test
 * follows a trace file path from the registry into a CKvcBase object.
 */
#include "foundation/KvcRegistry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/KvcBase.h"

namespace {

namespace sfs = std::filesystem;

constexpr const char* kTrace = "Software\\Korvane\\Tarrowind\\Server\\Trace";
constexpr const char* kQueue = "Software\\Korvane\\Tarrowind\\Server\\Queue";

class KvcRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (sfs::temp_directory_path() / "twkvcreg.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        m_store = m_dir + "/registry.reg";
        // This has to come before the first registry call of the test.
        setenv("TARROWIND_REGISTRY", m_store.c_str(), 1);
    }
    void TearDown() override {
        // Without this, later code in the same process would still be pointed at the folder
        // deleted below.
        unsetenv("TARROWIND_REGISTRY");
        std::error_code ec;
        sfs::remove_all(m_dir, ec);
    }
    std::string Text() const {
        std::ifstream in(m_store, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_dir;
    std::string m_store;
};

// The settings convention: ensure the key, read with the default, write the result back.
TEST_F(KvcRegistryTest, DefaultsAreWrittenBack) {
    // Ensuring the key comes first because the write calls return -1 for a key that does not
    // exist.
    ASSERT_EQ(KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kQueue, 1), 1);
    const int32_t max = KvcRegReadDword(HKEY_LOCAL_MACHINE, kQueue, "MaxEmail", 500, 1);
    EXPECT_EQ(max, 500);
    EXPECT_EQ(KvcRegWriteDword(HKEY_LOCAL_MACHINE, kQueue, "MaxEmail", max, 1), 0);
    CKvcString text;
    KvcRegReadString(HKEY_LOCAL_MACHINE, kQueue, "Sender", "kernel", text, 1);
    EXPECT_EQ(KvcRegWriteString(HKEY_LOCAL_MACHINE, kQueue, "Sender", text, 1), 0);
    // A DWORD is stored as eight lowercase hex digits, so 500 becomes 000001f4. The values stand
    // directly below their key's heading.
    EXPECT_NE(Text().find("[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind\\Server\\Queue]\n"
                          "\"MaxEmail\"=dword:000001f4\n"
                          "\"Sender\"=\"kernel\"\n"),
              std::string::npos);
    // An administrator's change is read the next time.
    EXPECT_EQ(KvcRegWriteDword(HKEY_LOCAL_MACHINE, kQueue, "MaxEmail", -1, 1), 0);
    // -1 is stored as 32 bits and comes back signed. It is a value like any other here and not a
    // sign of failure, so the default of 500 is not used.
    EXPECT_EQ(KvcRegReadDword(HKEY_LOCAL_MACHINE, kQueue, "MaxEmail", 500, 1), -1);
}

TEST_F(KvcRegistryTest, MissingValuesReadTheDefaultAndChangeNothing) {
    CKvcString out;
    EXPECT_STREQ(KvcRegReadString(HKEY_LOCAL_MACHINE, kQueue, "None", "dflt", out, 1).c_str(),
                 "dflt");
    // Reading from a store that does not exist must not create it.
    EXPECT_FALSE(sfs::exists(m_store));
    ASSERT_EQ(KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kQueue, 0), 1);
    const std::string before = Text();
    EXPECT_STREQ(KvcRegReadString(HKEY_LOCAL_MACHINE, kQueue, "None", "dflt", out, 1).c_str(),
                 "dflt");
    EXPECT_EQ(KvcRegReadDword(HKEY_LOCAL_MACHINE, kQueue, "None", 7, 1), 7);
    EXPECT_EQ(Text(), before);
    // Writes never create the key.
    EXPECT_EQ(KvcRegWriteString(HKEY_LOCAL_MACHINE, "Software\\Other", "x", "y", 1), -1);
    EXPECT_EQ(KvcRegWriteDword(HKEY_LOCAL_MACHINE, "Software\\Other", "x", 1, 1), -1);
    // This root key is refused with 0, and the comparison below shows that the refusal leaves the
    // file as it was.
    EXPECT_EQ(KvcRegEnsureKey(HKEY_CLASSES_ROOT, "x", 1), 0);
    EXPECT_EQ(Text(), before);
}

// A stored value is given whole or not at all: "abcdef" needs 7 bytes, and with 6 the default is
// returned instead. The default itself may be cut, so a size of 3 leaves "df" and its NUL.
TEST_F(KvcRegistryTest, QueryStringFillsTheCallersBuffer) {
    ASSERT_EQ(KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kQueue, 1), 1);
    ASSERT_EQ(KvcRegWriteString(HKEY_LOCAL_MACHINE, kQueue, "Name", "abcdef", 1), 0);
    ASSERT_EQ(KvcRegWriteDword(HKEY_LOCAL_MACHINE, kQueue, "Count", 42, 1), 0);
    struct Case {
        const char* behaviour;
        const char* name;
        uint32_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"a value that fits", "Name", 16, "abcdef"},
        {"exactly with its NUL", "Name", 7, "abcdef"},
        {"too long for the buffer gives the default", "Name", 6, "dflt"},
        {"a DWORD as its number", "Count", 16, "42"},
        {"a missing value gives the default", "None", 16, "dflt"},
        {"the default is cut to the buffer", "None", 3, "df"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        char buffer[16];
        // The fill makes a missing NUL show up, since the buffer holds none before the call.
        std::memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(KvcRegQueryString(HKEY_LOCAL_MACHINE, kQueue, c.name, "dflt", buffer, c.size, 1),
                  buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
    // The string reader is not held to 511 characters: writing back must not lose the rest.
    const std::string longText(900, 'p');
    ASSERT_EQ(KvcRegWriteString(HKEY_LOCAL_MACHINE, kQueue, "Long", longText.c_str(), 1), 0);
    CKvcString out;
    EXPECT_EQ(KvcRegReadString(HKEY_LOCAL_MACHINE, kQueue, "Long", "", out, 1).str(), longText);
    // The name matches in any letter case. The second call returns -1 because the value is already
    // gone.
    EXPECT_EQ(KvcRegDeleteValue(HKEY_LOCAL_MACHINE, kQueue, "long", 1), 0);
    EXPECT_EQ(KvcRegDeleteValue(HKEY_LOCAL_MACHINE, kQueue, "Long", 1), -1);
}

TEST_F(KvcRegistryTest, TraceFileFromTheRegistry) {
    CKvcBase object("CWThreadDispatcher");
    // The value does not exist yet. The object is left without a trace file, and the call writes
    // an empty value under the name.
    object.ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTrace, "Dispatcher");
    CKvcString path;
    EXPECT_STREQ(object.GetTraceFile(path).c_str(), "");
    EXPECT_NE(Text().find("\"Dispatcher\"=\"\""), std::string::npos);  // there for the admin

    ASSERT_EQ(KvcRegWriteString(HKEY_LOCAL_MACHINE, kTrace, "Dispatcher",
                                "  C:\\kvdebug\\dispatcher.txt \t", 1),
              0);
    // The object takes up the changed value on this second read. Its own path is the local form,
    // with the drive dropped and the slashes turned, while the registry keeps the Windows form.
    object.ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTrace, "Dispatcher");
    EXPECT_STREQ(object.GetTraceFile(path).c_str(), "/kvdebug/dispatcher.txt");
    CKvcString stored;
    KvcRegReadString(HKEY_LOCAL_MACHINE, kTrace, "Dispatcher", "", stored, 1);
    EXPECT_STREQ(stored.c_str(), "C:\\kvdebug\\dispatcher.txt");  // trimmed, kept as given
}

}  // namespace
