#include "platform/xml/XsltTransform.h"

#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxslt/documents.h>
#include <libxslt/extensions.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/CGuard.h"
#include "platform/xml/LibxmlMemory.h"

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

// What a callback of libxml2 or libxslt threw, among the call's messages: libxslt and libxml2
// take the callback's error value as a failed load, read or write and fail the call.
void NoteThrow(const char* what) {
    if (t_call != nullptr) t_call->messages.append(what).append("\n");
}

void Collect(void*, const char* format, ...) {
    if (t_call == nullptr) return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    CGuard([&] { t_call->messages += buffer; }, NoteThrow);
}

void CollectStructured(void*, xmlErrorPtr error) {
    if (t_call == nullptr || error == nullptr || error->message == nullptr) return;
    CGuard([&] { t_call->messages += error->message; }, NoteThrow);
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
    return CGuard(
        0,
        [&] {
            if (MayRead(value)) return 1;
            Refuse("read", value);
            return 0;
        },
        NoteThrow);
}

int Forbid(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
    CGuard([&] { Refuse("write or network access", value); }, NoteThrow);
    return 0;
}

// Every document libxslt loads (imports, includes, document()) passes here: only local files
// below the read folder, parsed without DTDs, entities or network.
xmlDocPtr SafeLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* context,
                     xsltLoadType type) {
    return CGuard(
        xmlDocPtr{nullptr},
        [&]() -> xmlDocPtr {
            const char* text = reinterpret_cast<const char*>(uri);
            if (!MayRead(text)) {
                Refuse("read", text);
                return nullptr;
            }
            const std::string path = LocalPath(text);
            if (type == XSLT_LOAD_STYLESHEET) t_call->stylesheetFiles.push_back(path);
            return g_defaultLoader(reinterpret_cast<const xmlChar*>(path.c_str()), dict,
                                   (options & ~kUnsafeParseOptions) | kSafeParseOptions, context,
                                   type);
        },
        NoteThrow);
}

