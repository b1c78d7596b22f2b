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

namespace tw::platform {

namespace {

// The transformation running on this thread: the folder it may read and the messages
// collected. libxslt's loader and its generic error handler are process-wide, so they find
// the call's state here.
struct CallState {
    std::string readFolder;  // canonical, ending with "/"; empty: no transformation runs
    std::string messages;
    bool refused = false;
};
thread_local CallState* t_call = nullptr;

constexpr int kUnsafeParseOptions =
    XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID;
constexpr int kSafeParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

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
    return g_defaultLoader(reinterpret_cast<const xmlChar*>(path.c_str()), dict,
                           (options & ~kUnsafeParseOptions) | kSafeParseOptions, context, type);
}

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        g_defaultLoader = xsltDocDefaultLoader;
        xsltSetLoaderFunc(SafeLoader);
        xsltSetGenericErrorFunc(nullptr, Collect);
    });
}

struct PrefsFree {
    void operator()(xsltSecurityPrefs* prefs) const { xsltFreeSecurityPrefs(prefs); }
};
struct StyleFree {
    void operator()(xsltStylesheet* style) const { xsltFreeStylesheet(style); }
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

}  // namespace

XsltResult XsltTransform(const XmlDocument& document, const std::string& stylesheetPath,
                         const std::string& readFolder) {
    InitOnce();
    if (!document.IsLoaded()) return Failure(XML_ERR_DOCUMENT_EMPTY, "no document loaded");

    CallState state;
    std::error_code ec;
    std::filesystem::path folder = readFolder.empty()
                                       ? std::filesystem::path(stylesheetPath).parent_path()
                                       : std::filesystem::path(readFolder);
    state.readFolder = std::filesystem::weakly_canonical(folder, ec).string();
    if (ec || state.readFolder.empty()) return Failure(XML_IO_ENOENT, "no stylesheet folder");
    if (state.readFolder.back() != '/') state.readFolder += '/';
    t_call = &state;
    struct Reset {
        ~Reset() { t_call = nullptr; }
    } reset;
    xmlResetLastError();

    if (!MayRead(stylesheetPath.c_str()))
        return Failure(XML_IO_EACCES, "stylesheet outside its folder: " + stylesheetPath);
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

    std::unique_ptr<xsltSecurityPrefs, PrefsFree> prefs(xsltNewSecurityPrefs());
    if (!prefs) return Failure(XML_ERR_NO_MEMORY, "out of memory");
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_READ_FILE, CheckRead);
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_WRITE_FILE, Forbid);
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_CREATE_DIRECTORY, Forbid);
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_READ_NETWORK, Forbid);
    xsltSetSecurityPrefs(prefs.get(), XSLT_SECPREF_WRITE_NETWORK, Forbid);

    std::unique_ptr<xsltTransformContext, ContextFree> context(
        xsltNewTransformContext(style.get(), document.Handle()));
    if (!context) return Failure(XML_ERR_NO_MEMORY, "out of memory");
    if (xsltSetCtxtSecurityPrefs(prefs.get(), context.get()) != 0)
        return Failure(XML_ERR_INTERNAL_ERROR, "security settings not applied");
    xsltSetTransformErrorFunc(context.get(), nullptr, Collect);

    std::unique_ptr<xmlDoc, DocFree> output(xsltApplyStylesheetUser(
        style.get(), document.Handle(), nullptr, nullptr, nullptr, context.get()));
    if (!output || context->state != XSLT_STATE_OK || state.refused)
        return Failure(LastLibxmlCode(),
                       state.messages.empty() ? "transformation failed" : state.messages);

    // The text is serialised as UTF-8 whatever the stylesheet declares.
    if (style->encoding != nullptr) xmlFree(style->encoding);
    style->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    xmlChar* text = nullptr;
    int length = 0;
    if (xsltSaveResultToString(&text, &length, output.get(), style.get()) != 0)
        return Failure(LastLibxmlCode(), "result not serialised");
    XsltResult result;
    if (text != nullptr) {
        result.text.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
        xmlFree(text);
    }
    return result;
}

}  // namespace tw::platform
