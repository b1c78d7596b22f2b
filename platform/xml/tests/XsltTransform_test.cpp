/*
 * Runs stylesheets written to a temporary folder through XsltTransform and XsltStylesheet, and
 * checks the output, the refused reads and writes, the process-wide libxslt and libxml2 hooks and
 * the bounds of a run. Sheets lie in the subfolder "sheets" and the files they must not reach one
 * level above, because an empty readFolder limits reading to the sheet's own folder. The Xslt
 * fixture supplies that layout and a tiny document. BoundedXslt adds a large document and a fake
 * clock, which the test's thread moves while a worker thread transforms. Tests that replace
 * process-wide hooks put them back before they end, as later tests share them.
 */
#include "platform/xml/XsltTransform.h"

#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>
#include <libxslt/documents.h>
#include <libxslt/xsltutils.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock/Clock.h"

namespace tw::platform {
namespace {

// Only the opening tag: each test adds its body and the closing tag, so a sheet is well-formed
// only once both are there.
const char* const kHead =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">";

// Gives each test a folder with a "sheets" subfolder and a document holding the ids 7 and 9, which
// is why so many tests look for "<b>7</b><b>9</b>".
class Xslt : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw_xslt_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // An output stream does not create folders, so this one must exist before a test writes
        // "sheets/...".
        std::filesystem::create_directories(m_dir + "/sheets");
        ASSERT_EQ(0, m_doc.ParseText("<monitor><check><id>7</id></check><check><id>9</id>"
                                     "</check></monitor>"));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // A stylesheet that imports one beside it, and one that imports a sheet above its folder.
    std::pair<std::string, std::string> WriteImportingSheets() {
        // A valid, empty stylesheet: importing it can fail only because of where it lies, not
        // because of what it holds.
        Write("outside.xsl", std::string(kHead) + "</xsl:stylesheet>");
        Write("sheets/common.xsl", std::string(kHead) +
                                       "<xsl:template match=\"id\"><b><xsl:value-of select=\".\"/>"
                                       "</b></xsl:template></xsl:stylesheet>");
        // The first sheet must work and the second must be refused. Neither has templates of its
        // own; in the first, XSLT's built-in rules walk down from the root until the imported
        // template matches each id.
        return {
            Write("sheets/main.xsl",
                  std::string(kHead) + "<xsl:import href=\"common.xsl\"/></xsl:stylesheet>"),
            Write("sheets/above.xsl",
                  std::string(kHead) + "<xsl:import href=\"../outside.xsl\"/></xsl:stylesheet>")};
    }
    std::string m_dir;
    XmlDocument m_doc;
};

TEST_F(Xslt, XPathSelectsFromDocumentAndContext) {
    XmlNode first = m_doc.SelectSingle("//monitor/check/id");
    EXPECT_EQ("7", first.Text());
    std::vector<XmlNode> checks = m_doc.SelectNodes("//check");
    ASSERT_EQ(2u, checks.size());
    // The relative path "id" starts at the second check, so it finds 9 alone, where a search from
    // the document would find 7 as well.
    std::vector<XmlNode> ids = m_doc.SelectNodes("id", checks[1]);
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ("9", ids[0].Text());
    EXPECT_FALSE(m_doc.SelectSingle("//nothing"));
    EXPECT_FALSE(m_doc.SelectSingle("//check[")) << "a malformed expression selects nothing";
    EXPECT_TRUE(m_doc.SelectNodes("count(//check)").empty()) << "a number is not a node set";
}

// A kept stylesheet serves many documents and tells when it or a file it imports changed, so
// that its keeper loads it again instead of applying a stale copy.
TEST_F(Xslt, KeptStylesheetTellsWhenItOrItsImportChanged) {
    // Rewrites the imported sheet so that each id is wrapped in the given tag, which shows in the
    // output which version was compiled.
    auto common = [&](const char* tag) {
        Write("sheets/common.xsl", std::string(kHead) + "<xsl:template match=\"id\"><" + tag +
                                       "><xsl:value-of select=\".\"/></" + tag +
                                       "></xsl:template></xsl:stylesheet>");
    };
    // Rewrites the importing sheet; extra appears right after <p>, so a change here can be told
    // from a change in the import.
    auto main = [&](const char* extra) {
        return Write("sheets/main.xsl",
                     std::string(kHead) + "<xsl:import href=\"common.xsl\"/>" +
                         "<xsl:template match=\"/\"><p>" + extra +
                         "<xsl:apply-templates select=\"//id\"/></p></xsl:template>"
                         "</xsl:stylesheet>");
    };
    common("b");
    const std::string sheet = main("");
    XsltStylesheet kept;
    ASSERT_EQ(0, kept.Load(sheet, "").code);
    EXPECT_TRUE(kept.IsCurrent());
    // Two runs show that applying the sheet does not use it up.
    for (int run = 0; run < 2; ++run) {
        XsltResult result = kept.Apply(m_doc);
        ASSERT_EQ(0, result.code) << result.error;
        EXPECT_NE(std::string::npos, result.text.find("<b>7</b><b>9</b>")) << result.text;
    }

    struct Case {
        const char* behaviour;
        std::function<void()> change;
        const char* expected;
    };
    // The cases build on one another, since each leaves its files for the next: the third still
    // expects the "x" written by the second, now followed by the <i> of the replaced import.
    // Reordering them changes the expected texts.
    const Case cases[] = {
        {"the import edited", [&] { common("em"); }, "<em>7</em><em>9</em>"},
        {"the stylesheet edited", [&] { main("x"); }, "<p>x<em>7</em>"},
        {"the import replaced by rename",
         [&] {
             // Written under another name and then moved over common.xsl, so the path leads to a
             // different file although the old one was never written to.
             Write("sheets/next.xsl", std::string(kHead) +
                                          "<xsl:template match=\"id\"><i><xsl:value-of "
                                          "select=\".\"/></i></xsl:template></xsl:stylesheet>");
             std::filesystem::rename(m_dir + "/sheets/next.xsl", m_dir + "/sheets/common.xsl");
         },
         "<p>x<i>7</i>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        c.change();
        // Noticing a change does not reload anything: the object reports itself out of date until
        // its keeper calls Load again.
        EXPECT_FALSE(kept.IsCurrent());
        ASSERT_EQ(0, kept.Load(sheet, "").code);
        EXPECT_TRUE(kept.IsCurrent());
        XsltResult result = kept.Apply(m_doc);
        ASSERT_EQ(0, result.code) << result.error;
        EXPECT_NE(std::string::npos, result.text.find(c.expected)) << result.text;
    }
    std::filesystem::remove(m_dir + "/sheets/common.xsl");
    EXPECT_FALSE(kept.IsCurrent()) << "a file gone is a change";
    // A failed load also drops the sheet compiled before, so the keeper cannot go on with the old
    // one; Apply on the emptied object then returns an error.
    EXPECT_NE(0, kept.Load(sheet, "").code);
    EXPECT_FALSE(kept.IsLoaded());
    EXPECT_NE(0, kept.Apply(m_doc).code);
}

TEST_F(Xslt, TransformsToHtmlDeclaredUtf8WithImportBesideTheSheet) {
    Write("sheets/common.xsl", std::string(kHead) +
                                   "<xsl:template match=\"id\"><b><xsl:value-of select=\".\"/>"
                                   "</b></xsl:template></xsl:stylesheet>");
    const std::string sheet =
        Write("sheets/main.xsl",
              std::string(kHead) +
                  "<xsl:import href=\"common.xsl\"/>"
                  "<xsl:output method=\"html\" encoding=\"UTF-16\"/>"
                  "<xsl:template match=\"/\"><html><head><meta http-equiv=\"Content-Type\" "
                  "content=\"text/html; charset=UTF-16\"/></head><body>\u00e4<xsl:apply-templates "
                  "select=\"//id\"/></body></html></xsl:template></xsl:stylesheet>");
    XsltResult result = XsltTransform(m_doc, sheet, "");
    ASSERT_EQ(0, result.code) << result.error;
    EXPECT_NE(std::string::npos, result.text.find("<b>7</b><b>9</b>"));
    EXPECT_NE(std::string::npos, result.text.find("\u00e4")) << "UTF-8 bytes, not UTF-16";
    // The sheet names UTF-16 twice, in xsl:output and in its own meta element. Neither may
    // survive, or a browser would decode the UTF-8 bytes wrongly.
    EXPECT_EQ(std::string::npos, result.text.find("UTF-16"));
}

TEST_F(Xslt, RefusesWritesForeignReadsAndNetwork) {
    Write("outside.xsl", std::string(kHead) + "</xsl:stylesheet>");
    Write("secret.xml", "<secret>s3cr3t</secret>");
    struct Case {
        const char* name;
        std::string body;
        std::string mustNotExist;
    };
    // The second case looks for the folder and not the file, because a refusal that came after the
    // parent folder was made would still leave something on disk. The http case names the local
    // machine, so no outside host is involved. For reads mustNotExist is empty and the result
    // alone is checked.
    const Case cases[] = {
        {"a file write by xsl:document",
         "<xsl:template match=\"/\"><xsl:document href=\"" + m_dir +
             "/written.txt\" method=\"text\">x</xsl:document></xsl:template>",
         m_dir + "/written.txt"},
        {"a folder made by a write below a new folder",
         "<xsl:template match=\"/\"><xsl:document href=\"" + m_dir +
             "/newdir/w.txt\" method=\"text\">x</xsl:document></xsl:template>",
         m_dir + "/newdir"},
        {"a read outside the sheet folder",
         "<xsl:template match=\"/\"><xsl:value-of select=\"document('" + m_dir +
             "/secret.xml')\"/></xsl:template>",
         ""},
        {"a read by a relative path above the folder",
         "<xsl:template match=\"/\"><xsl:value-of select=\"document('../secret.xml')\"/>"
         "</xsl:template>",
         ""},
        {"a read over http",
         "<xsl:template match=\"/\"><xsl:value-of select=\"document('http://127.0.0.1:9/x')\"/>"
         "</xsl:template>",
         ""},
        {"an import above the folder", "<xsl:import href=\"../outside.xsl\"/>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sheet =
            Write("sheets/case.xsl", std::string(kHead) + c.body + "</xsl:stylesheet>");
        XsltResult result = XsltTransform(m_doc, sheet, "");
        // A refused access must fail the whole transformation; an empty value in an otherwise good
        // result would hide the refusal from the caller.
        EXPECT_NE(0, result.code);
        EXPECT_EQ(std::string::npos, result.text.find("s3cr3t"));
        if (!c.mustNotExist.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.mustNotExist));
        }
    }
}

// A path longer than the system takes makes the file system's look-up throw inside libxslt's
// loader and read check: the transformation fails with the reason, the process goes on.
TEST_F(Xslt, OverLongHrefFailsWithAnError) {
    // 5000 characters exceed both the 255 bytes Linux file systems commonly allow for one name and
    // the 4096 of a whole path.
    const std::string longPath = m_dir + "/sheets/" + std::string(5000, 'a') + ".xsl";
    struct Case {
        const char* name;
        std::string body;
    };
    // The import is resolved while the sheet is compiled and document() while it runs, so the two
    // cases reach the loader in different phases.
    const Case cases[] = {
        {"an import", "<xsl:import href=\"" + longPath + "\"/>"},
        {"a document() read", "<xsl:template match=\"/\"><xsl:value-of select=\"document('" +
                                  longPath + "')\"/></xsl:template>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sheet =
            Write("sheets/case.xsl", std::string(kHead) + c.body + "</xsl:stylesheet>");
        const XsltResult result = XsltTransform(m_doc, sheet, "");
        EXPECT_NE(0, result.code);
        // The system's own message must come through, so that the caller learns the reason and not
        // just that a load failed.
        EXPECT_NE(std::string::npos, result.error.find("File name too long")) << result.error;
    }
}

// The loader and error handler of another user of libxslt in the process.
int g_foreignLoads = 0;
int g_foreignErrors = 0;
// Besides counting, it loads nothing, so a transformation that went through it would also lose its
// import and fail.
xmlDocPtr ForeignLoader(const xmlChar*, xmlDictPtr, int, void*, xsltLoadType) {
    ++g_foreignLoads;
    return nullptr;
}
void ForeignError(void*, const char*, ...) { ++g_foreignErrors; }

// libxslt's document loader and generic error handler are process-wide, and another user of
// libxslt in the process (a library with its own copy of this code, say) may have set its own:
// a transformation neither goes through them nor leaves its own behind, so that the next user
// finds what it set, and the read bounds hold all the same.
TEST_F(Xslt, LeavesTheProcessWideLoaderAndErrorHandlerAsItFoundThem) {
    // The counters are globals and may hold values from an earlier run of the test in the same
    // process.
    g_foreignLoads = 0;
    g_foreignErrors = 0;
    int foreignContext = 0;
    const auto [sheet, above] = WriteImportingSheets();
    xsltSetLoaderFunc(ForeignLoader);
    xsltSetGenericErrorFunc(&foreignContext, ForeignError);
    // The second round starts from whatever the first left installed, so it also shows that
    // putting the hooks back works more than once.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "the first transformation" : "the next one");
        const XsltResult result = XsltTransform(m_doc, sheet, "");
        EXPECT_EQ(0, result.code) << result.error;
        EXPECT_NE(std::string::npos, result.text.find("<b>7</b><b>9</b>")) << result.text;
        // A failing transformation has to restore the hooks as well, which is why it runs before
        // the three checks below.
        EXPECT_NE(0, XsltTransform(m_doc, above, "").code) << "an import above the folder";
        EXPECT_EQ(&ForeignLoader, xsltDocDefaultLoader);
        EXPECT_EQ(&ForeignError, xsltGenericError);
        EXPECT_EQ(&foreignContext, xsltGenericErrorContext);
    }
    EXPECT_EQ(0, g_foreignLoads);
    EXPECT_EQ(0, g_foreignErrors);
    // Null brings back libxslt's own loader and error handler. The checks above are EXPECTs, which
    // do not return early, so a failed one still lets these lines run.
    xsltSetLoaderFunc(nullptr);
    xsltSetGenericErrorFunc(nullptr, nullptr);
}

// Transformations on several threads at once share the process-wide hooks: each keeps its
// bounds while the others start and end, and the last one to end puts back what was there.
TEST_F(Xslt, ConcurrentTransformationsKeepTheirBoundsAndRestoreTheHooks) {
    const auto [sheet, above] = WriteImportingSheets();
    const xsltDocLoaderFunc before = xsltDocDefaultLoader;
    // The threads only count what went wrong; the test's own thread judges the sum after the
    // joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Four threads with 25 rounds of two calls make 200 transformations, whose starts and
            // ends overlap in changing order.
            for (int run = 0; run < 25; ++run) {
                const XsltResult result = XsltTransform(m_doc, sheet, "");
                if (result.code != 0 || result.text.find("<b>7</b><b>9</b>") == std::string::npos)
                    ++wrong;
                // Code 0 here would mean that the import above the folder was let through, for
                // instance because another thread's end had taken the read check away too early.
                if (XsltTransform(m_doc, above, "").code == 0) ++wrong;
            }
        });
    }
    // The threads use the test's locals by reference, so all must have ended before those go. The
    // loader is compared only afterwards, since it may differ while a transformation runs.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(before, xsltDocDefaultLoader);
}

