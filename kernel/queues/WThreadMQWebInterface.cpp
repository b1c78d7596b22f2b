#include "kernel/queues/WThreadMQWebInterface.h"

#include <cstdio>
#include <exception>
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
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XsltTransform.h"

namespace {

constexpr const char* kSourceFile = "WThreadMQWebInterface.cpp";
constexpr const char* kSourceStem = kMQWebInterfaceInfo.SourceStem;
// Walks deeper than the tree builder builds are a cycle: assert and do not descend.
constexpr int kMaxWalkDepth = 21;

// Runs one step inside its own guard: anything thrown becomes an error record and the run goes
// on with the next step.
template <class Step>
void Guarded(const CKvcBase& owner, int line, Step&& step) {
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

void CollectLevel(const CTwNode* node, const CKvcString& folder, CXmlGarbageList& list, int depth) {
    CKvcBase::Assert(depth < kMaxWalkDepth, kSourceFile, __LINE__);
    if (depth >= kMaxWalkDepth) return;
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        if (node->Cfg.Function.Type > 1) {
            auto item = std::make_unique<CXNode>(*node, folder.c_str());
            if (list.Add(item.get(), 1) == 1) static_cast<void>(item.release());
        }
        if (node->Cfg.Child.Node != nullptr) {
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
    if (file.Close() != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return -1;
    }
    return 0;
}

CKvcString TempPathFor(const CKvcString& path) {
    CKvcString temp(path);
    temp.Append(".tmp");
    return temp;
}

}  // namespace

// ---- CXNode ----------------------------------------------------------------------------------

CXNode::CXNode(const CTwNode& node, const char* folder) : CKvcBase(""), Folder(folder) {
    Node.CopyFrom(node);
    Node.Detach();
}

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
    SetOwner(nullptr);
    CWThreadMQBase::OnDropped(command, std::move(object));
}

int CWThreadMQWebInterface::OnStop() {
    // Whatever is still queued is dropped with the loop.
    SetOwner(nullptr);
    return CWThreadMQBase::OnStop();
}

// ---- Posts (dispatcher's thread) -------------------------------------------------------------

void CWThreadMQWebInterface::CollectChecks(const CTwNode* root, CXmlGarbageList& list) {
    if (root == nullptr) return;
    KvcGuardHere(kSourceStem, nullptr,
                 [&] { CollectLevel(root->Cfg.Child.Node, CKvcString("\\"), list, 0); });
}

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
    std::unique_ptr<CXmlGarbageList> run = std::move(list);
    if (!run) return 0;
    Trace(1, "Writing web interface files...\n");
    Guarded(*this, __LINE__, [&] { WriteFiles(*run); });
    Trace(1, "Writing web interface files ready.\n");
    return 0;
}

int CWThreadMQWebInterface::OnDisabledPages() {
    BusyMarkRelease release(*this);
    Trace(1, "Writing web interface disabled pages...\n");
    Guarded(*this, __LINE__, [&] { CopyStatusPages(kWebDefaultDisabled, kWebMainDisabled); });
    Trace(1, "Writing web interface disabled pages ready.\n");
    return 0;
}

int CWThreadMQWebInterface::OnClosingPages() {
    BusyMarkRelease release(*this);
    Trace(1, "Writing web interface closing pages...\n");
    Guarded(*this, __LINE__, [&] { CopyStatusPages(kWebDefaultClosed, kWebMainClosed); });
    Trace(1, "Writing web interface closing pages ready.\n");
    return 0;
}

// ---- The run ---------------------------------------------------------------------------------

