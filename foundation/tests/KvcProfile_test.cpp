/*
 * Checks the INI-style profile calls on a control file in a temporary folder, and the list buffers
 * that carry whole sections. Text written with Windows line ends is read back by key or by
 * section, and writes are compared with the exact bytes of the file. A list buffer holds key=value
 * entries, each closed by a NUL, with one more NUL at the end; section reads fill such a buffer
 * and section writes take one. One test runs the calls on a worker thread with a fake clock to
 * measure their pauses without waiting for them.
 */
#include "foundation/KvcProfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "foundation/KvcThread.h"
#include "platform/clock/Clock.h"

namespace {

namespace sfs = std::filesystem;

// Each test has its own folder. The control file does not exist until WriteRaw or a successful
// profile write creates it, and some tests rely on that.
class KvcProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (sfs::temp_directory_path() / "twprofile.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        m_file = m_dir + "/control.dat";
    }
    void TearDown() override {
        std::error_code ec;
        sfs::remove_all(m_dir, ec);
    }
    void WriteRaw(const std::string& text) const {
        std::ofstream(m_file, std::ios::binary) << text;
    }
    // A missing file also reads as empty text, so tests that care about the difference ask the
    // file system.
    std::string Text() const {
        std::ifstream in(m_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The default "dflt" stands for a key that is not there, which tells it apart from an empty
    // value.
    std::string Get(const char* section, const char* key, const char* def = "dflt") const {
        CKvcString out;
        KvcGetProfileString(section, key, def, out, m_file.c_str());
        return out.str();
    }
    // The entries of a section buffer up to its double NUL.
    static std::vector<std::string> Entries(const char* buffer) {
        std::vector<std::string> out;
        // Adding 1 steps over the entry's own NUL; if the next character is a NUL as well, the
        // list has ended.
        for (const char* p = buffer; *p; p += std::strlen(p) + 1) out.emplace_back(p);
        return out;
    }

    std::string m_dir;
    std::string m_file;
};

TEST_F(KvcProfileTest, ReadsWhatWindowsWrote) {
    const std::string long600(600, 'x');
    const std::string long70k(70000, 'y');
    WriteRaw(
        "; written on Windows\r\n"
        "[MonitorNow]\r\n"
        "ID17=1\r\n"
        "Stamp = 1700000000 \r\n"
        "Quoted=\"a b\"\r\n"
        ";ID18=1\r\n"
        "Long=" +
        long600 +
        "\r\n"
        "Huge=" +
        long70k +
        "\r\n"
        "[Empty]\r\n"
        "\r\n"
        "[Tail]\n"
        "LfOnly=yes");
    struct Case {
        const char* behaviour;
        const char* section;
        const char* key;
        const char* def;
        std::string expected;
    };
    // The Huge row writes 70,000 characters and expects the first 65,535, so an overlong value is
    // cut and not replaced by the default.
    const Case cases[] = {
        {"plain value", "MonitorNow", "ID17", "", "1"},
        {"key and section case ignored", "monitornow", "STAMP", "", "1700000000"},
        {"quotes removed", "MonitorNow", "quoted", "", "a b"},
        {"a commented key reads the default", "MonitorNow", "ID18", "0", "0"},
        {"a 600-character value comes back whole", "MonitorNow", "Long", "", long600},
        {"values are cut at 65,535 characters", "MonitorNow", "Huge", "", long70k.substr(0, 65535)},
        {"an empty section reads the default", "Empty", "x", "dflt", "dflt"},
        {"a missing section reads the default", "Missing", "x", "dflt", "dflt"},
        {"the default loses trailing blanks", "Missing", "x", "d  ", "d"},
        {"LF line ends and a last line without one", "Tail", "LfOnly", "", "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcString out("stale");
        // The return value is the length of what was stored in out, also when that is the default.
        EXPECT_EQ(KvcGetProfileString(c.section, c.key, c.def, out, m_file.c_str()),
                  static_cast<int>(c.expected.size()));
        EXPECT_EQ(out.str(), c.expected);
    }
    CKvcString out;
    KvcGetProfileString("S", "k", "none", out, (m_dir + "/missing.dat").c_str());
    EXPECT_EQ(out.str(), "none");
}

TEST_F(KvcProfileTest, SectionBufferAndItsCount) {
    // A section read trims the blanks around key and value and drops comment lines, but keeps the
    // quotes that KvcGetProfileString removes.
    WriteRaw("[Request]\r\nType=1\r\nTo = a@b \r\n; c\r\nSubject=\"Hi\"\r\n");
    char buffer[64];
    std::memset(buffer, 'z', sizeof buffer);
    // "Type=1" 7 + "To=a@b" 7 + "Subject="Hi"" 13, each with its NUL
    EXPECT_EQ(KvcGetProfileSection("request", buffer, sizeof buffer, m_file.c_str()), 27);
    EXPECT_EQ(Entries(buffer), (std::vector<std::string>{"Type=1", "To=a@b", "Subject=\"Hi\""}));
    EXPECT_EQ(buffer[27], '\0');

    // Twelve bytes hold "Type=1" with its NUL (7), then "To=" (3) and the two closing NULs. The
    // result is then the size less 2, here 10, which is how a caller can notice the cut.
    char small[12];
    EXPECT_EQ(KvcGetProfileSection("Request", small, sizeof small, m_file.c_str()), 10);
    EXPECT_EQ(Entries(small), (std::vector<std::string>{"Type=1", "To="}));  // the last one cut
    EXPECT_EQ(small[10], '\0');
    EXPECT_EQ(small[11], '\0');
}

// The marker goes only into a file that exists: a claimed (deleted) request file must not
// come back as "[Request] EXISTS=1".
TEST_F(KvcProfileTest, EmptySectionGetsTheMarkerOnlyInAnExistingFile) {
    char buffer[64];
    EXPECT_EQ(KvcGetProfileSection("Request", buffer, sizeof buffer, m_file.c_str()), 0);
    EXPECT_FALSE(sfs::exists(m_file));
    EXPECT_EQ(buffer[0], '\0');

    // Now the file exists, so the empty section gets its entry: 8 characters and a NUL make 9. The
    // rewrite also turns the file's CRLF line ends into LF.
    WriteRaw("[Request]\r\n[Other]\r\nx=1\r\n");
    EXPECT_EQ(KvcGetProfileSection("Request", buffer, sizeof buffer, m_file.c_str()), 9);
    EXPECT_STREQ(buffer, "EXISTS=1");
    EXPECT_EQ(Text(), "[Request]\nEXISTS=1\n[Other]\nx=1\n");
}

// A worker thread on a given clock that makes one call as it starts.
class CallingThread : public CKvcThread {
public:
    CallingThread(tw::platform::Clock& clock, std::function<void()> call)
        : CKvcThread("Caller", 60000), m_call(std::move(call)) {
        // The clock has to be in place before Start, because m_call runs as soon as the thread
        // does.
        SetClock(clock);
    }
    // The thread is stopped here and not left to the base class, since m_call and m_done are
    // destroyed before the base destructor runs.
    ~CallingThread() override { Stop(10000); }
    // May be called once per object: a promise hands out its future a single time and throws on
    // the second request.
    std::future<void> Done() { return m_done.get_future(); }

protected:
    int OnStart() override {
        CKvcThread::OnStart();
        m_call();
        // Set after the call, so whatever the call wrote is visible to the thread that waits on
        // the future.
        m_done.set_value();
        return 0;
    }

private:
    std::function<void()> m_call;
    std::promise<void> m_done;
};

// The pauses of a worker thread's profile calls (the wait for another writer's lock, the
// pause between write tries, the second look at an empty section) are on the thread's own
// clock: under a test's clock they take no real time. Any other thread sleeps on the system
// clock.
TEST_F(KvcProfileTest, PausesAreOnTheCallingThreadsClock) {
    EXPECT_EQ(&KvcThreadClock(), &tw::platform::SystemClock());
    WriteRaw("[Request]\r\n[Results]\r\nk=old\r\n");
    // Another writer holds the file's lock throughout.
    const int holder = ::open(m_file.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    // An open file description lock belongs to this one open and not to the process, so it also
    // blocks a writer in the same process. An ordinary fcntl lock would not. The zeroed length
    // covers the whole file, and the zeroed pid is required for this kind of lock.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);

    // The clock and the results are declared before the thread because its call refers to them;
    // locals are destroyed in reverse order, so the thread stops first.
    tw::platform::FakeClock clock;
    const tw::platform::Clock* seen = nullptr;
    int written = -1;
    uint32_t writeWaitedMs = 0;
    int sectionCount = -1;
    uint32_t sectionWaitedMs = 0;
    CallingThread thread(clock, [&] {
        seen = &KvcThreadClock();
        uint32_t start = clock.Tick();
        written = KvcWriteProfileString("Results", "k", "new", m_file.c_str());
        writeWaitedMs = clock.Tick() - start;
        ::close(holder);
        // Closing the descriptor has released the lock, so this read is able to write its marker
        // into the file. The tick is taken again to leave the first wait out of the second figure.
        start = clock.Tick();
        char buffer[64];
        sectionCount = KvcGetProfileSection("Request", buffer, sizeof buffer, m_file.c_str());
        sectionWaitedMs = clock.Tick() - start;
    });
    std::future<void> done = thread.Done();
    ASSERT_NE(thread.Start(10000), -1);
    // This limit is real time and only keeps a hanging thread from blocking the test run.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(seen, &clock);
    EXPECT_EQ(written, 0) << "the lock was held throughout";
    EXPECT_GE(writeWaitedMs, 3u * 2000u) << "three tries, each waiting 2 s for the lock";
    EXPECT_EQ(Get("Results", "k"), "old");
    // 9 is the marker entry with its NUL, so the section was still empty at the second look and
    // was then filled.
    EXPECT_EQ(sectionCount, 9);
    EXPECT_GE(sectionWaitedMs, 150u) << "the pause before the second look";
}

TEST_F(KvcProfileTest, WritesKeysAndSections) {
    EXPECT_EQ(KvcWriteProfileString("Results", "17", "1||ok", m_file.c_str()), 1);
    EXPECT_EQ(KvcWriteProfileInt("Results", "Stamp", -5, m_file.c_str()), 1);
    // A line break inside a value would split the entry in the file, so it is stored as "||".
    EXPECT_EQ(KvcWriteProfileString("Results", "Text", "two\r\nlines", m_file.c_str()), 1);
    EXPECT_EQ(Text(), "[Results]\n17=1||ok\nStamp=-5\nText=two||lines\n");
    // A null value deletes the key, and a null key, as in the call after it, deletes the whole
    // section. Both find their target in any letter case.
    EXPECT_EQ(KvcWriteProfileString("results", "STAMP", nullptr, m_file.c_str()), 1);
    EXPECT_EQ(Get("Results", "Stamp"), "dflt");
    EXPECT_EQ(KvcWriteProfileString("Results", nullptr, nullptr, m_file.c_str()), 1);
    EXPECT_EQ(Text(), "");

    // A key with "=" in it would be read back as the shorter key "bad", so the write is refused. A
    // missing folder is not created either.
    EXPECT_EQ(KvcWriteProfileString("Results", "bad=key", "v", m_file.c_str()), 0);
    EXPECT_EQ(KvcWriteProfileString("S", "k", "v", (m_dir + "/no/such/dir.dat").c_str()), 0);
    EXPECT_EQ(KvcWriteProfileString("S", "k", "v", nullptr), 0);
}

TEST_F(KvcProfileTest, SectionWrittenFromAListBuffer) {
    char list[256];
    // A NUL in the first byte makes the buffer an empty list; the adding calls look for the end of
    // the list and need it there.
    list[0] = '\0';
    KvcAddListValue("Type", "3", list, sizeof list);
    KvcAddListInt("Retries", 2, list, sizeof list);
    KvcAddListCString("Subject", CKvcString("Disk C: low"), list, sizeof list);
    WriteRaw("[Request]\r\nOld=1\r\n[Keep]\r\nk=v\r\n");
    // The new list replaces all old entries, while the section keeps its place before [Keep]. A
    // null list takes the heading away too.
    EXPECT_EQ(KvcWriteProfileSection("Request", list, m_file.c_str()), 1);
    EXPECT_EQ(Text(), "[Request]\nType=3\nRetries=2\nSubject=Disk C: low\n[Keep]\nk=v\n");
    EXPECT_EQ(KvcWriteProfileSection("Request", nullptr, m_file.c_str()), 1);
    EXPECT_EQ(Text(), "[Keep]\nk=v\n");
}

TEST_F(KvcProfileTest, BatchesAreOneChange) {
    std::vector<KvcProfileWrite> writes;
    for (int id = 1; id <= 2000; ++id) {
        writes.push_back({std::to_string(id), "StatsReport", "1||2||3||0", false});
    }
    // The flag marks a delete. It comes after the write to the same section, so the missing key
    // shows that the entries are applied in order.
    writes.push_back({"5", "StatsReport", "", true});
    EXPECT_EQ(KvcWriteProfileBatch(writes, m_file.c_str()), 1);
    EXPECT_EQ(Get("1999", "StatsReport"), "1||2||3||0");
    EXPECT_EQ(Get("5", "StatsReport"), "dflt");
    EXPECT_EQ(KvcWriteProfileKeys("Results", {{"1", "a"}, {"2", "b"}}, m_file.c_str()), 1);
    EXPECT_EQ(Get("results", "2"), "b");
}

TEST(KvcListBuffer, LooksUpEntries) {
    // The entries are separated by NULs inside the literal, so the list has to stay a char array;
    // taken as a C string it would end after "a=1".
    const char list[] = "a=1\0B=2\0ab=9\0n=x\0\0";
    struct Case {
        const char* behaviour;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"letter case ignored", "b", "2"},
        {"a missing key gives the default", "c", "dflt"},
        {"a key must be followed by =", "a", "1"},
        {"a longer key is another key", "ab", "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcString out;
        EXPECT_STREQ(KvcGetListValue(list, c.key, "dflt", out).c_str(), c.expected);
    }
    // The default stands for a missing key only. "n" is present but is no number, so it reads as 0
    // and not as -1.
    EXPECT_EQ(KvcGetListInt(list, "B", -1), 2);
    EXPECT_EQ(KvcGetListInt(list, "n", -1), 0);  // not a number
    EXPECT_EQ(KvcGetListInt(list, "zz", -1), -1);
}

TEST(KvcListBuffer, AddsOnlyWhatFits) {
    char buffer[12];
    std::memset(buffer, 'q', sizeof buffer);
    buffer[0] = '\0';
    KvcAddListValue("a", "1", buffer, sizeof buffer);  // the junk behind the first NUL goes
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("a=1\0\0\0\0\0\0\0\0\0", 12));
    KvcAddListValue("bb", "22", buffer, sizeof buffer);  // 4 + 6 + 2 = 12: fits exactly
    EXPECT_EQ(std::string(buffer, 11), std::string("a=1\0bb=22\0\0", 11));
    // "c=" would need 3 bytes and the closing 2 behind the 10 in use, 15 in all. An entry is added
    // whole or not at all, unlike a section read, which cuts the last one.
    const std::string before(buffer, sizeof buffer);
    KvcAddListValue("c", "", buffer, sizeof buffer);  // no room: nothing changes
    EXPECT_EQ(std::string(buffer, sizeof buffer), before);
}

}  // namespace