TEST_F(Xslt, FailsOnBrokenOrMissingSheet) {
    // The sheet ends in the middle of a tag, so it is not even well-formed XML; "<plain/>" below
    // is well-formed but no stylesheet.
    const std::string broken = Write("sheets/broken.xsl", std::string(kHead) + "<xsl:template");
    EXPECT_NE(0, XsltTransform(m_doc, broken, "").code);
    EXPECT_NE(0, XsltTransform(m_doc, m_dir + "/sheets/missing.xsl", "").code);
    const std::string notXslt = Write("sheets/plain.xsl", "<plain/>");
    EXPECT_NE(0, XsltTransform(m_doc, notXslt, "").code);
    XmlDocument empty;
    const std::string fine = Write("sheets/fine.xsl", std::string(kHead) + "</xsl:stylesheet>");
    // The sheet is valid here, so the failure can come only from the document, into which nothing
    // was ever parsed.
    EXPECT_NE(0, XsltTransform(empty, fine, "").code);
}

// Stylesheets whose work grows with the cube of the document: left alone on a document of
// 2,000 elements they run for hours, the first one growing its result tree all the while.
struct CubicSheet {
    // behaviour labels the case in a failure message; body goes between kHead and the closing tag.
    const char* behaviour;
    std::string body;
};
// Each sheet strains a different bound. The first adds an element per inner round, so its memory
// grows. The second tests for a name that no element has, so its output stays tiny and only time
// or operations can end it. The third does all its work within one xsl:value-of, so counting
// instructions would not stop it; the XPath steps must be counted too.
const CubicSheet kCubicSheets[] = {
    {"a cubic loop that writes",
     "<xsl:template match=\"/\"><out><xsl:for-each select=\"//*\"><xsl:for-each select=\"//*\">"
     "<xsl:for-each select=\"//*\"><x><xsl:value-of select=\"name()\"/></x></xsl:for-each>"
     "</xsl:for-each></xsl:for-each></out></xsl:template>"},
    {"a cubic loop that writes nothing",
     "<xsl:template match=\"/\"><out><xsl:for-each select=\"//*\"><xsl:for-each select=\"//*\">"
     "<xsl:for-each select=\"//*\"><xsl:if test=\"name() = 'none'\"><x/></xsl:if>"
     "</xsl:for-each></xsl:for-each></xsl:for-each></out></xsl:template>"},
    {"a cubic XPath expression",
     "<xsl:template match=\"/\"><out><xsl:value-of select=\"count(//*[count(//*[count(//*) = "
     "1]) = 1])\"/></out></xsl:template>"},
};

