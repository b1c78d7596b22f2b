// XSLT 1.0 transformation of a parsed document by a stylesheet file, on libxslt. The
// transformation may read files only below a given folder (the stylesheet's own imports and
// includes, document() calls); it never writes or creates files or folders and never reaches
// the network. Stylesheets and the documents they load are parsed like XmlDocument parses:
// no DTD, no external entities, no network. A transformation is bounded in time and memory
// and can be stopped from another thread (XsltLimits). Safe from any thread; each call has
// its own state.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/fs/AtomicFile.h"
#include "platform/xml/XmlDocument.h"

struct _xsltStylesheet;

namespace tw::platform {

// The bounds of one transformation, each set by the caller for its own work (a web view: some
// seconds and some tens of MB); as made here nothing is bounded. One over a bound is stopped
// where it is and fails with that bound named; 0 turns a bound off.
struct XsltLimits {
    // From the start of the transformation to its end, on clock (null: the system clock).
    std::chrono::milliseconds time{0};
    // What the transformation holds in memory at once beyond its input: the result tree, the
    // temporary trees and strings, the documents it loads. Also bounds the serialised text.
    size_t memoryBytes = 0;
    // Instructions run and, counted apart, XPath steps evaluated.
    unsigned long operations = 0;
    Clock* clock = nullptr;
    // Asked every kStopPollMs of the clock, on another thread, while the transformation runs:
    // true stops it (the caller's thread is stopping). Empty: never asked.
    std::function<bool()> stopRequested;
    static constexpr uint32_t kStopPollMs = 50;
};

enum class XsltBound { None, Time, Memory, Operations, Stopped };

struct XsltResult {
    int code = 0;       // 0 on success; else libxml2's or libxslt's error number (at least 1),
                        // XML_ERR_USER_STOP for a transformation stopped at a bound
    std::string text;   // the serialised result, always UTF-8 on success
    std::string error;  // what failed, with the file and line where known
    XsltBound bound = XsltBound::None;  // the bound that stopped the transformation
};

// Transforms document by the stylesheet file at stylesheetPath. readFolder bounds every file
// the transformation reads, the stylesheet included; an empty readFolder means the
// stylesheet's own folder. The result's declared encoding is UTF-8 whatever the stylesheet's
// xsl:output says.
XsltResult XsltTransform(const XmlDocument& document, const std::string& stylesheetPath,
                         const std::string& readFolder, const XsltLimits& limits = XsltLimits());

// A stylesheet compiled once and applied to many documents, as XsltTransform applies it. Load
// notes the version of every file it read (the stylesheet, its imports and includes), so that
// a caller keeping the object can tell when it must be loaded again. One thread uses an object
// at a time.
class XsltStylesheet {
public:
    XsltStylesheet();
    ~XsltStylesheet();
    XsltStylesheet(const XsltStylesheet&) = delete;
    XsltStylesheet& operator=(const XsltStylesheet&) = delete;

    // Compiles the stylesheet file; readFolder as for XsltTransform. On failure the object is
    // empty and the result holds the error.
    XsltResult Load(const std::string& stylesheetPath, const std::string& readFolder);
    bool IsLoaded() const { return m_style != nullptr; }
    // Loaded, and every file the load read still has the version it had then.
    bool IsCurrent() const;
    XsltResult Apply(const XmlDocument& document, const XsltLimits& limits = XsltLimits()) const;

private:
    struct StyleFree {
        void operator()(_xsltStylesheet* style) const;
    };
    std::unique_ptr<_xsltStylesheet, StyleFree> m_style;
    std::string m_readFolder;  // canonical, ending with "/"
    std::vector<std::pair<std::string, fs::FileVersion>> m_files;
};

}  // namespace tw::platform
