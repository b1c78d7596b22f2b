#include "platform/xml/XsltTransform.h"

#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace tw::platform {

namespace {

// The transformation running on this thread: the folder it may read and the messages
// collected. libxslt's loader and its generic error handler are process-wide, so they find
// the call's state here.
struct CallState {
    std::string readFolder;  // canonical, ending with "/"; empty: no transformation runs
    std::string messages;
    bool refused = false;
    std::vector<std::string> stylesheetFiles;  // every stylesheet file a load read
};
thread_local CallState* t_call = nullptr;

constexpr int kUnsafeParseOptions =
    XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID;
constexpr int kSafeParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// libxslt's own loader, never another user's that was installed when ours came.
xsltDocLoaderFunc g_defaultLoader = nullptr;

void Collect(void*, const char* format, ...) {
    if (t_call == nullptr) return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    t_call->messages += buffer;
}

// The local path a URI names, "" for anything but a local file.
std::string LocalPath(const char* uriText) {
    if (uriText == nullptr) return {};
    std::string text(uriText);
    if (!text.empty() && text[0] == '/' && text.find("://") == std::string::npos) {
        // A plain path (possibly escaped by URI building).
        std::unique_ptr<xmlURI, decltype(&xmlFreeURI)> uri(
            xmlParseURI(reinterpret_cast<const char*>(uriText)), xmlFreeURI);
        if (uri && uri->path != nullptr && uri->scheme == nullptr && uri->server == nullptr &&
            !std::filesystem::exists(text))
            return uri->path;
        return text;
    }
    std::unique_ptr<xmlURI, decltype(&xmlFreeURI)> uri(xmlParseURI(uriText), xmlFreeURI);
    if (!uri || uri->scheme == nullptr || std::string(uri->scheme) != "file" ||
        uri->path == nullptr)
        return {};
    if (uri->server != nullptr && *uri->server != 0 && std::string(uri->server) != "localhost")
        return {};
    return uri->path;
}

bool MayRead(const char* uriText) {
    if (t_call == nullptr || t_call->readFolder.empty()) return false;
    const std::string path = LocalPath(uriText);
    if (path.empty()) return false;
    std::error_code ec;
    const std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
    if (ec) return false;
    return canonical.compare(0, t_call->readFolder.size(), t_call->readFolder) == 0;
}

void Refuse(const char* what, const char* value) {
    if (t_call == nullptr) return;
    t_call->refused = true;
    t_call->messages += std::string(what) + " refused: " + (value != nullptr ? value : "") + "\n";
}

int CheckRead(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
    if (MayRead(value)) return 1;
    Refuse("read", value);
    return 0;
}

int Forbid(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
    Refuse("write or network access", value);
    return 0;
}

// Every document libxslt loads (imports, includes, document()) passes here: only local files
// below the read folder, parsed without DTDs, entities or network.
xmlDocPtr SafeLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* context,
                     xsltLoadType type) {
    const char* text = reinterpret_cast<const char*>(uri);
    if (!MayRead(text)) {
        Refuse("read", text);
        return nullptr;
    }
    const std::string path = LocalPath(text);
    if (type == XSLT_LOAD_STYLESHEET) t_call->stylesheetFiles.push_back(path);
    return g_defaultLoader(reinterpret_cast<const xmlChar*>(path.c_str()), dict,
                           (options & ~kUnsafeParseOptions) | kSafeParseOptions, context, type);
}

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// libxslt's document loader and its generic error handler are process-wide, and another user
// of libxslt in the process (another copy of this code in a library loaded beside it, say) may
// have set its own: ours are installed while a load or an application of this code runs and
// what was there before comes back when the last one ends, so that no report leaves them
// behind for the next user. Installed under a lock of this copy, counted across its threads.
class GlobalHooks {
public:
    GlobalHooks() {
        const std::lock_guard<std::mutex> guard(Lock());
        if (Users()++ != 0) return;
        Saved& saved = Previous();
        saved.loader = xsltDocDefaultLoader;
        saved.error = xsltGenericError;
        saved.errorContext = xsltGenericErrorContext;
        if (g_defaultLoader == nullptr) {
            xsltSetLoaderFunc(nullptr);  // resets it to libxslt's own
            g_defaultLoader = xsltDocDefaultLoader;
        }
        xsltSetLoaderFunc(SafeLoader);
        xsltSetGenericErrorFunc(nullptr, Collect);
    }
    ~GlobalHooks() {
        const std::lock_guard<std::mutex> guard(Lock());
        if (--Users() != 0) return;
        const Saved& saved = Previous();
        // A user that came in meanwhile keeps what it set.
        if (xsltDocDefaultLoader == SafeLoader) xsltSetLoaderFunc(saved.loader);
        if (xsltGenericError == Collect) xsltSetGenericErrorFunc(saved.errorContext, saved.error);
    }
    GlobalHooks(const GlobalHooks&) = delete;
    GlobalHooks& operator=(const GlobalHooks&) = delete;

private:
    struct Saved {
        xsltDocLoaderFunc loader = nullptr;
        xmlGenericErrorFunc error = nullptr;
        void* errorContext = nullptr;
    };
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static int& Users() {
        static int users = 0;
        return users;
    }
    static Saved& Previous() {
        static Saved saved;
        return saved;
    }
};