void CWThreadMQWebInterface::WriteFiles(CXmlGarbageList& list) {
    Trace(1, "  Writing web views...\n");
    Guarded(*this, __LINE__, [&] {
        CTwCfg* cfg = GetCfg();
        if (cfg == nullptr) return;
        // Read into a fresh object: a failed read keeps the last good copy whole.
        CTwWebViewSettings fresh;
        const int32_t result = cfg->GetXmlViews(fresh);
        if (result == 0) {
            m_viewSettings = fresh;
        } else {
            Trace(1, "  Reading the web views failed (%d); the previous copy is used.\n",
                  static_cast<int>(result));
        }
    });

    Guarded(*this, __LINE__, [&] { WriteIndexPages(); });

    if (m_viewSettings.Enabled != 0) {
        for (int index = 0; index < kTwWebViewCount; ++index) {
            const CTwWebView& view = m_viewSettings.Views[static_cast<size_t>(index)];
            if (view.Enabled == 0 || view.XmlFile.IsEmpty() || view.Stylesheet.IsEmpty()) continue;
            Guarded(*this, __LINE__, [&] { WriteViewFile(index, view, list); });
        }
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

int CWThreadMQWebInterface::WriteViewFile(int index, const CTwWebView& view,
                                          CXmlGarbageList& list) {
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
    for (size_t at = relative.str().find('/'); at != std::string::npos;
         at = relative.str().find('/', at + 1)) {
        CKvcString folder(web);
        folder.Append("/");
        folder.Append(relative.str().substr(0, at).c_str());
        if (KvcDirectoryExists(folder) == 0) KvcCreateDirectory(folder, 0);
    }
    path.Append("/");
    path.Append(relative);

    RefreshDateTimeSettings();

    CKvcXmlFile file;
    const CKvcString temp = TempPathFor(path);
    if (file.Create(temp) != 0) {
        Trace(1, "  File not created: [%s]\n", path.c_str());
        return -1;
    }

    CKvcString stylesheet = Trimmed(view.Stylesheet);
    stylesheet.Replace("\\", "/", 1);
    CKvcString href(kWebStylesheetFolder);
    href.Append("/");
    href.Append(stylesheet);
    file.WriteHeader(HtmlEscape(href));

    file.OpenTag("monitor");
    file.WriteElement("xslname", Trimmed(view.Name));
    file.WriteElement("xsldescription", Trimmed(view.Description));
    CKvcString now;
    KvcFormatDateTime(QueueClock().Now(), now, m_dateTime.DateFormat, m_dateTime.TimeFormat);
    file.WriteElement("xslrefreshtime", now);

    if (list.GetCount() == 0) {
        WriteEmptyCheck(file);
    } else {
        for (CKvcBase* item = list.GetFirst(); item != nullptr; item = list.GetNext()) {
            WriteCheck(file, static_cast<const CXNode&>(*item));
        }
    }
    file.CloseTag("monitor");

    if (PublishFile(file, temp, path) != 0) {
        Trace(1, "  File not written: [%s]\n", path.c_str());
        return -1;
    }
    Trace(1, "  File written: [%s]\n", path.c_str());

    CKvcString htmlRelative;
    GetViewHtmlName(relative, htmlRelative);
    CKvcString htmlPath(web);
    htmlPath.Append("/");
    htmlPath.Append(htmlRelative);
    return WriteViewHtml(path, stylesheet, htmlPath);
}

int CWThreadMQWebInterface::WriteViewHtml(const CKvcString& xmlPath, const CKvcString& stylesheet,
                                          const CKvcString& htmlPath) {
    // The view's own stylesheet, which may read only its folder, turns the view into the page.
    CKvcString sheets = GetWebFolder();
    sheets.Append("/");
    sheets.Append(kWebStylesheetFolder);
    CKvcString sheet(sheets);
    sheet.Append("/");
    sheet.Append(stylesheet);
    tw::platform::XmlDocument view;
    tw::platform::XsltResult result;
    if (view.ParseFile(xmlPath.str()) != 0) {
        result.code = view.ErrorCode();
        result.error = view.ErrorText();
    } else {
        result = tw::platform::XsltTransform(view, sheet.str(), sheets.str());
    }
    if (result.code != 0) {
        Trace(1, "  Page not made from [%s], error #0x%08X: %s\n", xmlPath.c_str(),
              static_cast<unsigned>(result.code), result.error.c_str());
        return -1;
    }
    CKvcHtmlFile page;
    const CKvcString temp = TempPathFor(htmlPath);
    if (page.Create(temp) != 0) {
        Trace(1, "  File not created: [%s]\n", htmlPath.c_str());
        return -1;
    }
    page.Printf("%s", result.text.c_str());
    if (PublishFile(page, temp, htmlPath) != 0) {
        Trace(1, "  File not written: [%s]\n", htmlPath.c_str());
        return -1;
    }
    Trace(1, "  File written: [%s]\n", htmlPath.c_str());
    return 0;
}

void CWThreadMQWebInterface::WriteCheck(CKvcXmlFile& file, const CXNode& item) const {
    const CTwNode& node = item.Node;
    // A check that is running shows the result it had before.
    const bool busy = node.Result.Busy != 0;
    const int32_t state = busy ? node.Srvc.History.State : node.Result.State;
    const CKvcString& remark = busy ? node.Srvc.History.Remark : node.Result.Remark;
    const CKvcString& explanation = busy ? node.Srvc.History.Explanation : node.Result.Explanation;
    const CKvcString& data = busy ? node.Srvc.History.Data : node.Result.Data;
    const int32_t time = busy ? node.Srvc.History.Time : node.Result.Time;

    CKvcString stateText;
    if (busy) {
        TwGetStateText(state, 0, stateText);
    } else {
        TwGetNodeStatusText(&node, 0, stateText);
    }
    CKvcString typeName;
    TwGetNodeTypeName(&node, typeName);
    const CKvcString& host = node.Cfg.Function.Text5;
    CKvcString update;
    if (time != 0) KvcFormatDateTime(time, update, m_dateTime.DateFormat, m_dateTime.TimeFormat);

    file.OpenTag("check");
    file.WriteElement("comments", remark);
    file.WriteElementLong("id", node.Cfg.ID);
    file.WriteElement("displayname", node.Cfg.Name);
    file.WriteElement("host", host == "." ? "" : host.c_str());
    file.WriteElement("explanation", explanation);
    file.WriteElement("folder", item.Folder);
    file.WriteElementLong("result-id", state);
    file.WriteElementLong("result-sortorder", TwGetStateSortOrder(state));
    file.WriteElement("result", stateText);
    file.WriteElementLong("type-id", node.Cfg.Function.Type);
    file.WriteElement("type", typeName);
    file.WriteElement("data", data);
    file.WriteElement("processing", busy ? "1" : "0");
    file.WriteElementLong("update-secs", time);
    file.WriteElement("update", update);
    file.CloseTag("check");
}

void CWThreadMQWebInterface::WriteEmptyCheck(CKvcXmlFile& file) const {
    file.OpenTag("check");
    for (const char* name :
         {"comments", "id", "host", "displayname", "explanation", "folder", "result-id", "result",
          "result-sortorder", "type-id", "type", "data", "processing", "update-secs", "update"}) {
        file.WriteElement(name, "");
    }
    file.CloseTag("check");
}

void CWThreadMQWebInterface::CopyStatusPages(const char* defaultTemplate,
                                             const char* mainTemplate) {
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
        const int copied = KvcCopyFile(from, to, 0);
        Trace(1, "  CopyFile [%s] -> [%s], result: %s\n", from.c_str(), to.c_str(),
              copied == 1 ? "SUCCESS" : "ERROR");
    }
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
