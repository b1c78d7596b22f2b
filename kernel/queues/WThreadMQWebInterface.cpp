/*
 * Publishes the monitoring tree as web pages: two index pages, and for each enabled view an XML
 * file and an HTML page made from it. The dispatcher's thread takes the busy mark, copies the
 * checks out of the live tree and posts the copy; the handler on the web thread writes the files
 * and gives the mark back. Disabled and closed pages are posted too, the closed ones even behind a
 * refresh under way. Settings, compiled stylesheets, the check text and the record of views made
 * stay in members for the handlers. Generated pages are replaced by renaming a finished temporary
 * file.
 */
#include "kernel/queues/WThreadMQWebInterface.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwIPC.h"
#include "config/TwNames.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcFiles.h"
#include "foundation/KvcGuard.h"
#include "foundation/KvcTimeText.h"
#include "foundation/KvcWebFile.h"
#include "platform/fs/AtomicFile.h"
#include "platform/xml/XmlDocument.h"

namespace {

constexpr const char* kSourceFile = "WThreadMQWebInterface.cpp";
constexpr const char* kSourceStem = kMQWebInterfaceInfo.SourceStem;
// Walks deeper than the tree builder builds are a cycle: assert and do not descend.
constexpr int kMaxWalkDepth = 21;

// Runs one step inside its own guard: anything thrown becomes an error record and the run goes
// on with the next step.
template <class Step>
void Guarded(const CKvcBase& owner, int line, Step&& step) {
    // The text can be null, and the trace then has the line alone. Guards nest: a throw inside one
    // view is caught by the guard around that view in WriteFiles, so the views after it are still
    // written, and the guard in the handler sees only what escapes the inner ones.
    KvcGuard(std::forward<Step>(step), [&](const char* what) {
        if (what != nullptr) {
            owner.Trace(1, "Exception (line %d): %s\n", line, what);
        } else {
            owner.Trace(1, "Exception (line %d)\n", line);
        }
        KvcLogThrow(kSourceStem, line, nullptr, what);
    });
}

// Gives the busy mark back when the scope ends, unless dismissed: whatever ends a post or a
// run, a failed post and an exception included, the mark does not outlive it.
class BusyMarkRelease {
public:
    explicit BusyMarkRelease(CKvcThread& thread) : m_thread(thread) {}
    ~BusyMarkRelease() {
        if (m_armed) m_thread.SetOwner(nullptr);
    }
    BusyMarkRelease(const BusyMarkRelease&) = delete;
    BusyMarkRelease& operator=(const BusyMarkRelease&) = delete;
    // Called once a message is posted: the mark then belongs to the queued message, and the
    // handler's own BusyMarkRelease, or OnDropped, gives it back.
    void Dismiss() { m_armed = false; }

private:
    CKvcThread& m_thread;
    bool m_armed = true;
};

// The text for HTML element content and attribute values.
CKvcString HtmlEscape(const char* text) { return KvcMarkupEscape(text); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

CKvcString Trimmed(const CKvcString& text) {
    CKvcString out(text);
    out.Trim();
    return out;
}

// Copies one level of siblings and, by recursion, the levels below them. Nodes whose type is 1 or
// less are not listed themselves, but their children are still walked. depth starts at 0, so 21
// levels, 0 to 20, are copied before the walk refuses to go on.
void CollectLevel(const CTwNode* node, const CKvcString& folder, CXmlGarbageList& list, int depth) {
    CKvcBase::Assert(depth < kMaxWalkDepth, kSourceFile, __LINE__);
    if (depth >= kMaxWalkDepth) return;
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        if (node->Cfg.Function.Type > 1) {
            auto item = std::make_unique<CXNode>(*node, folder.c_str());
            // The list owns the copy only when Add returns 1; then the pointer lets go of it. On
            // another result it stays with item and is freed here.
            if (list.Add(item.get(), 1) == 1) static_cast<void>(item.release());
        }
        if (node->Cfg.Child.Node != nullptr) {
            // The root folder is written as a lone backslash, which is dropped before joining so
            // that the separator is not doubled: a node Servers in the root gives \Servers, and a
            // node Web below it gives \Servers\Web.
            CKvcString below(folder == "\\" ? "" : folder.c_str());
            below.Append("\\");
            below.Append(node->Cfg.Name);
            CollectLevel(node->Cfg.Child.Node, below, list, depth + 1);
        }
    }
}

// Closes the temporary file and renames it over the page, so that a reader never sees a page
// half written and a failed write (a full disk) keeps the previous page. 0, or -1.
int PublishFile(CKvcWebFile& file, const CKvcString& temp, const CKvcString& path) {
    // Close comes first because a write error can show up there; the || then skips the rename, and
    // the page in place stays. On either failure the temporary file is removed.
    if (file.Close() != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return -1;
    }
    return 0;
}

// The temporary file lies next to its target, so the rename stays within one file system, where it
// replaces the target in one step. The name is fixed per page: two threads writing the same page
// would share it, so publishing belongs on the web thread.
CKvcString TempPathFor(const CKvcString& path) {
    CKvcString temp(path);
    temp.Append(".tmp");
    return temp;
}

// The texts written one after the other to a temporary file, renamed over the file as
// PublishFile does. 0, or -1.
int PublishText(const CKvcString& path, std::initializer_list<std::string_view> texts) {
    const CKvcString temp = TempPathFor(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    bool written = true;
    for (const std::string_view text : texts) {
        written = written && tw::platform::fs::WriteAll(fd, text.data(), text.size()) == 0;
    }
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return -1;
    }
    return 0;
}

// A view's page that shows no check at all, so that no earlier result stays on show: its
// name, then the notice given as HTML.
void AppendNoticePage(const std::string& viewName, const std::string& notice, std::string& out) {
    // The name is escaped here, but notice goes in as HTML: callers escape the texts they put in
    // it. The page reloads itself every 60 seconds, so a browser left open on it picks up the next
    // page made under the same name.
    const std::string name = HtmlEscape(viewName.c_str()).str();
    out +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"refresh\" content=\"60\">\n<title>";
    out += name;
    out +=
        "</title>\n<link rel=\"icon\" href=\"data:,\">\n"
        "<link rel=\"stylesheet\" href=\"css/tarrowind.css\">\n</head>\n"
        "<body><div class=\"view\">\n<h1>";
    out += name;
    out += "</h1>\n";
    out += notice;
    out += "</div></body>\n</html>\n";
}

// The page of a view that could not be made: the time of the refresh and the reason.
void AppendNotMadePage(const TwShippedViewHead& head, const std::string& reason, std::string& out) {
    std::string notice = "<p class=\"not-made\">The view could not be made at ";
    notice += HtmlEscape(head.RefreshTime.c_str()).str();
    notice += ":</p>\n<pre class=\"reason\">";
    notice += HtmlEscape(reason.c_str()).str();
    notice += "</pre>\n";
    AppendNoticePage(head.Name, notice, out);
}

// The page of a view once the engine stopped: when it stopped, and when the states it no
// longer shows were refreshed.
void AppendStoppedPage(const std::string& viewName, const std::string& refreshTime,
                       const std::string& stopTime, std::string& out) {
    std::string notice = "<p class=\"stopped\">The engine stopped at ";
    notice += HtmlEscape(stopTime.c_str()).str();
    notice += ".</p>\n<p>The states of the last refresh, at ";
    notice += HtmlEscape(refreshTime.c_str()).str();
    notice += ", are no longer current and are not shown.</p>\n";
    AppendNoticePage(viewName, notice, out);
}

}  // namespace

