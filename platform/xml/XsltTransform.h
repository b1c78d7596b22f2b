// XSLT 1.0 transformation of a parsed document by a stylesheet file, on libxslt. The
// transformation may read files only below a given folder (the stylesheet's own imports and
// includes, document() calls); it never writes or creates files or folders and never reaches
// the network. Stylesheets and the documents they load are parsed like XmlDocument parses:
// no DTD, no external entities, no network. Safe from any thread; each call has its own state.
#pragma once

#include <string>

#include "platform/xml/XmlDocument.h"

namespace tw::platform {

struct XsltResult {
    int code = 0;       // 0 on success; else libxml2's or libxslt's error number (at least 1)
    std::string text;   // the serialised result, always UTF-8 on success
    std::string error;  // what failed, with the file and line where known
};

// Transforms document by the stylesheet file at stylesheetPath. readFolder bounds every file
// the transformation reads, the stylesheet included; an empty readFolder means the
// stylesheet's own folder. The result's declared encoding is UTF-8 whatever the stylesheet's
// xsl:output says.
XsltResult XsltTransform(const XmlDocument& document, const std::string& stylesheetPath,
                         const std::string& readFolder);

}  // namespace tw::platform