class BoundedXslt : public Xslt {
protected:
    void SetUp() override {
        Xslt::SetUp();
        std::string text = "<monitor>";
        for (int i = 0; i < 2000; ++i) text += "<check><id>" + std::to_string(i) + "</id></check>";
        text += "</monitor>";
        ASSERT_EQ(0, m_big.ParseText(text));
    }
    // Compiles the given sheet into the fixture's single m_sheet and returns a reference to it.
    // The next call replaces what an earlier reference shows, so only the latest sheet can be
    // used.
    XsltStylesheet& Sheet(const CubicSheet& cubic) {
        const std::string path =
            Write("sheets/cubic.xsl", std::string(kHead) + cubic.body + "</xsl:stylesheet>");
        const XsltResult loaded = m_sheet.Load(path, "");
        EXPECT_EQ(0, loaded.code) << loaded.error;
        return m_sheet;
    }
    // Applies the sheet on a thread of its own, so that the test can move the fake clock.
    XsltResult ApplyWhileTheClockMoves(XsltStylesheet& sheet, const XsltLimits& limits,
                                       const std::function<void()>& move) {
        XsltResult result;
        // The worker writes result and this thread reads it only after the join, so the two never
        // touch it at once.
        std::thread worker([&] { result = sheet.Apply(m_big, limits); });
        // The clock may move only once the transformation waits on it. Moved earlier, it could
        // pass before the deadline is set, and nothing would then end the sheet or let the join
        // return. The check is an EXPECT so that the join below is reached even if it fails.
        EXPECT_TRUE(m_clock.AwaitPendingWaiters(1));
        move();
        worker.join();
        return result;
    }
    XmlDocument m_big;
    XsltStylesheet m_sheet;
    FakeClock m_clock;
};