// ---- CXNode ----------------------------------------------------------------------------------

CXNode::CXNode(const CTwNode& node, const char* folder)
    : CKvcBase(""),
      ID(node.Cfg.ID),
      Type(node.Cfg.Function.Type),
      Name(node.Cfg.Name),
      Host(node.Cfg.Function.Text5),
      Script(node.Cfg.Function.Text8),
      Result(node.Result),
      History(node.Srvc.History),
      Folder(folder) {}

// ---- Thread ----------------------------------------------------------------------------------

CWThreadMQWebInterface::CWThreadMQWebInterface() : CWThreadMQBase(kMQWebInterfaceInfo.ClassName) {
    ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTwTraceKey, kMQWebInterfaceInfo.TraceValue);
}

CWThreadMQWebInterface::~CWThreadMQWebInterface() = default;

std::unique_ptr<CWThread> CreateCWThreadMQWebInterface(int /*bRestart*/) {
    return std::make_unique<CWThreadMQWebInterface>();
}

int CWThreadMQWebInterface::OnStart() {
    // The busy mark is left alone: a post may already be queued when the loop starts, and its
    // run gives the mark back. A post that never runs gives it back in OnDropped.
    return CWThreadMQBase::OnStart();
}

void CWThreadMQWebInterface::OnDropped(uint32_t command, KvcThreadParam object) {
    // A dropped message has no handler run that could give the mark back. If it stayed taken,
    // SetOwner would refuse the next post and PostWriteFiles would return -1 from then on.
    SetOwner(nullptr);
    CWThreadMQBase::OnDropped(command, std::move(object));
}

void CWThreadMQWebInterface::SetTransformBounds(std::chrono::milliseconds time,
                                                size_t memoryBytes) {
    m_transformTime = time;
    m_transformMemory = memoryBytes;
}

int CWThreadMQWebInterface::OnStop() {
    // Whatever is still queued is dropped with the loop.
    SetOwner(nullptr);
    return CWThreadMQBase::OnStop();
}

// ---- Posts (dispatcher's thread) -------------------------------------------------------------

void CWThreadMQWebInterface::CollectChecks(const CTwNode* root, CXmlGarbageList& list) {
    // The walk starts at the root's children, so the root itself is not listed, and its children
    // get the lone backslash as their folder. Without a root the list stays empty and the views
    // show the empty check.
    if (root == nullptr) return;
    KvcGuardHere(kSourceStem, nullptr,
                 [&] { CollectLevel(root->Cfg.Child.Node, CKvcString("\\"), list, 0); });
}

// The mark is taken before the tree is walked, so a refresh asked for while one is queued or
// running returns -1 without the cost of a copy. The list holds copies, which lets the web thread
// work on them while the dispatcher goes on changing the tree.
int CWThreadMQWebInterface::PostWriteFiles(const CTwNode* root) {
    if (SetOwner(this) == 0) return -1;
    BusyMarkRelease release(*this);
    KvcThreadParam list(new CXmlGarbageList());
    CollectChecks(root, static_cast<CXmlGarbageList&>(*list));
    const int result = PostMsg4(std::move(list));
    // Posted: the run gives the mark back. Not posted: the list is still ours and goes now.
    if (result == 0) release.Dismiss();
    return result;
}

