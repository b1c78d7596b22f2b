// CWThreadMQWebInterface: the web interface queue thread. From a copy of the monitoring tree it
// writes the index pages "main.htm" and "default.htm" and one XML file per web view into
// "<root>web", from the templates of "<root>Sys/Tpl/Web"; on request it puts the disabled or
// closed pages in place. The Post* calls run on the dispatcher's thread: the busy mark (the
// thread's owner) keeps at most one run queued or running, and every run gives it back. The
// posted list belongs to the web thread; everything else runs on the web thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/TwNode.h"
#include "config/TwSettings.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcList.h"
#include "foundation/KvcString.h"
#include "foundation/KvcWebFile.h"
#include "kernel/dispatch/WThreadDispatcher.h"
#include "kernel/queues/ShippedViewPage.h"
#include "kernel/queues/WThreadMQBase.h"
#include "platform/xml/XsltTransform.h"

// Folders and files under the engine root.
inline constexpr const char* kWebFolder = "web";
inline constexpr const char* kWebTemplateFolder = "Sys/Tpl/Web";
inline constexpr const char* kWebStylesheetFolder = "stylesheets";
inline constexpr const char* kWebMainPage = "main.htm";
inline constexpr const char* kWebDefaultPage = "default.htm";
inline constexpr const char* kWebMainTop = "main_top.htm";
inline constexpr const char* kWebMainBottom = "main_bottom.htm";
inline constexpr const char* kWebDefaultTop = "default_top.htm";
inline constexpr const char* kWebDefaultBottom = "default_bottom.htm";
inline constexpr const char* kWebDefaultDisabled = "default_disabled.htm";
inline constexpr const char* kWebMainDisabled = "main_disabled.htm";
inline constexpr const char* kWebDefaultClosed = "default_closed.htm";
inline constexpr const char* kWebMainClosed = "main_closed.htm";

// The bounds of one view's transformation by a stylesheet that is not a shipped one; a view
// over them gets the page that says it could not be made.
inline constexpr std::chrono::milliseconds kWebViewTransformTime{5000};
inline constexpr size_t kWebViewTransformMemory = size_t{64} << 20;

// One check of the posted tree: the fields of its node that the pages show, and nothing that
// leads back into the dispatcher's tree, and its folder text, "\" under the root, "\A" in the
// first-level folder A, "\A\B" one level deeper.
class CXNode : public CKvcBase {
public:
    CXNode(const CTwNode& node, const char* folder);

    int32_t ID = 0;
    int32_t Type = 0;
    CKvcString Name;
    CKvcString Host;    // the node's Text5
    CKvcString Script;  // the node's Text8, the script file of a VBScript check
    CTwNodeResult Result;
    CTwNodeSrvcResultHistory History;
    CKvcString Folder;
};

// The checks of one run, in tree order; owns its CXNode items.
class CXmlGarbageList : public CKvcList {
public:
    CXmlGarbageList() : CKvcList(1, "CXmlGarbageList") {}
};

