/*
 * Checks the registry functions against real files in a scratch folder, mostly by their return
 * code (0 or an error) and in places by the exact text left in the file. The fixture points
 * TARROWIND_REGISTRY and HOME into a fresh temporary folder before each test, so the machine store
 * and the user store both land there and go away with it. Those variables belong to the whole
 * process, so these tests must not run side by side within one process. Later tests also set file
 * times by hand, fork a child with fewer rights and put foreign files in the store's place.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace reg = tw::platform::reg;
namespace sfs = std::filesystem;
using reg::Value;

// Three levels deep, so creating it also makes Software and Software\Korvane, which show up as
// sections of their own in the file.
constexpr const char* kProduct = "Software\\Korvane\\Tarrowind";

class RegistryTest : public ::testing::Test {
protected:
    // A fatal failure in here makes GoogleTest skip the test body, while TearDown still runs.
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable string
        // and not a literal.
        std::string tmpl = (sfs::temp_directory_path() / "twreg.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        // The etc folder is not made here: the first CreateKey has to make it together with the
        // file.
        m_store = m_dir + "/etc/registry.reg";
        setenv("TARROWIND_REGISTRY", m_store.c_str(), 1);
        // Copied into a string before HOME is replaced, since setenv may invalidate the pointer
        // that getenv returned.
        const char* home = getenv("HOME");
        m_oldHome = home ? home : "";
        setenv("HOME", m_dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TARROWIND_REGISTRY");
        setenv("HOME", m_oldHome.c_str(), 1);
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        sfs::remove_all(m_dir, ec);
    }
    // Binary mode keeps CR LF and zero bytes as they are for exact comparison. A file that cannot
    // be opened gives an empty string.
    std::string Text(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_dir;
    std::string m_store;
    std::string m_oldHome;
};

TEST_F(RegistryTest, KeysAndValuesOfTheMachineStore) {
    EXPECT_EQ(reg::StorePath(HKEY_LOCAL_MACHINE), m_store);
    EXPECT_EQ(reg::KeyExists(HKEY_LOCAL_MACHINE, kProduct), reg::kErrorFileNotFound);
    EXPECT_EQ(reg::SetValue(HKEY_LOCAL_MACHINE, kProduct, "Engine0", Value::String("x")),
              reg::kErrorFileNotFound);  // the key is never made by a value write
    // Neither the lookup nor the refused write may leave a file behind; only CreateKey starts a
    // store.
    EXPECT_FALSE(sfs::exists(m_store));

    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, "Software\\Korvane\\Tarrowind\\Server\\Trace"), 0);
    struct stat st {};
    ASSERT_EQ(stat(m_store.c_str(), &st), 0);
    // The mask covers group write (020) and every right of others (007): a mode of 0640 gives 0
    // and passes, 0644 gives 0004 and fails.
    EXPECT_EQ(st.st_mode & 0027, 0u);  // not for other users to read
    EXPECT_EQ(reg::KeyExists(HKEY_LOCAL_MACHINE, "software\\KORVANE\\tarrowind"), 0);
    ASSERT_EQ(reg::SetValue(HKEY_LOCAL_MACHINE, kProduct, "Engine0Root",
                            Value::String("/opt/tarrowind/")),
              0);
    ASSERT_EQ(reg::SetValue(HKEY_LOCAL_MACHINE, kProduct, "Engine0", Value::Dword(3)), 0);

    Value v;
    // Value names are matched without regard to case, as key names are above, yet the file keeps
    // the spelling of the first write.
    ASSERT_EQ(reg::QueryValue(HKEY_LOCAL_MACHINE, kProduct, "engine0root", v), 0);
    EXPECT_EQ(v.AsText(), "/opt/tarrowind/");
    EXPECT_EQ(reg::QueryValue(HKEY_LOCAL_MACHINE, kProduct, "missing", v), reg::kErrorFileNotFound);

    std::vector<std::string> keys;
    ASSERT_EQ(reg::EnumSubkeys(HKEY_LOCAL_MACHINE, kProduct, keys), 0);
    // Only direct children are listed: Trace, one level further down, must not appear.
    EXPECT_EQ(keys, std::vector<std::string>{"Server"});
    std::vector<std::pair<std::string, Value>> values;
    ASSERT_EQ(reg::EnumValues(HKEY_LOCAL_MACHINE, kProduct, values), 0);
    ASSERT_EQ(values.size(), 2u);
    // Values come back in the order they were written. Sorted by name, Engine0 would stand before
    // Engine0Root and have index 0.
    EXPECT_EQ(values[1].first, "Engine0");

    ASSERT_EQ(reg::DeleteValue(HKEY_LOCAL_MACHINE, kProduct, "ENGINE0"), 0);
    EXPECT_EQ(reg::DeleteValue(HKEY_LOCAL_MACHINE, kProduct, "Engine0"), reg::kErrorFileNotFound);
    // Pins the whole file format: a section for each key, parents before children, blank lines
    // between sections, names spelled as at creation, and no trace of the deleted Engine0.
    EXPECT_EQ(Text(m_store),
              "REGEDIT4\n\n"
              "[HKEY_LOCAL_MACHINE\\Software]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Korvane]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind]\n"
              "\"Engine0Root\"=\"/opt/tarrowind/\"\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind\\Server]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind\\Server\\Trace]\n");
    // Deleting a key takes its subkeys along, which the lookup of Trace proves.
    ASSERT_EQ(reg::DeleteKey(HKEY_LOCAL_MACHINE, "Software\\Korvane\\Tarrowind\\Server"), 0);
    EXPECT_EQ(reg::KeyExists(HKEY_LOCAL_MACHINE, "Software\\Korvane\\Tarrowind\\Server\\Trace"),
              reg::kErrorFileNotFound);
}

// The folders below HOME do not exist yet, so CreateKey has to make them. The last check shows
// that the two roots do not share keys.
TEST_F(RegistryTest, UserStoreLivesInTheHomeFolder) {
    ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "Software\\X"), 0);
    const std::string path = m_dir + "/.config/tarrowind/registry.reg";
    EXPECT_EQ(reg::StorePath(HKEY_CURRENT_USER), path);
    ASSERT_TRUE(sfs::exists(path));
    EXPECT_NE(Text(path).find("[HKEY_CURRENT_USER\\Software\\X]"), std::string::npos);
    EXPECT_EQ(reg::KeyExists(HKEY_LOCAL_MACHINE, "Software\\X"), reg::kErrorFileNotFound);
}

TEST_F(RegistryTest, RootsWithoutAStoreAndOtherComputers) {
    Value v;
    EXPECT_EQ(reg::QueryValue(HKEY_CLASSES_ROOT, "x", "y", v), reg::kErrorInvalidHandle);
    EXPECT_EQ(reg::CreateKey(HKEY_USERS, "x"), reg::kErrorInvalidHandle);
    // The root is judged first: the answer is an invalid handle, not a missing key, although key
    // "x" exists nowhere.
    EXPECT_EQ(reg::SetValue(HKEY_CURRENT_CONFIG, "x", "y", v), reg::kErrorInvalidHandle);
    HKEY out = 0;
    // The names cover an empty one, a dot, leading backslashes and another letter case; all of
    // them mean this machine and give back the root that was passed in.
    for (const char* local : {"", ".", "localhost", "\\\\127.0.0.1", "LOCALHOST"}) {
        SCOPED_TRACE(local);
        EXPECT_EQ(reg::ConnectRegistry(local, HKEY_LOCAL_MACHINE, out), 0);
        EXPECT_EQ(out, HKEY_LOCAL_MACHINE);
    }
    // One byte less than the zeroed array is offered, so the name stays terminated even if it is
    // cut short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_TRUE(reg::IsLocalComputer(host));
    EXPECT_EQ(reg::ConnectRegistry("\\\\fileserver7", HKEY_LOCAL_MACHINE, out),
              reg::kErrorBadNetPath);
    // out still held HKEY_LOCAL_MACHINE from the loop, so this proves that a failed connection
    // clears it.
    EXPECT_EQ(out, 0u);
}

// Each write changes one value in a file shared by all threads. If two of them read the same old
// text and both wrote it back, one value would vanish and the count would fall below 3 * 40 = 120.
TEST_F(RegistryTest, ThreadsChangingTheStoreAtOnceLoseNothing) {
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, "Software\\K"), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 40; ++i) {
                // The names run from T0_0 to T2_39 without repeats, so no write replaces another
                // and the final count is exact. A failed SetValue also shows up only there.
                const std::string name = std::string("T")
                                             .append(std::to_string(t))
                                             .append("_")
                                             .append(std::to_string(i));
                reg::SetValue(HKEY_LOCAL_MACHINE, "Software\\K", name, Value::Dword(i));
            }
        });
    }
    for (auto& th : threads) th.join();
    std::vector<std::pair<std::string, Value>> values;
    ASSERT_EQ(reg::EnumValues(HKEY_LOCAL_MACHINE, "Software\\K", values), 0);
    EXPECT_EQ(values.size(), 120u);
}

// A store with a large value is parsed once per version of its file, not at every read; any
// new version is read at once: a change through the store, a rewrite in place of the same size
// whose modification time is set back, and a file renamed into place.
TEST_F(RegistryTest, AStoreIsParsedOncePerVersion) {
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, "Software\\K"), 0);
    // 5 << 20 is 5242880 characters, enough to make needless parsing costly.
    ASSERT_EQ(reg::SetValue(HKEY_LOCAL_MACHINE, "Software\\K", "Big",
                            Value::String(std::string(5 << 20, 'x'))),
              0);
    ASSERT_EQ(reg::SetValue(HKEY_LOCAL_MACHINE, "Software\\K", "n", Value::Dword(1)), 0);
    // Files written within the last second are not kept (their times may not move yet).
    const time_t past = time(nullptr) - 60;
    // Sets access and modification time to the same past moment on each call, so the modification
    // time cannot tell two versions apart. The change time cannot be set this way; the call itself
    // moves it.
    const auto age = [&] {
        const timespec old[2] = {{past, 0}, {past, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, m_store.c_str(), old, 0), 0);
    };
    // out starts at 0, a number the test does not expect anywhere, so a value that is no dword
    // fails the comparison.
    const auto n = [] {
        Value v;
        uint32_t out = 0;
        EXPECT_EQ(reg::QueryValue(HKEY_LOCAL_MACHINE, "Software\\K", "n", v), 0);
        v.AsDword(out);
        return out;
    };
    age();
    // Compared as a difference, because calls before this point in the same process have already
    // counted.
    const uint64_t before = reg::StoreParses();
    // Fifty reads of one aged file must cost a single parse: the first read fills the cache and
    // the other 49 use it.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(n(), 1u);
    EXPECT_EQ(reg::StoreParses() - before, 1u);

    ASSERT_EQ(reg::SetValue(HKEY_LOCAL_MACHINE, "Software\\K", "n", Value::Dword(2)), 0);
    EXPECT_EQ(n(), 2u);

    age();
    EXPECT_EQ(n(), 2u);  // kept: the rewrite below has this inode, size and modification time
    std::string text = Text(m_store);
    const size_t at = text.find("dword:00000002");
    ASSERT_NE(at, std::string::npos);
    // Old and new text are both 14 characters long, so the file size stays the same.
    text.replace(at, 14, "dword:00000003");
    {
        // Opening for in and out together does not truncate, so the bytes are replaced in the same
        // inode. The inner scope closes the stream, and so flushes it, before age() sets the time
        // back.
        std::ofstream out(m_store, std::ios::binary | std::ios::in | std::ios::out);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    age();
    EXPECT_EQ(n(), 3u);

    const std::string other = m_dir + "/other.reg";
    {
        std::ofstream out(other, std::ios::binary);
        out << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\K]\n\"n\"=dword:00000004\n";
    }
    // rename puts another inode under the store's name. The new text has no section for the parent
    // key Software and must be read all the same.
    ASSERT_EQ(rename(other.c_str(), m_store.c_str()), 0);
    EXPECT_EQ(n(), 4u);
}

// A process that may not write the store still reads it, and writing back what stands there
// succeeds without touching the file.
TEST_F(RegistryTest, AReaderOnlyProcessReadsAndSkipsTheWriteBack) {
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, "Software\\K"), 0);
    ASSERT_EQ(reg::SetValue(HKEY_LOCAL_MACHINE, "Software\\K", "n", Value::Dword(5)), 0);
    // mkdtemp makes its folder for the owner only, and the store is closed to others, so a child
    // under another user id could not even reach the file without these changes.
    chmod(m_dir.c_str(), 0755);
    chmod((m_dir + "/etc").c_str(), 0755);
    chmod(m_store.c_str(), 0644);
    const std::string before = Text(m_store);

    // The child reports through its exit code, as assertions made there would be recorded only in
    // its own copy of the test. It leaves by _exit, so it runs neither TearDown, which would
    // delete the folder, nor the exit handlers inherited from the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Permission bits do not hold root back, so a root child first gives up its rights. The
        // group goes first, because after setuid the process may no longer change it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        // A child that was not root owns the file and takes its own write permission away. After a
        // drop from root this call fails, which does no harm: mode 0644 already denies writing to
        // others.
        if (geteuid() != 0) chmod(m_store.c_str(), 0444);
        Value v;
        if (reg::QueryValue(HKEY_LOCAL_MACHINE, "Software\\K", "n", v) != 0) _exit(11);
        uint32_t n = 0;
        if (!v.AsDword(n) || n != 5) _exit(12);
        if (reg::SetValue(HKEY_LOCAL_MACHINE, "Software\\K", "n", Value::Dword(5)) != 0) _exit(13);
        if (reg::CreateKey(HKEY_LOCAL_MACHINE, "Software\\K") != 0) _exit(14);
        // Changing 5 to 6 needs a real write and must be denied, unlike the two calls before it,
        // which ask for what is already there.
        if (reg::SetValue(HKEY_LOCAL_MACHINE, "Software\\K", "n", Value::Dword(6)) !=
            reg::kErrorAccessDenied) {
            _exit(15);
        }
        if (reg::CreateKey(HKEY_LOCAL_MACHINE, "Software\\New") != reg::kErrorAccessDenied)
            _exit(16);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit code from 10 to 16 names the step that failed in the child.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Text(m_store), before);
}

// A file named as the store that is not REGEDIT4 text (a copy of /etc/hosts, say) is refused
// by every call and stays as it is, byte for byte; an empty file is a new store.
TEST_F(RegistryTest, OnlyAStoreFileIsReadAndWritten) {
    // Each row gives a label for the trace, the bytes of the file and whether they count as a
    // store. The binary row passes its length of 9, because its zero bytes would end a plain C
    // string early.
    const struct {
        const char* name;
        std::string text;
        bool store;
    } kFiles[] = {
        {"hosts file", "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n", false},
        {"signature not on the first line", "# notes\nREGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n",
         false},
        {"a key without the signature", "[HKEY_LOCAL_MACHINE\\Software\\K]\n\"n\"=dword:00000005\n",
         false},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0",
                     9),
         false},
        {"only a byte-order mark before text", "\xEF\xBB\xBFhello\n", false},
        {"empty file", "", true},
        {"blank lines", "\n \r\n", true},
        {"signature", "REGEDIT4\n", true},
        {"byte-order mark and CR LF", "\xEF\xBB\xBFREGEDIT4\r\n\r\n", true},
        {"blank line before the signature", "\nREGEDIT4\n", true},
        {"version 5 export", "Windows Registry Editor Version 5.00\n", true},
    };
    // Needed because this test writes the file itself before any CreateKey could make the folder.
    sfs::create_directories(m_dir + "/etc");
    for (const auto& c : kFiles) {
        SCOPED_TRACE(c.name);
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the next call reads it.
        std::ofstream(m_store, std::ios::binary | std::ios::trunc) << c.text;
        const std::string fault = reg::StoreFault(HKEY_LOCAL_MACHINE);
        if (c.store) {
            EXPECT_EQ(fault, "");
            ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, kProduct), 0);
            EXPECT_EQ(reg::KeyExists(HKEY_LOCAL_MACHINE, kProduct), 0);
            continue;
        }
        // The message has to name both the file and the signature it lacks, so that a user can
        // find the wrong path.
        EXPECT_NE(fault.find(m_store), std::string::npos) << fault;
        EXPECT_NE(fault.find("REGEDIT4"), std::string::npos) << fault;
        Value v;
        std::vector<std::string> names;
        std::vector<std::pair<std::string, Value>> values;
        // Reads and writes alike report the bad file itself, even where the key asked for is not
        // in the text, instead of claiming that the key was not found.
        EXPECT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, kProduct), reg::kErrorBadDb);
        EXPECT_EQ(reg::KeyExists(HKEY_LOCAL_MACHINE, "Software"), reg::kErrorBadDb);
        EXPECT_EQ(reg::QueryValue(HKEY_LOCAL_MACHINE, "Software\\K", "n", v), reg::kErrorBadDb);
        EXPECT_EQ(reg::SetValue(HKEY_LOCAL_MACHINE, "Software", "n", Value::Dword(1)),
                  reg::kErrorBadDb);
        EXPECT_EQ(reg::DeleteValue(HKEY_LOCAL_MACHINE, "Software\\K", "n"), reg::kErrorBadDb);
        EXPECT_EQ(reg::DeleteKey(HKEY_LOCAL_MACHINE, "Software\\K"), reg::kErrorBadDb);
        EXPECT_EQ(reg::EnumSubkeys(HKEY_LOCAL_MACHINE, "", names), reg::kErrorBadDb);
        EXPECT_EQ(reg::EnumValues(HKEY_LOCAL_MACHINE, "", values), reg::kErrorBadDb);
        EXPECT_EQ(Text(m_store), c.text);
    }
}

}  // namespace