int CWThreadMQWebInterface::PostDisabledPages() {
    if (SetOwner(this) == 0) return 0;
    BusyMarkRelease release(*this);
    const int result = PostMsg5(nullptr);
    if (result != -1) release.Dismiss();
    return result;
}

int CWThreadMQWebInterface::PostClosingPages() {
    // The last request of a run of the kernel: while a refresh is still queued or running the
    // closed pages are queued behind it all the same, so that they are what stays in place
    // and not the pages of a service that has stopped. That refresh gives the mark back.
    if (SetOwner(this) == 0) return PostMsg6(nullptr);
    BusyMarkRelease release(*this);
    const int result = PostMsg6(nullptr);
    if (result != -1) release.Dismiss();
    return result;
}

// ---- Handlers (web thread) -------------------------------------------------------------------

int CWThreadMQWebInterface::OnMsg4(KvcThreadParam object) {
    return OnWriteFiles(KvcTakeParam<CXmlGarbageList>(object));
}

int CWThreadMQWebInterface::OnMsg5(KvcThreadParam /*object*/) { return OnDisabledPages(); }

int CWThreadMQWebInterface::OnMsg6(KvcThreadParam /*object*/) { return OnClosingPages(); }

int CWThreadMQWebInterface::OnWriteFiles(std::unique_ptr<CXmlGarbageList> list) {
    // Declared first, so that the list is freed before the mark is given back.
    BusyMarkRelease release(*this);
    // A parameter can outlive the function's locals, so the list is moved into a local declared
    // after release: locals are destroyed in reverse order, which frees the copies before a new
    // post can take the mark.
    std::unique_ptr<CXmlGarbageList> run = std::move(list);
    if (!run) return 0;
    Trace(1, "Writing web interface files...\n");
    Guarded(*this, __LINE__, [&] { WriteFiles(*run); });
    Trace(1, "Writing web interface files ready.\n");
    // The copies were made on the dispatcher's thread, from its allocator arena, between the
    // tree's own texts: the whole pages they leave free go back to the system, so that the
    // peak of every refresh does not stay resident.
    run.reset();
    malloc_trim(0);
    return 0;
}

int CWThreadMQWebInterface::OnDisabledPages() {
    BusyMarkRelease release(*this);
    Trace(1, "Writing web interface disabled pages...\n");
    Guarded(*this, __LINE__, [&] { CopyStatusPages(kWebDefaultDisabled, kWebMainDisabled); });
    Trace(1, "Writing web interface disabled pages ready.\n");
    return 0;
}

// The stop time is taken once and used for the status pages and the view pages, so that they
// agree. The date settings are refreshed before it is formatted. Each step has its own guard: a
// failure of the settings or of the status pages does not keep the view pages from being marked as
// stopped.
int CWThreadMQWebInterface::OnClosingPages() {
    BusyMarkRelease release(*this);
    Trace(1, "Writing web interface closing pages...\n");
    Guarded(*this, __LINE__, [&] { RefreshDateTimeSettings(); });
    CKvcString stopped;
    KvcFormatDateTime(QueueClock().Now(), stopped, m_dateTime.DateFormat, m_dateTime.TimeFormat);
    std::string stopTime = stopped.str();
    KvcMakeUtf8(stopTime);
    Guarded(*this, __LINE__,
            [&] { CopyStatusPages(kWebDefaultClosed, kWebMainClosed, &stopTime); });
    Guarded(*this, __LINE__, [&] { WriteStoppedViewPages(stopTime); });
    Trace(1, "Writing web interface closing pages ready.\n");
    return 0;
}

// ---- The run ---------------------------------------------------------------------------------

void CWThreadMQWebInterface::WriteFiles(CXmlGarbageList& list) {
    Trace(1, "  Writing web views...\n");
    Guarded(*this, __LINE__, [&] { RefreshViewSettings(); });
    Guarded(*this, __LINE__, [&] { RefreshDateTimeSettings(); });

    Guarded(*this, __LINE__, [&] { WriteIndexPages(); });

    // m_sheetsUsed collects the stylesheets that WriteViewHtml compiles or reuses during this run,
    // and the loop at the end drops the compiled sheets not in it. This set and the page counts
    // therefore start empty on each run.
    m_sheetsUsed.clear();
    m_pages = PageCounts();
    if (m_viewSettings.Enabled != 0) {
        // Marks the check text of the last run as stale. The first view that gets as far as
        // needing it builds it from list, and the views after it share it, so the checks are
        // formatted once per run however many views there are.
        m_checks.Built = false;
        for (int index = 0; index < kTwWebViewCount; ++index) {
            const CTwWebView& view = m_viewSettings.Views[static_cast<size_t>(index)];
            // A stop ends the run: the closed pages follow.
            if (GetState() == STOPPENDING) break;
            if (view.Enabled == 0 || view.XmlFile.IsEmpty() || view.Stylesheet.IsEmpty()) continue;
            Guarded(*this, __LINE__, [&] { WriteViewFile(index, view, list, m_checks); });
        }
    }
    // A stylesheet no view names any more is not kept.
    for (auto sheet = m_sheets.begin(); sheet != m_sheets.end();) {
        sheet = m_sheetsUsed.count(sheet->first) != 0 ? std::next(sheet) : m_sheets.erase(sheet);
    }
    Trace(1, "  Writing web views ready.\n");
}

