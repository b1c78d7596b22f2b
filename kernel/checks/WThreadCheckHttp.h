// CWThreadCheckHttp: the base of the check threads that work over the thread's BrennixHttp
// object; it keeps the HTTP library setting read at the start and gives its families the step
// before their dispatch (each family's table loads the network toolkit). CWThreadCheckHttpSite
// (kind 9) runs the web site check (type 33): one GET of the site's page, with up to three
// attempts, an optional time limit and an optional text search in the page. Everything but
// construction runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/checks/WThreadCheck.h"
#include "toolkits/Toolkit.h"

// Source names of the assertion and error records.
inline constexpr const char* kCheckHttpSourceName = "ThreadCheckHttp";
inline constexpr const char* kCheckHttpSiteSourceName = "ThreadCheckHttpSite";

// The attempts of a web site check and their budget.
inline constexpr int kCheckHttpAttempts = 3;
inline constexpr uint32_t kCheckHttpAttemptBudgetMs = 15000;
inline constexpr uint32_t kCheckHttpAttemptPauseMs = 300;
// The limit of each request when the check enforces none of its own.
inline constexpr int32_t kCheckHttpDefaultTimeoutSeconds = 30;
// The HTTP library failure that calls for the other library.
inline constexpr int32_t kCheckHttpLibraryFailed = 22390;

// The web site check's texts.
inline constexpr const char* kCheckHttpTextNotAvailableTimeout =
    "Web site not available (time out period exceeded)";
inline constexpr const char* kCheckHttpTextAvailable = "Website available";
inline constexpr const char* kCheckHttpTextAvailableTimeout =
    "Web site available, but time out period exceeded";
inline constexpr const char* kCheckHttpTextFound = "Web site available, text pattern found in page";
inline constexpr const char* kCheckHttpTextNotFound =
    "Web site available, text pattern not found in page";

class CWThreadCheckHttp : public CWThreadCheck {
public:
    CWThreadCheckHttp(int32_t kind, int32_t index, const char* name);
    ~CWThreadCheckHttp() override;

protected:
    // The base start when the thread is not running yet, then the HTTP library setting.
    int OnStart() override;
    int OnStop() override { return OnStopOnce(); }
    // An assertion records a missing HTTP object under kCheckHttpSourceName, then the check
    // timer starts again: the toolkit's load is no part of a response time.
    bool PrepareCheck(CTwNode& node) override;
    // The HTTP object made ready for a check: cleared, the thread's trace file as its log, the
    // configured library, redirects followed. Nothing when there is no object.
    void PrepareHttpObject();
    // Points the HTTP object at the other HTTP library of the root folder.
    void UseWinHttp5Library();

    const CKvcString& GetHttpLibrary() const { return m_httpLibrary; }

private:
    CKvcString m_httpLibrary;
};

class CWThreadCheckHttpSite : public CWThreadCheckHttp {
public:
    CWThreadCheckHttpSite(int32_t index, const char* name);
    ~CWThreadCheckHttpSite() override;

protected:
    void DoCheck(CTwNode& node) override;
    void CheckWebSite(CTwNode& node);
};

// The kernel's factory of kind 9.
std::unique_ptr<CWThread> CreateCWThreadCheckHttpSite(int index, const char* name);