// Without bounds a bad stylesheet held the web thread for hours and its result tree grew
// by megabytes a second: each bound ends it with its own error.
TEST_F(BoundedXslt, MemoryAndOperationBoundsEndCubicStylesheets) {
    for (const CubicSheet& cubic : kCubicSheets) {
        SCOPED_TRACE(cubic.behaviour);
        XsltStylesheet& sheet = Sheet(cubic);
        XsltLimits operations;
        // The other bounds are turned off, so that the operation bound is the only one that can
        // end the run.
        operations.time = std::chrono::milliseconds(0);
        operations.memoryBytes = 0;
        operations.operations = 200000;
        XsltResult result = sheet.Apply(m_big, operations);
        EXPECT_EQ(XsltBound::Operations, result.bound) << result.error;
        EXPECT_NE(0, result.code);
        EXPECT_EQ("the transformation took more than 200000 operations and was stopped",
                  result.error);
        // What had been built up to the stop is not handed out, so a caller cannot take half a
        // page for a result.
        EXPECT_TRUE(result.text.empty());
    }
    XsltLimits memory;
    memory.time = std::chrono::milliseconds(0);
    // 4 shifted by 20 bits is 4,194,304 bytes, which the error text gives as 4 MB.
    memory.memoryBytes = size_t{4} << 20;
    // The first sheet is the one whose result tree keeps growing, so it reaches a memory bound.
    XsltResult result = Sheet(kCubicSheets[0]).Apply(m_big, memory);
    EXPECT_EQ(XsltBound::Memory, result.bound) << result.error;
    EXPECT_EQ("the transformation needed more than 4 MB of memory and was stopped", result.error);
    // The same stylesheet on a small document stays below the bounds.
    result = m_sheet.Apply(m_doc, memory);
    // m_sheet is the object whose run was just stopped, so a stop does not spoil it for later use.
    // The small document has 5 elements, which gives 5 * 5 * 5 = 125 <x> elements, far below 4 MB.
    EXPECT_EQ(0, result.code) << result.error;
    EXPECT_NE(std::string::npos, result.text.find("<x>id</x>")) << result.text;
}