struct CWThreadMQWebInterface::ListedView {
    CKvcString Link;         // percent-encoded
    CKvcString Name;         // HTML-escaped
    CKvcString Description;  // HTML-escaped
};

void CWThreadMQWebInterface::WriteIndexPages() {
    Trace(1, "  Writing web index...\n");
    const CKvcString web = GetWebFolder();
    if (web.IsEmpty()) {
        Trace(1, "  No web folder: the configuration is not open.\n");
        return;
    }

    std::vector<ListedView> listed;
    if (m_viewSettings.Enabled != 0) {
        for (const CTwWebView& view : m_viewSettings.Views) {
            const CKvcString name = Trimmed(view.Name);
            const CKvcString stylesheet = Trimmed(view.Stylesheet);
            const CKvcString xmlFile = Trimmed(view.XmlFile);
            if (view.Enabled == 0 || name.IsEmpty() || stylesheet.IsEmpty() || xmlFile.IsEmpty()) {
                continue;
            }
            // A view whose file would not be written gets no link to it either.
            CKvcString relative;
            if (GetViewRelativePath(xmlFile, relative) != 0) continue;
            // Browsers are dropping XSLT: the index links each view's page made here.
            ListedView entry;
            CKvcString htmlName;
            // Example: "my view.xml" becomes "my view.htm" and then the link "my%20view.htm".
            // Link, name and description are made ready for HTML here, because the Printf calls
            // below insert them as they are.
            GetViewLink(GetViewHtmlName(xmlFile, htmlName), entry.Link);
            entry.Name = HtmlEscape(name);
            entry.Description = HtmlEscape(Trimmed(view.Description));
            listed.push_back(std::move(entry));
        }
    }

    CKvcString mainPath(web);
    mainPath.Append("/");
    mainPath.Append(kWebMainPage);
    CKvcString defaultPath(web);
    defaultPath.Append("/");
    defaultPath.Append(kWebDefaultPage);

    bool mainWritten = false;
    {
        CKvcHtmlFile page;
        const CKvcString temp = TempPathFor(mainPath);
        if (page.Create(temp) == 0) {
            page.AppendFile(GetTemplatePath(kWebMainTop));
            for (const ListedView& view : listed) {
                page.Printf("    <tr>\n");
                page.Printf("        <td><a href=\"%s\" target=\"ifrm\">%s</a></td>\n",
                            view.Link.c_str(), view.Name.c_str());
                page.Printf("        <td>%s</td>\n", view.Description.c_str());
                page.Printf("    </tr>\n");
            }
            page.AppendFile(GetTemplatePath(kWebMainBottom));
            mainWritten = PublishFile(page, temp, mainPath) == 0;
        }
    }
    bool defaultWritten = false;
    {
        CKvcHtmlFile page;
        const CKvcString temp = TempPathFor(defaultPath);
        if (page.Create(temp) == 0) {
            page.AppendFile(GetTemplatePath(kWebDefaultTop));
            for (const ListedView& view : listed) {
                page.Printf("<option value=\"%s\">%s\n", view.Link.c_str(), view.Name.c_str());
            }
            page.AppendFile(GetTemplatePath(kWebDefaultBottom));
            defaultWritten = PublishFile(page, temp, defaultPath) == 0;
        }
    }

    for (const auto& [written, path] :
         {std::pair<bool, const CKvcString&>(defaultWritten, defaultPath),
          std::pair<bool, const CKvcString&>(mainWritten, mainPath)}) {
        if (written) {
            Trace(1, "  File written: [%s].\n", path.c_str());
        } else {
            Trace(1, "  File not written: [%s].\n", path.c_str());
        }
    }
    Trace(1, "  Writing web index ready.\n");
}

// Formats the checks twice in one pass: as XML text, which goes into each view's file, and as
// rows, from which the shipped pages are built. Rows and check elements stand in the same order.
// An empty list gives one check with empty elements in the XML and no rows. The reserve of 640
// bytes a check is a starting size and no limit: 10 checks reserve 7040 bytes, and longer text
// grows the buffer.
void CWThreadMQWebInterface::BuildViewChecks(CXmlGarbageList& list, ViewChecks& checks) const {
    const size_t count = static_cast<size_t>(list.GetCount());
    CKvcXmlText& text = checks.Xml;
    text.Text().clear();
    text.Text().reserve(count * 640 + 640);
    text.SetLevel(1);
    checks.Rows.clear();
    if (count == 0) {
        WriteEmptyCheck(text);
    } else {
        checks.Rows.reserve(count);
        TimeTexts times;
        for (CKvcBase* item = list.GetFirst(); item != nullptr; item = list.GetNext()) {
            checks.Rows.emplace_back();
            WriteCheck(text, static_cast<const CXNode&>(*item), checks.Rows.back(), times);
        }
    }
    KvcMakeUtf8(text.Text());
    // Set last: if a throw ends the build half way, the next view starts it again from cleared
    // buffers.
    checks.Built = true;
}