class CWThreadMQWebInterface : public CWThreadMQBase,
                               public CWThreadDispatcher::WebInterfaceTarget {
public:
    CWThreadMQWebInterface();
    ~CWThreadMQWebInterface() override;

    // On the dispatcher's thread. -1 while busy, with nothing posted. Else every check of the
    // tree (null: none) as a list posted as THREAD_MSG4: 0 posted, -1 not posted (the busy
    // mark is given back and the list freed).
    int PostWriteFiles(const CTwNode* root) override;
    // 0 while busy, with nothing posted; else THREAD_MSG5 posted (0), or -1 with the busy mark
    // given back.
    int PostDisabledPages() override;
    // THREAD_MSG6 posted (1), also while busy: the closed pages follow a refresh still queued
    // or running. -1 when not posted (a mark set here is given back).
    int PostClosingPages() override;

    // 1 while a run is queued or running.
    int IsBusy() const { return GetOwner() != nullptr ? 1 : 0; }

    // The view pages the last run wrote: those of shipped stylesheets, written directly, those
    // the transformer made, and those that say the view could not be made. For the web thread,
    // or once its runs have ended.
    struct PageCounts {
        int Shipped = 0;
        int Transformed = 0;
        int Failed = 0;
    };
    PageCounts LastRunPages() const { return m_pages; }

    // The bounds of the views' transformations (defaults kWebViewTransformTime and
    // kWebViewTransformMemory; 0 turns a bound off). The clock is the thread's, and a stop of
    // the thread ends a transformation at once. Before Start, or on the web thread.
    void SetTransformBounds(std::chrono::milliseconds time, size_t memoryBytes);

    // The checks of the tree below root as the web thread receives them: depth first, each
    // node before its children, folders left out. An exception stops the walk where it was;
    // it is logged and the list keeps what it holds.
    static void CollectChecks(const CTwNode* root, CXmlGarbageList& list);
    // The path below the web folder of a view's XML file name ("\" and "/" both separate):
    // 0, or -1 for a name that is empty, absolute (a leading separator or drive), holds a ".."
    // component or ends in a separator.
    static int GetViewRelativePath(const char* xmlFile, CKvcString& out);
    // The index pages' link of a view: its XML file name after the last separator (all of it
    // without one), percent-encoded but for letters, digits and "-._~".
    static CKvcString& GetViewLink(const char* xmlFile, CKvcString& out);
    // The name of a view's HTML page: its XML file name without a trailing ".xml" (any case),
    // with ".htm" after it.
    static CKvcString& GetViewHtmlName(const char* xmlFile, CKvcString& out);

protected:
    // The base start (the thread's configuration), then any busy mark of an earlier run of
    // this object dropped: nothing of it is queued any more.
    int OnStart() override;
    int OnStop() override;
    void OnDropped(uint32_t command, KvcThreadParam object) override;
    int OnMsg4(KvcThreadParam object) override;
    int OnMsg5(KvcThreadParam object) override;
    int OnMsg6(KvcThreadParam object) override;

    // The run of a posted list; nothing is written for a null list. The list is freed and the
    // busy mark cleared however the run ends. 0.
    virtual int OnWriteFiles(std::unique_ptr<CXmlGarbageList> list);
    // The disabled or closed pages copied over the index pages; the busy mark is cleared. 0.
    virtual int OnDisabledPages();
    virtual int OnClosingPages();

private:
    struct ListedView;
    // What every view of a run shares: the checks' XML, made UTF-8, and their rows. Kept
    // between runs with the texts below, so that their memory serves the next run.
    struct ViewChecks {
        bool Built = false;
        CKvcXmlText Xml;
        std::vector<TwShippedViewRow> Rows;
    };

    void WriteFiles(CXmlGarbageList& list);
    void WriteIndexPages();
    void BuildViewChecks(CXmlGarbageList& list, ViewChecks& checks) const;
    // 0 written, -1 skipped (refused name, file not created or not completely written).
    int WriteViewFile(int index, const CTwWebView& view, CXmlGarbageList& list, ViewChecks& checks);
    // The view's HTML page beside its XML file, published by rename: written here for a
    // shipped stylesheet, else made by the view's stylesheet from the XML text. When the
    // stylesheet fails (or is stopped at a bound) the page says that the view could not be
    // made, and why: no earlier result stays on show. 0, or -1 (traced) when the stylesheet
    // fails.
    // A view's XML text in its three parts.
    struct ViewText {
        std::string_view Top;
        std::string_view Body;
        std::string_view Bottom;
    };
    int WriteViewHtml(const ViewText& xml, const CKvcString& xmlPath, const CKvcString& stylesheet,
                      const CKvcString& htmlPath, const TwShippedViewHead& head,
                      const ViewChecks& checks);
    // The checks' times as text, each formatted once per run.
    using TimeTexts = std::unordered_map<int32_t, std::string>;
    void WriteCheck(CKvcXmlText& text, const CXNode& item, TwShippedViewRow& row,
                    TimeTexts& times) const;
    void WriteEmptyCheck(CKvcXmlText& text) const;
    // The templates over the index pages; with a stop time, the closed pages, which say when
    // the engine stopped.
    void CopyStatusPages(const char* defaultTemplate, const char* mainTemplate,
                         const std::string* stopTime = nullptr);
    // The date and time patterns, read again when the global-settings stamp moved.
    void RefreshDateTimeSettings();
    // The web views, read again when the global-settings stamp moved (every save of them
    // moves it), after a failed read, and at least once a minute.
    void RefreshViewSettings();
    // "<root>web", created when missing; "" without a configuration.
    CKvcString GetWebFolder() const;
    CKvcString GetTemplatePath(const char* name) const;
    // Every view page written since the engine started is marked at the stop: its HTML page
    // replaced by one that says when the engine stopped and shows no state, its XML file kept
    // with an "xslstopped" element after "xslrefreshtime". A page is marked once; a refresh
    // after the stop records it again.
    void WriteStoppedViewPages(const std::string& stopTime);

    struct MadeView {
        CKvcString XmlPath;
        std::string Name;         // as read
        std::string RefreshTime;  // of the last refresh that wrote it
    };
    std::map<std::string, MadeView> m_madeViews;  // by HTML page path

    CTwWebViewSettings m_viewSettings;  // the copy of the last good read
    bool m_viewsRead = false;
    int32_t m_viewsStamp = 0;
    time_t m_viewsReadAt = 0;
    CShippedSheetFinder m_shippedSheets;
    // The compiled stylesheets of the views whose sheet is not a shipped one, by path; a
    // refresh drops those no view used.
    std::map<std::string, std::unique_ptr<tw::platform::XsltStylesheet>> m_sheets;
    std::set<std::string> m_sheetsUsed;
    PageCounts m_pages;
    std::chrono::milliseconds m_transformTime = kWebViewTransformTime;
    size_t m_transformMemory = kWebViewTransformMemory;
    ViewChecks m_checks;
    std::string m_page;
    CTwDateTimeSettings m_dateTime;
    bool m_dateTimeRead = false;
    int32_t m_dateTimeStamp = 0;
};

// The factory of the kernel's queue slot 0.
std::unique_ptr<CWThread> CreateCWThreadMQWebInterface(int bRestart);