struct PrefsFree {
    void operator()(xsltSecurityPrefs* prefs) const { xsltFreeSecurityPrefs(prefs); }
};
struct ContextFree {
    void operator()(xsltTransformContext* context) const { xsltFreeTransformContext(context); }
};
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

XsltResult Failure(int code, std::string error) {
    XsltResult result;
    result.code = code > 0 ? code : XML_ERR_INTERNAL_ERROR;
    result.error = std::move(error);
    while (!result.error.empty() && result.error.back() == '\n') result.error.pop_back();
    return result;
}

int LastLibxmlCode() {
    const xmlError* error = xmlGetLastError();
    return error != nullptr ? error->code : 0;
}

// Sets the call's state for the thread for as long as the object lives.
class CallScope {
public:
    explicit CallScope(CallState& state) { t_call = &state; }
    ~CallScope() { t_call = nullptr; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

}  // namespace

XsltResult XsltTransform(const XmlDocument& document, const std::string& stylesheetPath,
                         const std::string& readFolder) {
    if (!document.IsLoaded()) return Failure(XML_ERR_DOCUMENT_EMPTY, "no document loaded");
    XsltStylesheet style;
    XsltResult loaded = style.Load(stylesheetPath, readFolder);
    if (loaded.code != 0) return loaded;
    return style.Apply(document);
}

void XsltStylesheet::StyleFree::operator()(_xsltStylesheet* style) const {
    xsltFreeStylesheet(style);
}

XsltStylesheet::XsltStylesheet() = default;
XsltStylesheet::~XsltStylesheet() = default;

XsltResult XsltStylesheet::Load(const std::string& stylesheetPath, const std::string& readFolder) {
    InitOnce();
    m_style.reset();
    m_files.clear();
    m_readFolder.clear();

    CallState state;
    std::error_code ec;
    std::filesystem::path folder = readFolder.empty()
                                       ? std::filesystem::path(stylesheetPath).parent_path()
                                       : std::filesystem::path(readFolder);
    state.readFolder = std::filesystem::weakly_canonical(folder, ec).string();
    if (ec || state.readFolder.empty()) return Failure(XML_IO_ENOENT, "no stylesheet folder");
    if (state.readFolder.back() != '/') state.readFolder += '/';
    CallScope scope(state);
    GlobalHooks hooks;
    xmlResetLastError();

    if (!MayRead(stylesheetPath.c_str()))
        return Failure(XML_IO_EACCES, "stylesheet outside its folder: " + stylesheetPath);
    // The stylesheet's version is taken before it is read, so that a change while it is read
    // shows at the next look; its imports and includes are known only once it is compiled.
    std::vector<std::pair<std::string, fs::FileVersion>> files;
    auto noteVersion = [&files](const std::string& path) {
        fs::FileVersion version;
        if (fs::StatVersion(path, version) == 0) files.emplace_back(path, version);
    };
    noteVersion(stylesheetPath);
    xmlDocPtr sheetDoc = xmlReadFile(stylesheetPath.c_str(), nullptr, kSafeParseOptions);
    if (sheetDoc == nullptr) {
        const xmlError* error = xmlGetLastError();
        std::string where = stylesheetPath;
        if (error != nullptr) where.append(":").append(std::to_string(error->line));
        std::string message = error != nullptr && error->message != nullptr ? error->message : "";
        return Failure(LastLibxmlCode(), message + " at " + where);
    }
    std::unique_ptr<xsltStylesheet, StyleFree> style(xsltParseStylesheetDoc(sheetDoc));
    if (!style) {
        xmlFreeDoc(sheetDoc);
        return Failure(LastLibxmlCode(),
                       state.messages + "stylesheet not usable: " + stylesheetPath);
    }
    if (state.refused) {
        return Failure(LastLibxmlCode(),
                       state.messages.empty() ? "stylesheet not usable" : state.messages);
    }
    // The text is serialised as UTF-8 whatever the stylesheet declares.
    if (style->encoding != nullptr) xmlFree(style->encoding);
    style->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    for (const std::string& path : state.stylesheetFiles) noteVersion(path);

    m_style = std::move(style);
    m_readFolder = state.readFolder;
    m_files = std::move(files);
    return XsltResult();
}

bool XsltStylesheet::IsCurrent() const {
    if (!m_style) return false;
    for (const auto& [path, version] : m_files) {
        fs::FileVersion now;
        if (fs::StatVersion(path, now) != 0 || !(now == version)) return false;
    }
    return true;
}

XsltResult XsltStylesheet::Apply(const XmlDocument& document) const {
    InitOnce();
    if (!m_style) return Failure(XML_ERR_INTERNAL_ERROR, "no stylesheet loaded");
    if (!document.IsLoaded()) return Failure(XML_ERR_DOCUMENT_EMPTY, "no document loaded");
    CallState state;
    state.readFolder = m_readFolder;
    CallScope scope(state);
    GlobalHooks hooks;
    xmlResetLastError();

    std::unique_ptr<xsltSecurityPrefs, PrefsFree> prefs(xsltNewSecurityPrefs());
    if (!prefs) return Failure(XML_ERR_NO_MEMORY, "out of memory");
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_READ_FILE, CheckRead);
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_WRITE_FILE, Forbid);
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_CREATE_DIRECTORY, Forbid);
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_READ_NETWORK, Forbid);
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_WRITE_NETWORK, Forbid);

    std::unique_ptr<xsltTransformContext, ContextFree> context(
        xsltNewTransformContext(m_style.get(), document.Handle()));
    if (!context) return Failure(XML_ERR_NO_MEMORY, "out of memory");
    if (xsltSetCtxtSecurityPrefs(prefs.get(), context.get()) != 0)
        return Failure(XML_ERR_INTERNAL_ERROR, "security settings not applied");
    xsltSetTransformErrorFunc(context.get(), nullptr, Collect);

    std::unique_ptr<xmlDoc, DocFree> output(xsltApplyStylesheetUser(
        m_style.get(), document.Handle(), nullptr, nullptr, nullptr, context.get()));
    if (!output || context->state != XSLT_STATE_OK || state.refused)
        return Failure(LastLibxmlCode(),
                       state.messages.empty() ? "transformation failed" : state.messages);

    xmlChar* text = nullptr;
    int length = 0;
    if (xsltSaveResultToString(&text, &length, output.get(), m_style.get()) != 0)
        return Failure(LastLibxmlCode(), "result not serialised");
    XsltResult result;
    if (text != nullptr) {
        result.text.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
        xmlFree(text);
    }
    return result;
}

}  // namespace tw::platform