TEST_F(BoundedXslt, TimeBoundAndStopEndCubicStylesheets) {
    for (const CubicSheet& cubic : kCubicSheets) {
        SCOPED_TRACE(cubic.behaviour);
        XsltStylesheet& sheet = Sheet(cubic);
        XsltLimits limits;
        limits.clock = &m_clock;
        limits.time = std::chrono::milliseconds(5000);
        // The fake clock moves by exactly the limit, so reaching the deadline has to be enough.
        XsltResult result =
            ApplyWhileTheClockMoves(sheet, limits, [&] { m_clock.AdvanceMs(5000); });
        EXPECT_EQ(XsltBound::Time, result.bound) << result.error;
        EXPECT_EQ("the transformation took longer than 5000 ms and was stopped", result.error);

        // The caller's thread stopping ends it before its deadline.
        std::atomic<bool> stopping{false};
        // The question is asked from another thread than the one that sets the flag, hence the
        // atomic.
        limits.stopRequested = [&stopping] { return stopping.load(); };
        // The flag is set before the clock moves, so the poll that the move wakes already sees it.
        // The other way round that poll could still read false, and the fake clock would never
        // bring another. Only 50 of the 5000 ms pass, so the time bound cannot be what ends the
        // run.
        result = ApplyWhileTheClockMoves(sheet, limits, [&] {
            stopping = true;
            m_clock.AdvanceMs(XsltLimits::kStopPollMs);
        });
        EXPECT_EQ(XsltBound::Stopped, result.bound) << result.error;
        EXPECT_EQ("the transformation was stopped: its thread is stopping", result.error);
    }
}