int CWThreadMQWebInterface::WriteViewFile(int index, const CTwWebView& view, CXmlGarbageList& list,
                                          ViewChecks& checks) {
    const CKvcString xmlFile = Trimmed(view.XmlFile);
    CKvcString relative;
    if (GetViewRelativePath(xmlFile, relative) != 0) {
        Trace(1,
              "  View %d: XML file name [%s] refused: it must name a file inside the web "
              "folder.\n",
              index + 1, xmlFile.c_str());
        return -1;
    }
    const CKvcString web = GetWebFolder();
    if (web.IsEmpty()) return -1;

    // A view may name a subfolder of the web folder: create what is missing.
    CKvcString path(web);
    // Creates the folders from the top down: for "sub/deep/a.xml" the loop finds the slash at 3
    // and makes "sub", then the one at 8 and makes "sub/deep". The file name after the last slash
    // is not a folder and is left out.
    for (size_t at = relative.str().find('/'); at != std::string::npos;
         at = relative.str().find('/', at + 1)) {
        CKvcString folder(web);
        folder.Append("/");
        folder.Append(relative.str().substr(0, at).c_str());
        if (KvcDirectoryExists(folder) == 0) KvcCreateDirectory(folder, 0);
    }
    path.Append("/");
    path.Append(relative);

    if (!checks.Built) BuildViewChecks(list, checks);

    CKvcString stylesheet = Trimmed(view.Stylesheet);
    stylesheet.Replace("\\", "/", 1);
    CKvcString href(kWebStylesheetFolder);
    href.Append("/");
    href.Append(stylesheet);

    TwShippedViewHead head;
    const CKvcString name = Trimmed(view.Name);
    const CKvcString description = Trimmed(view.Description);
    CKvcString now;
    KvcFormatDateTime(QueueClock().Now(), now, m_dateTime.DateFormat, m_dateTime.TimeFormat);
    CKvcXmlText text;
    text.Text() = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const CKvcString escapedHref = HtmlEscape(href);
    if (!escapedHref.IsEmpty()) {
        text.Text() += "<?xml-stylesheet type=\"text/xsl\" href=\"";
        text.Text() += escapedHref.str();
        text.Text() += "\"?>\n";
    }
    // No CloseTag goes with this one: the element stays open so that the shared check text can
    // follow, and kBottom closes it.
    text.OpenTag("monitor");
    text.WriteElement("xslname", name.str());
    text.WriteElement("xsldescription", description.str());
    text.WriteElement("xslrefreshtime", now.str());
    KvcMakeUtf8(text.Text());
    const std::string& top = text.Text();
    const std::string& body = checks.Xml.Text();
    constexpr std::string_view kBottom = "</monitor>\n";

    if (PublishText(path, {top, body, kBottom}) != 0) {
        Trace(1, "  File not written: [%s]\n", path.c_str());
        return -1;
    }
    Trace(1, "  File written: [%s]\n", path.c_str());

    CKvcString htmlRelative;
    GetViewHtmlName(relative, htmlRelative);
    CKvcString htmlPath(web);
    htmlPath.Append("/");
    htmlPath.Append(htmlRelative);
    // Noted as soon as the XML is in place, whether or not the page can be made after it, so that
    // WriteStoppedViewPages can mark both files when the engine stops. The key is the page's path:
    // a later refresh overwrites the entry with its newer time.
    m_madeViews[htmlPath.str()] = MadeView{path, name.str(), now.str()};

    // The shipped pages take these texts in the form an XML reader would hand them over, so that
    // they match what a transform of the file would show.
    head.Name = TwViewTextAsRead(name.str());
    head.Description = TwViewTextAsRead(description.str());
    head.RefreshTime = TwViewTextAsRead(now.str());
    return WriteViewHtml({top, body, kBottom}, path, stylesheet, htmlPath, head, checks);
}

