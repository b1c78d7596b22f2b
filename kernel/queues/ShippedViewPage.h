// The pages of the shipped view stylesheets ("default.xsl", "problems.xsl" and "folders.xsl",
// each importing "common.xsl"), written directly: the same HTML, byte for byte, that the
// stylesheet makes of the view's XML file, without parsing the file back and transforming
// it. CShippedSheetFinder tells which shipped stylesheet a file is, by its content and that of
// the "common.xsl" beside it; a stylesheet edited or added by an administrator is none, and
// its pages stay the transformer's. One thread uses a finder at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/AtomicFile.h"

// The shipped stylesheets as built in (made by CMake from kernel/queues/web/stylesheets).
extern const std::string_view kTwShippedCommonXsl;
extern const std::string_view kTwShippedDefaultXsl;
extern const std::string_view kTwShippedProblemsXsl;
extern const std::string_view kTwShippedFoldersXsl;

enum class TwShippedSheet { None, Common, Default, Problems, Folders };

// A text of the view as a reader of its XML file gets it back: the value as written
// (escaped, references already in it kept, controls replaced, made UTF-8), with the references
// resolved, line ends read as LF, and empty when nothing but blanks remain (the parser
// drops whitespace-only text).
std::string TwViewTextAsRead(std::string_view value);

// One check of a view, its texts as read (TwViewTextAsRead).
struct TwShippedViewRow {
    std::string Comments;
    std::string DisplayName;
    std::string Host;
    std::string Explanation;
    std::string Folder;
    std::string SortOrderText;  // "result-sortorder" as written
    int32_t SortOrder = 0;
    std::string Result;
    std::string Type;
    std::string Data;
    bool Processing = false;
    std::string Update;
};

// The view's own texts, as read.
struct TwShippedViewHead {
    std::string Name;
    std::string Description;
    std::string RefreshTime;
};

// The page of sheet (Default, Problems or Folders) for the view: rows are the view's checks
// in tree order (none for a tree without checks). Appended to out.
void TwAppendShippedPage(TwShippedSheet sheet, const TwShippedViewHead& head,
                         const std::vector<TwShippedViewRow>& rows, std::string& out);

class CShippedSheetFinder {
public:
    // The shipped stylesheet the file at sheetPath is, None for any other file or one that
    // cannot be read; Default, Problems and Folders only with the shipped "common.xsl"
    // beside them. readFolder bounds both files as it bounds the transformer: a file
    // outside it (a link out of it included) is None. A file is read again only when its
    // version (inode, size, times) changed.
    TwShippedSheet Find(const std::string& sheetPath, const std::string& readFolder);

private:
    struct Known {
        tw::platform::fs::FileVersion Version;
        TwShippedSheet Sheet = TwShippedSheet::None;
    };
    TwShippedSheet FileSheet(const std::string& path, const std::string& readFolder);

    std::map<std::string, Known> m_known;
};
