/*
 * Tests the CKvcBase object and the free trace, assertion and error-log functions through what
 * they leave on disk. The fixture gives each of its tests a temporary folder, points the debug
 * folder into it, and fixes the zone and the clock, so whole files can be compared byte for byte.
 * A typical test sets a trace path, writes through an object or a free function, then reads the
 * file back with ReadFile. Environment variables, the trace clock and the working directory belong
 * to the whole process, so whatever changes them must also put them back.
 */
#include "foundation/KvcBase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A missing file gives nullopt and an empty file gives an empty string, so a test can tell "never
// created" from "created but empty". Binary mode keeps CR and LF as they were written.
std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces existing content. The temporary stream is closed at the end of the statement, so the
// text is in the file before the caller's next step.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Takes the full year and months 1 to 12, while tm counts years from 1900 and months from 0: 2012
// and 2 become 112 and 1. timegm ignores TZ, so the result doesn't depend on the zone a test has
// set.
time_t Utc(int year, int month, int day, int hour, int minute, int second) {
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return timegm(&fields);
}

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    // Keeps the name as a pointer, so it must outlive the object; the literals used here do. The
    // value is copied because a later setenv may invalidate what getenv returned.
    explicit ScopedEnv(const char* name) : m_name(name) {
        const char* value = std::getenv(name);
        if (value != nullptr) m_saved = value;
    }
    ~ScopedEnv() {
        if (m_saved) {
            setenv(m_name, m_saved->c_str(), 1);
        } else {
            // A variable that was absent is removed again instead of being set to an empty string,
            // which other code could treat differently.
            unsetenv(m_name);
        }
        tzset();
    }
    void Set(const char* value) {
        setenv(m_name, value, 1);
        // The C library caches the zone, and localtime_r need not read TZ again, so each change is
        // followed by tzset.
        tzset();
    }
    void Unset() {
        unsetenv(m_name);
        tzset();
    }

private:
    const char* m_name;
    std::optional<std::string> m_saved;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
// An empty literal format draws a compiler warning. Keeping the two such calls in small wrappers
// limits the suppression to these lines.
void TraceEmptyFormat(const CKvcBase& object) { object.Trace(1, ""); }
void TraceToFileEmptyFormat(const char* path) { KvcTraceToFile(path, ""); }
#pragma GCC diagnostic pop