void InitOnce() {
    static std::once_flag once;
    // libxslt creates its extension lock, and at the first stylesheet its table of built-in
    // extension functions, unguarded on first use: made here once, before threads race to
    // make one each (and leak the others).
    std::call_once(once, [] {
        xmlInitParser();
        xsltInitGlobals();
        xsltInit();
    });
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

void FreeXmlText(xmlChar* text) { xmlFree(text); }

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

// Sets the call's state for the thread for as long as the object lives. libxml2's generic
// error handler (its XPath engine writes there) is the thread's own: collected meanwhile
// instead of going to standard error.
class CallScope {
public:
    explicit CallScope(CallState& state)
        : m_genericError(xmlGenericError), m_genericErrorContext(xmlGenericErrorContext) {
        t_call = &state;
        xmlSetGenericErrorFunc(nullptr, Collect);
    }
    ~CallScope() {
        xmlSetGenericErrorFunc(m_genericErrorContext, m_genericError);
        t_call = nullptr;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    xmlGenericErrorFunc m_genericError;
    void* m_genericErrorContext;
};

// ---- Bounds -----------------------------------------------------------------------------------

// Ends a running transformation from any thread. The engine tests its state between templates,
// loop rounds and nodes, its operation limit before every instruction and the XPath
// context's before every step: with both limits at 1 the next instruction or step fails.
// The fields are plain ones of libxslt, written here atomically because the watchdog's thread
// and the engine's own allocation hook may both stop it.
void Halt(xsltTransformContext* context) {
    std::atomic_ref<xsltTransformState>(context->state).store(XSLT_STATE_STOPPED);
    std::atomic_ref<unsigned long>(context->opLimit).store(1);
    if (context->xpathCtxt != nullptr)
        std::atomic_ref<unsigned long>(context->xpathCtxt->opLimit).store(1);
}

// What stopped a transformation: the first bound reached wins.
struct StopReason {
    xsltTransformContext* context = nullptr;
    std::atomic<XsltBound> bound{XsltBound::None};

    void Stop(XsltBound reason) {
        XsltBound none = XsltBound::None;
        if (bound.compare_exchange_strong(none, reason)) Halt(context);
    }
};

void StopForMemory(void* reason) { static_cast<StopReason*>(reason)->Stop(XsltBound::Memory); }

// Watches one transformation from a thread of its own: stops it at its deadline or when the
// caller's stop is requested. Ends when the object is destroyed, which is before the context
// is freed.
class Watchdog {
public:
    Watchdog(const XsltLimits& limits, StopReason& reason)
        : m_clock(limits.clock != nullptr ? *limits.clock : SystemClock()),
          m_timeMs(static_cast<uint32_t>(limits.time.count() > 0 ? limits.time.count() : 0)),
          m_deadline(m_clock.Tick() + m_timeMs),
          m_stopRequested(limits.stopRequested),
          m_reason(reason),
          m_thread([this] { Watch(); }) {}
    ~Watchdog() {
        m_done.Notify();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    static bool Needed(const XsltLimits& limits) {
        return limits.time.count() > 0 || static_cast<bool>(limits.stopRequested);
    }

private:
    void Watch() {
        for (;;) {
            uint32_t wake = m_deadline;
            if (m_stopRequested) {
                const uint32_t poll = m_clock.Tick() + XsltLimits::kStopPollMs;
                if (m_timeMs == 0 || !TickReached(poll, m_deadline)) wake = poll;
            }
            if (m_clock.WaitUntil(m_done, wake)) return;
            if (m_stopRequested && m_stopRequested()) {
                m_reason.Stop(XsltBound::Stopped);
                return;
            }
            if (m_timeMs != 0 && TickReached(m_clock.Tick(), m_deadline)) {
                m_reason.Stop(XsltBound::Time);
                return;
            }
        }
    }

    Clock& m_clock;
    const uint32_t m_timeMs;  // 0: no deadline
    const uint32_t m_deadline;
    const std::function<bool()>& m_stopRequested;
    StopReason& m_reason;
    WakeSignal m_done;
    std::thread m_thread;  // last: it starts once everything above is set
};

std::string SizeText(size_t bytes) {
    if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MB";
    return std::to_string(bytes) + " bytes";
}

XsltResult BoundFailure(XsltBound bound, const XsltLimits& limits) {
    std::string error;
    switch (bound) {
        case XsltBound::Time:
            error = "the transformation took longer than " + std::to_string(limits.time.count()) +
                    " ms and was stopped";
            break;
        case XsltBound::Memory:
            error = "the transformation needed more than " + SizeText(limits.memoryBytes) +
                    " of memory and was stopped";
            break;
        case XsltBound::Operations:
            error = "the transformation took more than " + std::to_string(limits.operations) +
                    " operations and was stopped";
            break;
        default:
            error = "the transformation was stopped: its thread is stopping";
            break;
    }
    XsltResult result = Failure(XML_ERR_USER_STOP, std::move(error));
    result.bound = bound;
    return result;
}

}  // namespace

XsltResult XsltTransform(const XmlDocument& document, const std::string& stylesheetPath,
                         const std::string& readFolder, const XsltLimits& limits) {
    if (!document.IsLoaded()) return Failure(XML_ERR_DOCUMENT_EMPTY, "no document loaded");
    XsltStylesheet style;
    XsltResult loaded = style.Load(stylesheetPath, readFolder);
    if (loaded.code != 0) return loaded;
    return style.Apply(document, limits);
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

XsltResult XsltStylesheet::Apply(const XmlDocument& document, const XsltLimits& limits) const {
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
    if (context->xpathCtxt != nullptr) context->xpathCtxt->error = CollectStructured;
    if (limits.operations != 0) {
        context->opLimit = limits.operations;
        if (context->xpathCtxt != nullptr) context->xpathCtxt->opLimit = limits.operations;
    }

    StopReason reason;
    reason.context = context.get();
    std::unique_ptr<xmlDoc, DocFree> output;
    {
        // The watchdog ends before the budget closes and the context is looked at.
        // Under a host program's own allocator the memory goes uncounted; the other bounds hold.
        std::optional<libxml::CountingAllocator> allocator;
        std::optional<libxml::MemoryBudget> budget;
        if (limits.memoryBytes != 0) {
            allocator.emplace();
            budget.emplace(limits.memoryBytes, StopForMemory, &reason);
        }
        std::optional<Watchdog> watchdog;
        if (Watchdog::Needed(limits)) watchdog.emplace(limits, reason);
        output.reset(xsltApplyStylesheetUser(m_style.get(), document.Handle(), nullptr, nullptr,
                                             nullptr, context.get()));
    }
    XsltBound bound = reason.bound.load();
    if (bound == XsltBound::None && limits.operations != 0 &&
        (context->opCount >= limits.operations ||
         (context->xpathCtxt != nullptr && context->xpathCtxt->opCount >= limits.operations)))
        bound = XsltBound::Operations;
    if (bound != XsltBound::None) return BoundFailure(bound, limits);
    if (!output || context->state != XSLT_STATE_OK || state.refused)
        return Failure(LastLibxmlCode(),
                       state.messages.empty() ? "transformation failed" : state.messages);

    xmlChar* text = nullptr;
    int length = 0;
    if (xsltSaveResultToString(&text, &length, output.get(), m_style.get()) != 0)
        return Failure(LastLibxmlCode(), "result not serialised");
    std::unique_ptr<xmlChar, decltype(&FreeXmlText)> owned(text, FreeXmlText);
    if (limits.memoryBytes != 0 && static_cast<size_t>(length) > limits.memoryBytes)
        return BoundFailure(XsltBound::Memory, limits);
    XsltResult result;
    if (text != nullptr)
        result.text.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    return result;
}

}  // namespace tw::platform