// Makes the page in one of two ways. A stylesheet recognised as shipped is not run: the page is
// built from head and the rows. Another stylesheet is compiled, or taken from m_sheets, and
// applied to the XML. When that fails, a page giving the time and the reason is published in place
// of the view, and the return is -1.
int CWThreadMQWebInterface::WriteViewHtml(const ViewText& xml, const CKvcString& xmlPath,
                                          const CKvcString& stylesheet, const CKvcString& htmlPath,
                                          const TwShippedViewHead& head, const ViewChecks& checks) {
    // The view's own stylesheet, which may read only its folder, turns the view into the page.
    CKvcString sheets = GetWebFolder();
    sheets.Append("/");
    sheets.Append(kWebStylesheetFolder);
    CKvcString sheet(sheets);
    sheet.Append("/");
    sheet.Append(stylesheet);

    std::string& page = m_page;
    page.clear();
    const TwShippedSheet shipped = m_shippedSheets.Find(sheet.str(), sheets.str());
    if (shipped != TwShippedSheet::None) {
        // The same page as the shipped stylesheet makes of the file just written.
        TwAppendShippedPage(shipped, head, checks.Rows, page);
    } else {
        m_sheetsUsed.insert(sheet.str());
        std::unique_ptr<tw::platform::XsltStylesheet>& compiled = m_sheets[sheet.str()];
        tw::platform::XsltResult result;
        // A sheet not seen before has a null entry here, created by the lookup above. A compiled
        // one is used again until IsCurrent says otherwise, and is then loaded anew.
        if (!compiled || !compiled->IsCurrent()) {
            compiled = std::make_unique<tw::platform::XsltStylesheet>();
            result = compiled->Load(sheet.str(), sheets.str());
        }
        tw::platform::XmlDocument view;
        if (result.code == 0) {
            // The text just written, read as a reader of the file reads it.
            std::string text;
            text.reserve(xml.Top.size() + xml.Body.size() + xml.Bottom.size());
            text.append(xml.Top).append(xml.Body).append(xml.Bottom);
            if (view.ParseText(text, false, xmlPath.str()) != 0) {
                result.code = view.ErrorCode();
                result.error = view.ErrorText();
            } else {
                // The transform runs on the web thread, so it gets bounds of time and memory, and
                // the stop test lets a stopping kernel end it early instead of waiting for the
                // page.
                tw::platform::XsltLimits limits;
                limits.time = m_transformTime;
                limits.memoryBytes = m_transformMemory;
                limits.clock = &QueueClock();
                limits.stopRequested = [this] { return GetState() == STOPPENDING; };
                result = compiled->Apply(view, limits);
            }
        }
        if (result.code != 0) {
            // A sheet that did not load is dropped, so the next run tries it again. One that
            // loaded but failed on this view is kept. compiled refers to the erased entry and must
            // not be used past this line.
            if (!compiled->IsLoaded()) m_sheets.erase(sheet.str());
            Trace(1, "  Page not made from [%s], error #0x%08X: %s\n", xmlPath.c_str(),
                  static_cast<unsigned>(result.code), result.error.c_str());
            // The page names files below the web folder as its links do.
            std::string reason = result.error;
            // Each mention of the web folder is cut out, so a sheet's full path is shown as the
            // part below that folder. The search goes on from the same position because the erase
            // moves the rest of the text there.
            const std::string web = GetWebFolder().str() + "/";
            for (size_t at = reason.find(web); at != std::string::npos; at = reason.find(web, at))
                reason.erase(at, web.size());
            AppendNotMadePage(head, reason, page);
            if (PublishText(htmlPath, {page}) != 0) {
                Trace(1, "  File not written: [%s]\n", htmlPath.c_str());
            } else {
                Trace(1, "  File written: [%s]\n", htmlPath.c_str());
                ++m_pages.Failed;
            }
            return -1;
        }
        page = std::move(result.text);
    }
    if (PublishText(htmlPath, {page}) != 0) {
        Trace(1, "  File not written: [%s]\n", htmlPath.c_str());
        return -1;
    }
    Trace(1, "  File written: [%s]\n", htmlPath.c_str());
    ++(shipped != TwShippedSheet::None ? m_pages.Shipped : m_pages.Transformed);
    return 0;
}

void CWThreadMQWebInterface::WriteCheck(CKvcXmlText& text, const CXNode& item,
                                        TwShippedViewRow& row, TimeTexts& times) const {
    // A check that is running shows the result it had before.
    const bool busy = item.Result.Busy != 0;
    // The five values are chosen together from one source, History or Result, so that state, texts
    // and time belong to the same run of the check. The processing element tells that a new run is
    // under way.
    const int32_t state = busy ? item.History.State : item.Result.State;
    const CKvcString& remark = busy ? item.History.Remark : item.Result.Remark;
    const CKvcString& explanation = busy ? item.History.Explanation : item.Result.Explanation;
    const CKvcString& data = busy ? item.History.Data : item.Result.Data;
    const int32_t time = busy ? item.History.Time : item.Result.Time;

    CKvcString stateText;
    TwGetStateText(state, 0, stateText);
    CKvcString typeName;
    TwGetTypeName(item.Type, item.Script, typeName);
    const CKvcString& host = item.Host;
    // A host of "." is shown as an empty text. hostText is a view into the item's own text and
    // must not outlive the item.
    const std::string_view hostText = host == "." ? std::string_view() : host.str();
    std::string update;
    // Time 0 leaves the update text empty. Other times are formatted once and kept in times for
    // the rest of the build, since many checks can share one second.
    if (time != 0) {
        const auto [known, added] = times.try_emplace(time);
        if (added) {
            CKvcString formatted;
            KvcFormatDateTime(time, formatted, m_dateTime.DateFormat, m_dateTime.TimeFormat);
            known->second = formatted.str();
        }
        update = known->second;
    }
    const int32_t sortOrder = TwGetStateSortOrder(state);

    text.OpenTag("check");
    text.WriteElement("comments", remark.str());
    text.WriteElementLong("id", item.ID);
    text.WriteElement("displayname", item.Name.str());
    text.WriteElement("host", hostText);
    text.WriteElement("explanation", explanation.str());
    text.WriteElement("folder", item.Folder.str());
    text.WriteElementLong("result-id", state);
    text.WriteElementLong("result-sortorder", sortOrder);
    text.WriteElement("result", stateText.str());
    text.WriteElementLong("type-id", item.Type);
    text.WriteElement("type", typeName.str());
    text.WriteElement("data", data.str());
    text.WriteElement("processing", busy ? "1" : "0");
    text.WriteElementLong("update-secs", time);
    text.WriteElement("update", update);
    text.CloseTag("check");

    // The row repeats values of the XML above. A field changed in one place needs the same change
    // in the other, or a shipped page would differ from the page its stylesheet makes of the file.
    row.Comments = TwViewTextAsRead(remark.str());
    row.DisplayName = TwViewTextAsRead(item.Name.str());
    row.Host = TwViewTextAsRead(hostText);
    row.Explanation = TwViewTextAsRead(explanation.str());
    row.Folder = TwViewTextAsRead(item.Folder.str());
    row.SortOrder = sortOrder;
    row.SortOrderText = std::to_string(sortOrder);
    row.Result = TwViewTextAsRead(stateText.str());
    row.Type = TwViewTextAsRead(typeName.str());
    row.Data = TwViewTextAsRead(data.str());
    row.Processing = busy;
    row.Update = TwViewTextAsRead(update);
}