// A private folder, a debug folder inside it that exists, UTC and a clock fixed at
// 2012-02-24 14:03:07 UTC.
class KvcBaseTest : public ::testing::Test {
protected:
    // The ScopedEnv members have saved the old values at construction, before Set is called here.
    // mkdtemp fills in the X characters in place, so the pattern has to be a writable array. If it
    // fails, the ASSERT leaves SetUp and the test body is not run.
    void SetUp() override {
        char pattern[] = "/tmp/kvcbase-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_debug = m_dir / "debug";
        fs::create_directory(m_debug);
        m_debugEnv.Set(m_debug.c_str());
        m_tzEnv.Set("UTC");
        KvcSetTraceClock(&m_clock);
    }
    void TearDown() override {
        // The clock was handed over as a pointer to a fixture member, so it is withdrawn before
        // that member is destroyed. The environment comes back later, when the ScopedEnv members
        // are destroyed.
        KvcSetTraceClock(nullptr);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string TracePath() const { return (m_dir / "trace.txt").string(); }

    ScopedEnv m_debugEnv{"TARROWIND_DEBUGDIR"};
    ScopedEnv m_tzEnv{"TZ"};
    tw::platform::FakeClock m_clock{Utc(2012, 2, 24, 14, 3, 7)};
    fs::path m_dir;
    fs::path m_debug;
};

// ---- Object name, ordering, copies ----

TEST(KvcBaseObject, NameWithNumber) {
    // The number is appended to the name as text, sign included, but 0 adds nothing. Without a
    // name the number is dropped too, so a null name with 5 gives an empty string.
    EXPECT_EQ(CKvcBase("CWThreadCheck", 3).GetName(), "CWThreadCheck3");
    EXPECT_EQ(CKvcBase("CWThreadCheck", 0).GetName(), "CWThreadCheck");
    EXPECT_EQ(CKvcBase("Neg", -2).GetName(), "Neg-2");
    EXPECT_EQ(CKvcBase(nullptr, 5).GetName(), "");
    EXPECT_EQ(CKvcBase().GetName(), "");
}

TEST(KvcBaseObject, BaseOrderingAnswersZeroAndCloneIsAnEmptyObject) {
    const CKvcBase a("a"), b("b");
    EXPECT_EQ(a.IsEqual(&b), 0);
    // Even an object compared with itself gets 0, so the base answer says nothing about identity.
    EXPECT_EQ(a.IsEqual(&a), 0);
    EXPECT_EQ(a.IsGreater(&b), 0);
    EXPECT_EQ(a.IsLess(&b), 0);
    std::unique_ptr<CKvcBase> clone(a.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetName(), "");
}

TEST(KvcBaseObject, CopyTakesNameAndTracePath) {
    CKvcBase a("obj", 1);
    a.SetTraceFile("/tmp/x.txt");
    CKvcBase b(a);
    CKvcString path;
    EXPECT_EQ(b.GetName(), "obj1");
    EXPECT_EQ(b.GetTraceFile(path), "/tmp/x.txt");
    CKvcBase c;
    c = a;
    EXPECT_EQ(c.GetTraceFile(path), "/tmp/x.txt");
    EXPECT_EQ(c.GetName(), "obj1");
}

TEST(KvcBaseObject, LockNestsOnOneThread) {
    CKvcBase a;
    a.Lock();
    a.Lock();
    a.Unlock();
    a.Unlock();
    // The lock must be fully released after two Lock and two Unlock calls. If one level stayed
    // held, the second thread would block and join would not return.
    std::thread other([&a] {
        a.Lock();
        a.Unlock();
    });
    other.join();
}

// ---- Trace lines ----

TEST_F(KvcBaseTest, TraceLineRules) {
    // The expected line leaves out the final LF, which the comparison adds. Each mark brings its
    // own blank on both sides, which is why LF directly followed by CR shows two blanks between
    // the marks.
    struct Case {
        const char* name;
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"trailing CR LF pairs removed", "Connect\r\nOK\r\n\r\n\r\n",
         "[14:03:07] Connect <CRLF> OK"},
        {"CR and LF apart", "a\rb\nc", "[14:03:07] a <CR> b <LF> c"},
        {"only a line end", "\r\n", "[14:03:07] "},
        {"LF before CR is no pair", "x\n\ry", "[14:03:07] x <LF>  <CR> y"},
        {"trailing lone CR and LF removed", "z\n\r\n\r", "[14:03:07] z"},
        {"plain text", "plain", "[14:03:07] plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tracing appends, so the file of the previous case has to go first.
        fs::remove(TracePath());
        CKvcBase object("T");
        object.SetTraceFile(TracePath().c_str());
        // The text goes through "%s" so that it is data and not a format.
        object.Trace(1, "%s", c.text);
        EXPECT_EQ(ReadFile(TracePath()), std::string(c.line) + "\n");
    }
}

TEST_F(KvcBaseTest, TraceFollowsTheLocalTimeZone) {
    // This is a POSIX rule string, so the test needs no installed zone data. 14:03:07 UTC becomes
    // 15:03:07 in February at one hour east, and 16:03:07 in July at two hours east.
    m_tzEnv.Set("CET-1CEST,M3.5.0,M10.5.0/3");
    CKvcBase object;
    object.SetTraceFile(TracePath().c_str());
    object.Trace(1, "winter");
    m_clock.SetNow(Utc(2012, 7, 1, 14, 3, 7));
    object.Trace(1, "summer");
    EXPECT_EQ(ReadFile(TracePath()), "[15:03:07] winter\n[16:03:07] summer\n");
}

TEST_F(KvcBaseTest, NothingIsWrittenWithoutPathFlagsOrFormat) {
    CKvcBase object;
    object.Trace(1, "no path");
    EXPECT_TRUE(fs::is_empty(m_dir / "debug"));

    object.SetTraceFile(TracePath().c_str());
    object.Trace(0, "flags 0");
    object.Trace(1, "%s", "");  // an empty text still writes the time
    TraceEmptyFormat(object);
    // Of the three calls made with a path set, only the "%s" one leaves a line. Flags of 0 and an
    // empty format write nothing, whereas a format that merely produces empty text does.
    EXPECT_EQ(ReadFile(TracePath()), "[14:03:07] \n");
}

TEST_F(KvcBaseTest, FirstLineCreatesLaterLinesAppend) {
    CKvcBase object;
    object.SetTraceFile(TracePath().c_str());
    object.Trace(1, "one");
    struct stat info {};
    ASSERT_EQ(stat(TracePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u & ~static_cast<unsigned>(umask(umask(0))));
    object.Trace(1, "two %d", 2);
    EXPECT_EQ(ReadFile(TracePath()), "[14:03:07] one\n[14:03:07] two 2\n");

    // A file that already has content is extended, not truncated, and a new path takes effect from
    // the next Trace of the same object.
    const std::string other = (m_dir / "other.txt").string();
    WriteFile(other, "kept\n");
    object.SetTraceFile(other.c_str());
    object.Trace(1, "three");
    EXPECT_EQ(ReadFile(other), "kept\n[14:03:07] three\n");
}

TEST_F(KvcBaseTest, TraceRefusesASymbolicLink) {
    const fs::path target = m_dir / "target.txt";
    WriteFile(target, "untouched");
    fs::create_symlink(target, TracePath());
    CKvcBase object;
    object.SetTraceFile(TracePath().c_str());
    object.Trace(1, "line");
    KvcTraceToFile(TracePath().c_str(), "line");
    EXPECT_EQ(ReadFile(target), "untouched");
}

TEST_F(KvcBaseTest, TraceSkipsWhatIsNotARegularFile) {
    // A FIFO without a reader would block an ordinary open for writing.
    ASSERT_EQ(mkfifo(TracePath().c_str(), 0600), 0);
    CKvcBase object;
    object.SetTraceFile(TracePath().c_str());
    object.Trace(1, "line");
    KvcTraceToFile(TracePath().c_str(), "line");
    object.SetTraceFile(m_dir.c_str());
    object.Trace(1, "line");
    // The assertion file gets the same treatment: a directory in its place must be left alone, and
    // the call must still return.
    fs::create_directory(m_debug / "assert.txt");
    CKvcBase::Assert(0, "KvcBase", 1);
    EXPECT_TRUE(fs::is_directory(m_debug / "assert.txt"));
}

TEST_F(KvcBaseTest, OverlongTextIsCutAtTheTraceBuffer) {
    const std::string text(70000, 'x');
    CKvcBase object;
    object.SetTraceFile(TracePath().c_str());
    object.Trace(1, "%s", text.c_str());
    const auto written = ReadFile(TracePath());
    ASSERT_TRUE(written);
    // 64 KB less the terminator, the line end added.
    EXPECT_EQ(written->size(), 65535u + 1);
    EXPECT_EQ(written->substr(0, 14), "[14:03:07] xxx");
}

TEST_F(KvcBaseTest, TraceNWritesLongTextsWhole) {
    const std::string text(100000, 'y');
    CKvcBase object;
    object.SetTraceFile(TracePath().c_str());
    // The announced length is 100000 although the formatted text has 100002 characters with CR LF.
    // That must not raise an assertion, and the trailing pair is dropped as in Trace.
    object.TraceN(1, static_cast<unsigned>(text.size()), "%s\r\n", text.c_str());
    EXPECT_EQ(ReadFile(TracePath()), "[14:03:07] " + text + "\n");
    EXPECT_FALSE(fs::exists(m_debug / "assert.txt"));
}

TEST_F(KvcBaseTest, TraceNWithTooSmallLengthAssertsAndStillTraces) {
    CKvcBase object;
    object.SetTraceFile(TracePath().c_str());
    // "short text" has 10 characters against the announced 8. The text is still written whole, and
    // the mismatch is recorded separately. That record is compared in full, so a change to its
    // file tag or line number must be carried over here.
    object.TraceN(1, 8, "short %s", "text");
    EXPECT_EQ(ReadFile(TracePath()), "[14:03:07] short text\n");
    EXPECT_EQ(ReadFile(m_debug / "assert.txt"),
              "[14:03:07] KORVANE ASSERTION FAILURE, FILE: [KvcBase]; LINE: 576\n");
}

TEST_F(KvcBaseTest, LinesOfConcurrentTracersNeverInterleave) {
    CKvcBase shared("shared");
    CKvcBase other("other");
    shared.SetTraceFile(TracePath().c_str());
    other.SetTraceFile(TracePath().c_str());
    const std::string payload(3000, 'p');
    std::vector<std::thread> threads;
    // Two threads share one object and a third uses another object on the same file, so locking
    // per object would not be enough to pass. Three threads with 100 lines each give the 300
    // counted below.
    for (CKvcBase* object : {&shared, &shared, &other}) {
        threads.emplace_back([object, &payload] {
            for (int i = 0; i < 100; ++i) object->Trace(1, "%s", payload.c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    std::ifstream in(TracePath());
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_EQ(line, "[14:03:07] " + payload);
    }
    EXPECT_EQ(lines, 300);
}

// A trace file given without a full path is a file of the debug folder: never one of the
// working directory, and none at all without the debug folder or outside it.
TEST_F(KvcBaseTest, TraceFileWithoutAFullPathLandsInTheDebugFolder) {
    const fs::path work = m_dir / "work";
    fs::create_directory(work);
    fs::create_directory(m_debug / "sub");
    // Being a local object, it restores the working directory even when an ASSERT returns early,
    // and does so before TearDown deletes the folder the process stands in.
    struct WorkingFolder {
        fs::path saved = fs::current_path();
        ~WorkingFolder() {
            std::error_code ignored;
            fs::current_path(saved, ignored);
        }
    } restore;
    fs::current_path(work);
    struct Case {
        const char* behaviour;
        const char* name;
        bool debugFolder;
        const char* landsAt;  // in the debug folder; null: nowhere
    };
    const Case cases[] = {
        {"a bare name", "runner.txt", true, "runner.txt"},
        {"a name in a subfolder", "sub/runner.txt", true, "sub/runner.txt"},
        {"a dot folder", "./runner.txt", true, "runner.txt"},
        {"a climb out of the debug folder", "../runner.txt", true, nullptr},
        {"a climb further in", "sub/../../runner.txt", true, nullptr},
        {"no debug folder", "runner.txt", false, nullptr},
    };
    using Writer = void (*)(const char*);
    // The lambdas capture nothing, so they convert to plain function pointers and all three
    // writers run through the same cases.
    const std::pair<const char*, Writer> writers[] = {
        {"Trace",
         [](const char* name) {
             CKvcBase object("obj");
             object.SetTraceFile(name);
             object.Trace(1, "line");
         }},
        {"TraceN",
         [](const char* name) {
             CKvcBase object("obj");
             object.SetTraceFile(name);
             object.TraceN(1, 64, "line");
         }},
        {"KvcTraceToFile", [](const char* name) { KvcTraceToFile(name, "line"); }},
    };
    for (const auto& [writer, write] : writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(writer) + ": " + c.behaviour);
            // Rebuilds the debug folder for each case, so a file from an earlier one can't satisfy
            // the check.
            fs::remove_all(m_debug);
            if (c.debugFolder) fs::create_directories(m_debug / "sub");
            write(c.name);
            EXPECT_TRUE(fs::is_empty(work));
            // Both climbing names would resolve to this file, one level above the debug folder.
            EXPECT_FALSE(fs::exists(m_dir / "runner.txt"));
            if (c.landsAt != nullptr) {
                const auto text = ReadFile(m_debug / c.landsAt);
                ASSERT_TRUE(text.has_value());
                // Searches for the text instead of comparing the file, because Trace and TraceN
                // put the time in front and KvcTraceToFile doesn't.
                EXPECT_NE(text->find("line\n"), std::string::npos);
            } else {
                EXPECT_FALSE(fs::exists(m_debug / "runner.txt"));
                // A refused name leaves an existing debug folder in place, and a missing one must
                // not be created.
                EXPECT_EQ(c.debugFolder, fs::exists(m_debug));
            }
        }
    }
    // A full path stays the file it names.
    CKvcBase object("obj");
    // The last case has left no debug folder, so this also shows that a full path doesn't depend
    // on one.
    object.SetTraceFile(TracePath().c_str());
    object.Trace(1, "full");
    EXPECT_EQ(ReadFile(TracePath()), "[14:03:07] full\n");
}

// ---- Trace lines without an object ----

TEST_F(KvcBaseTest, TraceToFileWritesTheTextAsFormatted) {
    // Unlike Trace, this function adds no time and keeps CR LF inside the text; it only appends an
    // LF. Of the 5000 z, 4095 remain. An empty or null path and an empty format write nothing.
    KvcTraceToFile(TracePath().c_str(), "[K] Start CWThreadMQ[%d], result: %ld", 2, 0L);
    KvcTraceToFile(TracePath().c_str(), "a\r\nb");
    KvcTraceToFile(TracePath().c_str(), "%s", std::string(5000, 'z').c_str());
    KvcTraceToFile("", "ignored");
    KvcTraceToFile(nullptr, "ignored");
    TraceToFileEmptyFormat(TracePath().c_str());
    EXPECT_EQ(ReadFile(TracePath()),
              "[K] Start CWThreadMQ[2], result: 0\na\r\nb\n" + std::string(4095, 'z') + "\n");
}

// ---- Assertion records and the error log ----

TEST_F(KvcBaseTest, AssertWritesARecordOnlyForAFalseCondition) {
    CKvcBase::Assert(1, "KvcThread", 59);
    EXPECT_FALSE(fs::exists(m_debug / "assert.txt"));
    CKvcBase::Assert(0, "KvcThread", 59);
    CKvcBase::Assert(0, nullptr, 60);
    EXPECT_EQ(ReadFile(m_debug / "assert.txt"),
              "[14:03:07] KORVANE ASSERTION FAILURE, FILE: [KvcThread]; LINE: 59\n"
              "[14:03:07] KORVANE ASSERTION FAILURE, FILE: []; LINE: 60\n");
}

TEST_F(KvcBaseTest, ErrorLogLines) {
    // The log uses a twelve-hour clock, so 15:04:05 appears as 03:04:05 PM. A null file name or
    // message becomes empty text while the punctuation around it stays.
    m_clock.SetNow(Utc(2012, 2, 24, 15, 4, 5));
    KvcLogError("KvcThread", 59, "Potential Timer problems");
    KvcLogWarning("KvcAdo", 7, "slow");
    KvcWriteErrorLog("Info", nullptr, 0, nullptr);
    EXPECT_EQ(ReadFile(m_debug / "Korvane.log"),
              "02/24/2012 03:04:05 PM (Error); file [KvcThread:59]; Potential Timer problems\n"
              "02/24/2012 03:04:05 PM (Warning); file [KvcAdo:7]; slow\n"
              "02/24/2012 03:04:05 PM (Info); file [:0]; \n");
}

TEST_F(KvcBaseTest, WithoutTheDebugFolderNothingIsWrittenOrCreated) {
    fs::remove(m_debug);
    CKvcBase::Assert(0, "KvcBase", 1);
    KvcLogError("KvcBase", 2, "lost");
    EXPECT_FALSE(fs::exists(m_debug));
}

TEST_F(KvcBaseTest, DebugFilesRefuseSymbolicLinks) {
    const fs::path target = m_dir / "target.txt";
    WriteFile(target, "untouched");
    fs::create_symlink(target, m_debug / "assert.txt");
    fs::create_symlink(target, m_debug / "Korvane.log");
    CKvcBase::Assert(0, "KvcBase", 1);
    KvcLogError("KvcBase", 2, "text");
    EXPECT_EQ(ReadFile(target), "untouched");
}

TEST(KvcDebugFolder, EnvironmentOrDefaultWithoutTrailingSlash) {
    // This test runs without the fixture, so it guards the variable itself. An empty value counts
    // like an absent one, and both trailing slashes are removed.
    ScopedEnv env("TARROWIND_DEBUGDIR");
    env.Unset();
    EXPECT_EQ(KvcDebugFolder(), "/var/log/kvdebug");
    env.Set("/srv/debug//");
    EXPECT_EQ(KvcDebugFolder(), "/srv/debug");
    env.Set("");
    EXPECT_EQ(KvcDebugFolder(), "/var/log/kvdebug");
}

}  // namespace
