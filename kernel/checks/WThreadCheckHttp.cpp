/*
 * Checks a web site by requesting one page and judging its status, the time taken and, if asked, a
 * text in the page. The base class reads the library setting at the start of the thread, restarts
 * the check timer before each check and readies the shared HTTP object. CheckWebSite then adds
 * proxy, accounts and time limit, repeats a failed request within fixed bounds, and turns the last
 * outcome into one result. PrepareHttpObject has to run before the other settings, since it clears
 * the object.
 */
#include "kernel/checks/WThreadCheckHttp.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "config/TwNames.h"
#include "config/TwSettings.h"
#include "config/TwSettingsText.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcHttpText.h"
#include "kernel/checks/CheckOptions.h"

namespace {

constexpr int32_t kHttpOk = 200;
constexpr const char* kCheckTextNoHttpObject = "Cannot bind to one or more Brennix objects";
// The object's code of a request cut by its time limit.
constexpr int32_t kHttpTimedOut = 22409;
// The object's code of a page cut at its page limit; with a status, the server answered.
constexpr int32_t kHttpPageCut = 22455;

// A stored password in plain text.
CKvcString PlainPassword(const CKvcString& stored) {
    CKvcString plain(stored);
    plain.Trim();
    plain.Unscramble();
    return plain;
}

// Text shorter than the prefix does not match, because the comparison stops at its terminating
// null.
bool StartsCaseless(const std::string& text, const char* prefix) {
    return ::strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The page's URL: the scheme of the options unless the address carries its own (a pasted
// "http://host"), the address, one '/' and the path.
CKvcString SiteUrl(const CKvcString& address, const CKvcString& path, bool https) {
    CKvcString host(address);
    host.Trim();
    const bool ownScheme =
        StartsCaseless(host.str(), "http://") || StartsCaseless(host.str(), "https://");
    CKvcString url(ownScheme ? "" : (https ? "https://" : "http://"));
    url.Append(host);
    const bool slashAtEnd = !host.IsEmpty() && host.str().back() == '/';
    const char* rest = path.c_str();
    // Exactly one slash joins the two parts: "host/" and "/a.htm" drop one, "host" and "a.htm"
    // gain one, and "host" with an empty path becomes "host/".
    if (slashAtEnd && rest[0] == '/') ++rest;
    if (!slashAtEnd && rest[0] != '/') url.Append("/");
    url.Append(rest);
    return url;
}

// The URL as a result may show it: a password of its user part replaced by "****".
std::string UrlForResult(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t begin = scheme + 3;
    // The host part ends at the first '/', '?' or '#', or at the end of the URL, so an '@' in the
    // path or query is not taken for the end of a user part.
    const size_t end = std::min(url.find_first_of("/?#", begin), url.size());
    const size_t at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < begin) return url;
    const size_t colon = url.find(':', begin);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "****" + url.substr(at);
}

// Upper-cases ASCII letters; the page may hold any bytes.
std::string Upper(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes outside a to z pass unchanged, so accented letters match only in the same case and
        // encoding.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

// ---- Base ------------------------------------------------------------------------------------

CWThreadCheckHttp::CWThreadCheckHttp(int32_t kind, int32_t index, const char* name)
    : CWThreadCheck(kind, index, name) {}

CWThreadCheckHttp::~CWThreadCheckHttp() = default;

int CWThreadCheckHttp::OnStart() {
    if (IsRunning()) return IsRunning();
    const int rc = CWThreadCheck::OnStart();
    CTwAdvancedSettings settings;
    // If the settings cannot be read, the library name keeps its previous value and the start
    // still returns the base class's code.
    if (GetCfg() != nullptr && GetCfg()->GetAdvancedSettings(settings) == 0) {
        m_httpLibrary = settings.HttpLib;
    }
    return rc;
}

bool CWThreadCheckHttp::PrepareCheck(CTwNode& node) {
    static_cast<void>(node);
    Assert(m_pHttp != nullptr, kCheckHttpSourceName, __LINE__);
    StartCheckTimer();
    // The check goes on even without an HTTP object; CheckWebSite tests for that itself and writes
    // an uncertain result.
    return true;
}

void CWThreadCheckHttp::PrepareHttpObject() {
    if (!m_pHttp) return;
    m_pHttp->Clear();
    CKvcString logFile;
    GetTraceFile(logFile);
    m_pHttp->SetLogFile(logFile.c_str());
    // Set anew for each check, so a switch made by UseWinHttp5Library lasts no longer than the
    // check that needed it.
    m_pHttp->SetHttpLibrary(m_httpLibrary.c_str());
    m_pHttp->SetFlag(true);
}

void CWThreadCheckHttp::UseWinHttp5Library() {
    if (!m_pHttp || GetCfg() == nullptr) return;
    CKvcString path;
    GetCfg()->GetRootFolder(path);
    // Nothing is put between the two parts, so the root folder has to end with its separator.
    path.Append("Sys/Os/WinHTTP5.DLL");
    m_pHttp->SetHttpLibrary(path.c_str());
}

// ---- Web site check --------------------------------------------------------------------------

std::unique_ptr<CWThread> CreateCWThreadCheckHttpSite(int index, const char* name) {
    return std::make_unique<CWThreadCheckHttpSite>(index, name);
}

CWThreadCheckHttpSite::CWThreadCheckHttpSite(int32_t index, const char* name)
    : CWThreadCheckHttp(static_cast<int32_t>(CheckThreadKind::Http), index, name) {}

CWThreadCheckHttpSite::~CWThreadCheckHttpSite() = default;

void CWThreadCheckHttpSite::DoCheck(CTwNode& node) {
    using Row = CheckTableRow<CWThreadCheckHttpSite>;
    static constexpr Row kRows[] = {
        {kCheckTypesOfKind, &CWThreadCheckHttpSite::CheckWebSite,
         &Row::Uses<&CWThreadCheckHttpSite::m_pHttp>},
    };
    static constexpr CheckTable<CWThreadCheckHttpSite> kTable = {
        kCheckHttpSiteSourceName, kCheckStateUncertain, {ToolkitGroup::Network}, kRows};
    RunCheckTable(node, kTable);
}

void CWThreadCheckHttpSite::CheckWebSite(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const CKvcString& options = function.Text6;
    if (!m_pHttp) {
        WriteResult(node, kCheckStateUncertain, "", kCheckTextNoHttpObject);
        return;
    }
    BrennixHttp& http = *m_pHttp;

    // ---- Set-up
    PrepareHttpObject();
    if (CheckOptionIs(options, 2)) {
        http.SetProxyServer(function.Text10.c_str());
        // Text2 and Text4 are the proxy's account and password, Text1 and Text3 below those of the
        // site; mixing them up would send one server the other's password.
        if (function.Number4 != 0) {
            http.SetProxyAccount(function.Text2.c_str());
            http.SetProxyPassword(PlainPassword(function.Text4).c_str());
        }
    }
    if (function.Number3 != 0) {
        http.SetWebAccount(function.Text1.c_str());
        http.SetWebPassword(PlainPassword(function.Text3).c_str());
    }
    // A silent server must not hold the thread: every request has a limit, the check's own
    // when it enforces one.
    const int32_t maxSeconds = TwKeyValueToInt(function.Text11.c_str());
    // A limit of 0 counts as none: with the option set, "10" gives requests of 10 seconds, while
    // "0" falls back to the default of 30.
    const bool enforced = CheckOptionIs(options, 6) && maxSeconds > 0;
    http.SetTimeout(enforced ? maxSeconds : kCheckHttpDefaultTimeoutSeconds);

    const CKvcString url = SiteUrl(function.Text5, function.Text8, CheckOptionIs(options, 4));

    // ---- Attempts
    const uint32_t start = GetCheckClock().Tick();
    CKvcString page;
    int32_t code = 0;
    bool cutByLimit = false;
    for (int attempt = 1;; ++attempt) {
        http.GetUrl(url.c_str(), page);
        code = http.GetLastError();
        // Any answer of the server ends the attempts, whatever its status: a 404 is not tried
        // again, only a request that failed.
        if (code == 0 || (code == kHttpPageCut && http.GetLastResponseCode() != 0)) break;
        // Once the check's own limit has cut a request the verdict is settled, and another attempt
        // could not bring the site back under it.
        if (enforced && code == kHttpTimedOut) {
            cutByLimit = true;
            break;
        }
        // The next attempt uses the other library; the switch itself counts as one of the
        // attempts.
        if (code == kCheckHttpLibraryFailed) UseWinHttp5Library();
        if (attempt >= kCheckHttpAttempts) break;
        // The budget is looked at between attempts and does not cut a running request. The
        // unsigned difference survives a wrap of the clock: from 4294967000 to 200 is 496 ms.
        if (static_cast<uint32_t>(GetCheckClock().Tick() - start) > kCheckHttpAttemptBudgetMs) {
            break;
        }
        // A pause that returns nonzero ends the attempts, and the last failure stands as the
        // outcome.
        if (WaitMs(kCheckHttpAttemptPauseMs) != 0) break;
    }
    const int32_t status = http.GetLastResponseCode();

    // ---- Result
    // A failure of the request names the URL it was about.
    const std::string shownUrl = UrlForResult(url.str());
    const auto fail = [&](int32_t state, const char* data, const char* text) {
        WriteResultF(node, state, data, "%s, URL [%s]", text, shownUrl.c_str());
    };
    CKvcString elapsed;
    elapsed.Format("%u", GetElapsedMs());
    // Must come before the general failure branch, which would otherwise report the same code with
    // the object's own description.
    if (cutByLimit) {
        fail(kCheckStateError, elapsed.c_str(), kCheckHttpTextNotAvailableTimeout);
        return;
    }
    // A page too large to read whole was still answered: its status and its first part count.
    const bool pageCut = code == kHttpPageCut && status != 0;
    CKvcString description;
    // Also fetched for a cut page, whose description is needed below if the text is not found.
    if (code != 0) http.GetErrorDescription(code, description);
    if (code != 0 && !pageCut) {
        // A library that failed says nothing about the site, so the state is uncertain; other
        // failures of the request are errors.
        fail(code == kCheckHttpLibraryFailed ? kCheckStateUncertain : kCheckStateError, "",
             description.c_str());
        return;
    }
    if (status != kHttpOk) {
        CKvcString reason;
        KvcGetHttpStatusText(status, reason);
        CKvcString text;
        text.Format("HTTP %d: %s", status, reason.c_str());
        fail(kCheckStateError, "", text.c_str());
        return;
    }
    // The limit given to the object holds for one request, this one for the whole check. With 10
    // seconds, a first attempt failing after 6 and a second answering after 5 both keep the
    // request limit, yet the total of 11.3 seconds with the pause is over time.
    const bool overTime = CheckOptionIs(options, 6) && maxSeconds > 0 &&
                          GetElapsedMs() >= static_cast<uint32_t>(maxSeconds) * 1000u;
    if (!CheckOptionIs(options, 0)) {
        if (overTime) {
            fail(kCheckStateError, elapsed.c_str(), kCheckHttpTextNotAvailableTimeout);
        } else {
            WriteResult(node, kCheckStateSuccess, elapsed.c_str(), kCheckHttpTextAvailable);
        }
        return;
    }
    // Lateness decides before the search, so a page that came too late is an error even if its
    // text would fit.
    if (overTime) {
        fail(kCheckStateError, elapsed.c_str(), kCheckHttpTextAvailableTimeout);
        return;
    }
    const bool found = Upper(page.str()).find(Upper(function.Text9.str())) != std::string::npos;
    // Applies to both kinds of search: a text that must be absent is not proven absent by the
    // first part of a page. A text found in that part is judged as usual.
    if (!found && pageCut) {
        // The text may stand in the part never read.
        fail(kCheckStateError, elapsed.c_str(), description.c_str());
        return;
    }
    // Position 5 reverses the verdict: found succeeds when the text is wanted and fails when it
    // must be absent, and not found does the opposite.
    const bool wantAbsent = CheckOptionIs(options, 5);
    WriteResult(node, found != wantAbsent ? kCheckStateSuccess : kCheckStateError, elapsed.c_str(),
                found ? kCheckHttpTextFound : kCheckHttpTextNotFound);
}