void CWThreadMQWebInterface::WriteEmptyCheck(CKvcXmlText& text) const {
    text.OpenTag("check");
    for (const char* name :
         {"comments", "id", "host", "displayname", "explanation", "folder", "result-id", "result",
          "result-sortorder", "type-id", "type", "data", "processing", "update-secs", "update"}) {
        text.WriteElement(name, "");
    }
    text.CloseTag("check");
}

void CWThreadMQWebInterface::CopyStatusPages(const char* defaultTemplate, const char* mainTemplate,
                                             const std::string* stopTime) {
    const CKvcString web = GetWebFolder();
    if (web.IsEmpty()) {
        Trace(1, "  No web folder: the configuration is not open.\n");
        return;
    }
    for (const auto& [source, page] :
         {std::pair<const char*, const char*>(defaultTemplate, kWebDefaultPage),
          std::pair<const char*, const char*>(mainTemplate, kWebMainPage)}) {
        const CKvcString from = GetTemplatePath(source);
        CKvcString to(web);
        to.Append("/");
        to.Append(page);
        int copied = 0;
        if (stopTime == nullptr) {
            copied = KvcCopyFile(from, to, 0);
        } else {
            // The time of the stop goes before the end of the template's body; a template
            // without one is copied as it stands.
            CKvcString read;
            if (KvcReadTextFile(from, read) == 0) {
                std::string_view text(read.str());
                const size_t end = read.str().rfind("</body>");
                std::string mark;
                if (end != std::string::npos) {
                    mark = "<p class=\"stopped\">The engine stopped at ";
                    mark += HtmlEscape(stopTime->c_str()).str();
                    mark += ".</p>\n";
                }
                const size_t at = end != std::string::npos ? end : text.size();
                copied = PublishText(to, {text.substr(0, at), mark, text.substr(at)}) == 0 ? 1 : 0;
            }
        }
        Trace(1, "  CopyFile [%s] -> [%s], result: %s\n", from.c_str(), to.c_str(),
              copied == 1 ? "SUCCESS" : "ERROR");
    }
}

void CWThreadMQWebInterface::WriteStoppedViewPages(const std::string& stopTime) {
    // m_madeViews, not the settings, decides which pages are marked: a view disabled since its
    // last refresh still has files in place, and they are covered too.
    for (const auto& [htmlPath, made] : m_madeViews) {
        m_page.clear();
        AppendStoppedPage(TwViewTextAsRead(made.Name), TwViewTextAsRead(made.RefreshTime), stopTime,
                          m_page);
        const CKvcString html(htmlPath.c_str());
        Trace(1, "  %s: [%s]\n",
              PublishText(html, {m_page}) == 0 ? "File written" : "File not written", html.c_str());

        // The XML keeps its checks for the programs that read it; the mark follows the time of
        // the refresh that wrote them.
        CKvcString read;
        if (KvcReadTextFile(made.XmlPath, read) != 0) continue;
        const std::string& xml = read.str();
        constexpr std::string_view kRefreshEnd = "</xslrefreshtime>";
        const size_t end = xml.find(kRefreshEnd);
        const size_t lineEnd = end == std::string::npos ? end : xml.find('\n', end);
        if (lineEnd == std::string::npos) continue;
        // Example: for a refresh line indented by two blanks, lineStart is the position after the
        // previous line end, indent is 2, and mark becomes a line with the same two blanks. If the
        // element is on the first line, rfind gives npos, and npos + 1 wraps to 0, the start of
        // the text.
        const size_t lineStart = xml.rfind('\n', end) + 1;
        const size_t indent = xml.find_first_not_of(" \t", lineStart) - lineStart;
        std::string mark(xml, lineStart, indent);
        mark += "<xslstopped>";
        mark += HtmlEscape(stopTime.c_str()).str();
        mark += "</xslstopped>\n";
        const std::string_view text(xml);
        Trace(1, "  %s: [%s]\n",
              PublishText(made.XmlPath,
                          {text.substr(0, lineEnd + 1), mark, text.substr(lineEnd + 1)}) == 0
                  ? "File written"
                  : "File not written",
              made.XmlPath.c_str());
    }
    // Cleared so that a second closing run does not insert the stop element again.
    m_madeViews.clear();
}