// A host program's own allocator, which blocks of the C library's must never reach.
std::atomic<int> g_hostAllocations{0};
// Counts each block asked for, which proves that libxml2 really worked through this allocator.
// Reallocations are passed on uncounted.
void* HostMalloc(size_t size) {
    ++g_hostAllocations;
    return malloc(size);
}
void* HostRealloc(void* block, size_t size) { return realloc(block, size); }
void HostFree(void* block) { free(block); }
// Takes its block from HostMalloc, so that copies are counted and come from the same allocator as
// the rest; the extra byte holds the terminating zero.
char* HostStrdup(const char* text) {
    char* copy = static_cast<char*>(HostMalloc(strlen(text) + 1));
    strcpy(copy, text);
    return copy;
}

// The memory bound counts through libxml2's process-wide allocator only while a bounded
// transformation runs, and only over the C library's: a host program's own stays in place
// (its memory then goes uncounted, the other bounds hold).
TEST_F(BoundedXslt, LeavesTheProcessWideAllocatorAsItFoundIt) {
    XsltStylesheet& sheet = Sheet(kCubicSheets[0]);
    XsltLimits limits;
    // With both bounds set, the one that fires tells whether memory was counted: Memory over the C
    // library's allocator, Operations over the host's.
    limits.memoryBytes = size_t{4} << 20;
    limits.operations = 200000;
    xmlMallocFunc before = nullptr;
    // xmlMemGet skips null arguments, so the malloc function alone is fetched.
    xmlMemGet(nullptr, &before, nullptr, nullptr);
    EXPECT_EQ(XsltBound::Memory, sheet.Apply(m_big, limits).bound);
    xmlMallocFunc after = nullptr;
    xmlMemGet(nullptr, &after, nullptr, nullptr);
    EXPECT_EQ(before, after);

    xmlFreeFunc savedFree = nullptr;
    xmlMallocFunc savedMalloc = nullptr;
    xmlReallocFunc savedRealloc = nullptr;
    xmlStrdupFunc savedStrdup = nullptr;
    // All four functions are kept, because libxml2 can only be given the set as a whole.
    xmlMemGet(&savedFree, &savedMalloc, &savedRealloc, &savedStrdup);
    ASSERT_EQ(0, xmlMemSetup(HostFree, HostMalloc, HostRealloc, HostStrdup));
    // Reset after the exchange, so that the count covers the run below and nothing before it.
    g_hostAllocations = 0;
    EXPECT_EQ(XsltBound::Operations, sheet.Apply(m_big, limits).bound);
    // Without this check the Operations result could also mean that the host's allocator was never
    // in use.
    EXPECT_LT(0, g_hostAllocations.load());
    xmlMemGet(nullptr, &after, nullptr, nullptr);
    EXPECT_EQ(&HostMalloc, after);
    // Put back before the fixture goes, so that its documents and sheet, like later tests, are
    // released through the functions found at the start.
    xmlMemSetup(savedFree, savedMalloc, savedRealloc, savedStrdup);
}

// Bounds of the size a web view has, on the real clock, end the cubic stylesheet too.
TEST_F(BoundedXslt, RealClockBoundsEndACubicStylesheet) {
    // clock stays null, which means the system clock, so here the deadline is watched in real
    // time.
    XsltLimits limits;
    limits.time = std::chrono::milliseconds(5000);
    limits.memoryBytes = size_t{64} << 20;
    const XsltResult result = Sheet(kCubicSheets[0]).Apply(m_big, limits);
    // Whether 64 MB or 5 seconds are reached first depends on the machine, so any bound will do.
    EXPECT_NE(XsltBound::None, result.bound) << result.error;
    EXPECT_NE(0, result.code);
}

}  // namespace
}  // namespace tw::platform