void CWThreadMQWebInterface::RefreshViewSettings() {
    CTwCfg* cfg = GetCfg();
    if (cfg == nullptr) return;
    const CTwIPC* ipc = cfg->GetIPC();
    const int32_t stamp = ipc != nullptr ? ipc->GetGlobalSettingsStamp() : 0;
    const time_t now = QueueClock().Now();
    // The copy is read again when the settings stamp has changed or after 60 seconds: read at
    // second 1000, it serves up to 1059. The test of now against m_viewsReadAt forces a read when
    // the clock was set back, where the age would be negative and pass as fresh.
    if (m_viewsRead && stamp == m_viewsStamp && now >= m_viewsReadAt && now - m_viewsReadAt < 60)
        return;
    // Read into a fresh object: a failed read keeps the last good copy whole.
    m_viewsRead = false;
    CTwWebViewSettings fresh;
    const int32_t result = cfg->GetXmlViews(fresh);
    if (result != 0) {
        Trace(1, "  Reading the web views failed (%d); the previous copy is used.\n",
              static_cast<int>(result));
        // m_viewsRead stays false, so the next run reads again instead of waiting for a new stamp
        // or for the 60 seconds.
        return;
    }
    m_viewSettings = fresh;
    m_viewsRead = true;
    m_viewsStamp = stamp;
    m_viewsReadAt = now;
}

void CWThreadMQWebInterface::RefreshDateTimeSettings() {
    CTwCfg* cfg = GetCfg();
    if (cfg == nullptr) return;
    const CTwIPC* ipc = cfg->GetIPC();
    const int32_t stamp = ipc != nullptr ? ipc->GetGlobalSettingsStamp() : 0;
    if (m_dateTimeRead && stamp == m_dateTimeStamp) return;
    CTwDateTimeSettings fresh;
    if (cfg->GetDateTimeSettings(fresh) != 0) return;  // the old patterns; read again next time
    m_dateTime = fresh;
    m_dateTimeRead = true;
    m_dateTimeStamp = stamp;
}

// Returns the web folder and creates it when missing. An empty result means no open configuration
// or no root folder; callers must test for it, since a path built on it would start at the root of
// the file system.
CKvcString CWThreadMQWebInterface::GetWebFolder() const {
    CTwCfg* cfg = GetCfg();
    if (cfg == nullptr) return CKvcString();
    CKvcString folder;
    cfg->GetRootFolder(folder);
    if (folder.IsEmpty()) return CKvcString();
    folder.Append(kWebFolder);
    if (KvcDirectoryExists(folder) == 0) KvcCreateDirectory(folder, 0);
    return folder;
}

CKvcString CWThreadMQWebInterface::GetTemplatePath(const char* name) const {
    CKvcString path;
    if (CTwCfg* cfg = GetCfg()) cfg->GetRootFolder(path);
    path.Append(kWebTemplateFolder);
    path.Append("/");
    path.Append(name);
    return path;
}

// ---- Names -----------------------------------------------------------------------------------

int CWThreadMQWebInterface::GetViewRelativePath(const char* xmlFile, CKvcString& out) {
    // Turns a view's file name into a path below the web folder with forward slashes, or returns
    // -1 with out left empty. Names that start with a separator or a drive letter, or that end in
    // a separator, are refused.
    out.Set("");
    CKvcString name(xmlFile != nullptr ? xmlFile : "");
    name.Trim();
    const std::string& text = name.str();
    if (text.empty() || IsSeparator(text[0])) return -1;
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        return -1;
    }
    if (IsSeparator(text.back())) return -1;

    std::string relative;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        // A ".." part is refused rather than resolved, so even "a\..\b.xml" returns -1. Empty and
        // "." parts are dropped: "reports\.\daily//a.xml" becomes "reports/daily/a.xml". A name
        // made of such parts alone leaves nothing and is refused below.
        const std::string part = text.substr(start, end - start);
        if (part == "..") return -1;
        if (!part.empty() && part != ".") {
            if (!relative.empty()) relative += '/';
            relative += part;
        }
        start = end + 1;
    }
    if (relative.empty()) return -1;
    out.Set(relative.c_str());
    return 0;
}

CKvcString& CWThreadMQWebInterface::GetViewHtmlName(const char* xmlFile, CKvcString& out) {
    std::string name(xmlFile != nullptr ? xmlFile : "");
    // The extension is compared without regard to case, and a name without it just gets the new
    // one: "Status.XML" gives "Status.htm" and "status" gives "status.htm".
    if (name.size() >= 4 && CKvcString(name.substr(name.size() - 4)).EqualsNoCase(".xml") != 0)
        name.resize(name.size() - 4);
    name += ".htm";
    out.Set(name.c_str());
    return out;
}

CKvcString& CWThreadMQWebInterface::GetViewLink(const char* xmlFile, CKvcString& out) {
    const std::string text(xmlFile != nullptr ? xmlFile : "");
    const size_t last = text.find_last_of("\\/");
    const std::string name = last == std::string::npos ? text : text.substr(last + 1);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : name) {
        // The cast keeps bytes above 127 from turning negative, which would break the index into
        // kHex. Encoding goes byte by byte: a blank becomes %20, and the two UTF-8 bytes C3 A9 of
        // an accented e become %C3%A9.
        const unsigned char u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                           (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' || u == '~';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[u >> 4];
            encoded += kHex[u & 0x0F];
        }
    }
    out.Set(encoded.c_str());
    return out;
}
