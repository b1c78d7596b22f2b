/*
 * Writes the HTML page of a view by appending fixed markup and escaped texts to a string, and
 * recognises the shipped stylesheets by comparing file contents with the built-in ones. The page
 * writer counts the rows by state for the summary, then hands pointers to them to a sorter that
 * suits the sheet, so the caller's rows are neither copied nor reordered. The finder is separate
 * from the writer and keeps its answers per path, each valid for one file version.
 */
#include "kernel/queues/ShippedViewPage.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/KvcWebFile.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Element text as the HTML output writes it: '&', '<' and '>' as references, the rest as is.
void AppendHtml(std::string& out, std::string_view text) {
    // Start of the run not yet copied. For "a<b" the '<' at index 1 flushes "a", appends "&lt;"
    // and moves this to 2; the append after the loop then copies "b".
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* replacement = nullptr;
        switch (text[i]) {
            case '&':
                replacement = "&amp;";
                break;
            case '<':
                replacement = "&lt;";
                break;
            case '>':
                replacement = "&gt;";
                break;
            default:
                // Goes on with the for loop, not just out of the switch, so an ordinary character
                // skips the flush below and stays in the pending run.
                continue;
        }
        out.append(text.data() + plain, i - plain);
        out += replacement;
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

void AppendCount(std::string& out, const char* open, size_t count, const char* close) {
    out += open;
    out += std::to_string(count);
    out += close;
}

void AppendCell(std::string& out, std::string_view text) {
    out += "<td>";
    AppendHtml(out, text);
    out += "</td>\n";
}

// One check's row as "common.xsl" writes it.
void AppendRow(std::string& out, const TwShippedViewRow& row) {
    // The class attribute is left open here: sort order "1004" gives "state s1004". A running
    // check closes it after " processing" and opens a title instead, and the quote written after
    // the condition ends whichever attribute is open.
    out += "<tr>\n<td><span class=\"state s";
    AppendHtml(out, row.SortOrderText);
    if (row.Processing) {
        out += " processing\" title=\"Running now; the previous result is shown";
    }
    out += "\">";
    AppendHtml(out, row.Result);
    out += "</span></td>\n";
    AppendCell(out, row.DisplayName);
    AppendCell(out, row.Type);
    AppendCell(out, row.Host);
    AppendCell(out, row.Folder);
    AppendCell(out, row.Data);
    out += "<td class=\"explanation\">";
    if (row.Comments.empty()) {
        AppendHtml(out, row.Explanation);
    } else {
        // An element first among several children starts on a line of its own.
        if (row.Explanation.empty()) out += '\n';
        AppendHtml(out, row.Explanation);
        out += "<br><small>";
        AppendHtml(out, row.Comments);
        out += "</small>\n";
    }
    out += "</td>\n";
    AppendCell(out, row.Update);
    out += "</tr>\n";
}

// The text goes out unescaped, so it must be a literal free of markup characters. The colspan
// matches the eight header cells of the table and has to change with them.
void AppendEmptyRow(std::string& out, const char* text) {
    out += "<tr><td class=\"empty\" colspan=\"8\">";
    out += text;
    out += "</td></tr>\n";
}

// The order of "sorted-rows": the state's sort order as a number, then folder and name as
// bytes; equal keys keep the tree order.
void AppendSortedRows(std::string& out, std::vector<const TwShippedViewRow*> rows,
                      const char* empty) {
    if (rows.empty()) {
        AppendEmptyRow(out, empty);
        return;
    }
    // Numbers decide first, so 1003 comes before 1004 whatever the folders. Folder and name
    // compare bytewise, which puts "Zeta" before "alpha".
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TwShippedViewRow* a, const TwShippedViewRow* b) {
                         if (a->SortOrder != b->SortOrder) return a->SortOrder < b->SortOrder;
                         if (a->Folder != b->Folder) return a->Folder < b->Folder;
                         return a->DisplayName < b->DisplayName;
                     });
    for (const TwShippedViewRow* row : rows) AppendRow(out, *row);
}

// "folders.xsl": the folders by name, each under its heading with its checks by name.
void AppendFolderRows(std::string& out, const std::vector<TwShippedViewRow>& all) {
    if (all.empty()) {
        AppendEmptyRow(out, "No checks are configured.");
        return;
    }
    std::vector<const TwShippedViewRow*> rows;
    rows.reserve(all.size());
    for (const TwShippedViewRow& row : all) rows.push_back(&row);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TwShippedViewRow* a, const TwShippedViewRow* b) {
                         if (a->Folder != b->Folder) return a->Folder < b->Folder;
                         return a->DisplayName < b->DisplayName;
                     });
    // Points at the folder text of the row that opened the current group. Null before the first
    // row, so that even an empty folder name gets its heading.
    const std::string* folder = nullptr;
    for (const TwShippedViewRow* row : rows) {
        if (folder == nullptr || *folder != row->Folder) {
            folder = &row->Folder;
            out += "<tr class=\"folder\"><th colspan=\"8\">";
            AppendHtml(out, *folder);
            out += "</th></tr>\n";
        }
        AppendRow(out, *row);
    }
}

// Both paths are resolved through links before they are compared, and any resolution error counts
// as outside. The file must exist, while the folder need not exist in full.
bool Within(const std::string& path, const std::string& folder) {
    std::error_code ec;
    const std::string canonicalFolder = std::filesystem::weakly_canonical(folder, ec).string();
    if (ec || canonicalFolder.empty()) return false;
    const std::string file = std::filesystem::canonical(path, ec).string();
    if (ec) return false;
    // The closing slash makes the match end at a path component: "/srv/web" becomes "/srv/web/",
    // which "/srv/web2/a.xsl" does not start with.
    const std::string prefix =
        canonicalFolder.back() == '/' ? canonicalFolder : canonicalFolder + "/";
    return file.compare(0, prefix.size(), prefix) == 0;
}

// The whole content has to match, so a single changed byte, even in a comment or a line end, gives
// None.
TwShippedSheet SheetOfText(std::string_view text) {
    if (text == kTwShippedCommonXsl) return TwShippedSheet::Common;
    if (text == kTwShippedDefaultXsl) return TwShippedSheet::Default;
    if (text == kTwShippedProblemsXsl) return TwShippedSheet::Problems;
    if (text == kTwShippedFoldersXsl) return TwShippedSheet::Folders;
    return TwShippedSheet::None;
}

}  // namespace

// The first loop is a shortcut and must accept only values that the long way would return
// unchanged. An empty or all-space value fails it and ends up empty through the blank test at the
// end.
std::string TwViewTextAsRead(std::string_view value) {
    // Most texts come back as they are: ASCII without markup, controls or line ends, and not
    // blank.
    bool plain = !value.empty();
    bool blank = true;
    for (const char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') {
            plain = false;
            break;
        }
        if (c != ' ') blank = false;
    }
    if (plain && !blank) return std::string(value);

    std::string escaped;
    CKvcXmlText::AppendEscaped(escaped, value);
    const std::string written = KvcToUtf8(escaped);
    std::string out;
    out.reserve(written.size());
    blank = true;
    for (size_t i = 0; i < written.size(); ++i) {
        const char c = written[i];
        if (c == '&') {
            // Each reference is resolved once and its result is not scanned again: "&amp;lt;"
            // yields "&lt;", not "<". The index moves to the last character of the reference
            // because the loop adds one more.
            static constexpr std::pair<std::string_view, char> kReferences[] = {
                {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
            // The writer leaves no other '&' in the text.
            for (const auto& [reference, character] : kReferences) {
                if (written.compare(i, reference.size(), reference) == 0) {
                    out += character;
                    i += reference.size() - 1;
                    break;
                }
            }
            // All five references stand for visible characters, so a text holding one is not
            // blank.
            blank = false;
            continue;
        }
        if (c == '\r') {
            // Skips the LF of a CR LF pair, so the pair and a lone CR each give one LF.
            if (i + 1 < written.size() && written[i + 1] == '\n') ++i;
            out += '\n';
            continue;
        }
        if (!IsBlank(c)) blank = false;
        out += c;
    }
    if (blank) out.clear();
    return out;
}

// The sheet affects only the table rows; the head and the summary counts cover all rows, even on a
// page that lists just the problems.
void TwAppendShippedPage(TwShippedSheet sheet, const TwShippedViewHead& head,
                         const std::vector<TwShippedViewRow>& rows, std::string& out) {
    size_t failed = 0, uncertain = 0, succeeded = 0, running = 0;
    for (const TwShippedViewRow& row : rows) {
        // Running overlaps the other counts: rows 1001, 1004 and 1007 with the second one running
        // give 3 checks, 1 failed, 1 uncertain, 1 succeeded and 1 running. Other sort orders above
        // 1003 show up only in the total.
        if (row.SortOrder <= 1003) ++failed;
        if (row.SortOrderText == "1004") ++uncertain;
        if (row.SortOrderText == "1007") ++succeeded;
        if (row.Processing) ++running;
    }
    // A size estimate that saves reallocations; ten rows reserve 5500 bytes beyond what out
    // already holds. Longer pages simply grow the string.
    out.reserve(out.size() + 1500 + rows.size() * 400);
    out +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
        "<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"60\">\n<title>";
    AppendHtml(out, head.Name);
    out +=
        "</title>\n<link rel=\"icon\" href=\"data:,\">\n"
        "<link rel=\"stylesheet\" href=\"css/tarrowind.css\">\n</head>\n"
        "<body><div class=\"view\">\n<h1>";
    AppendHtml(out, head.Name);
    out += "</h1>\n";
    if (!head.Description.empty()) {
        out += "<p class=\"description\">";
        AppendHtml(out, head.Description);
        out += "</p>\n";
    }
    out += "<p class=\"refreshed\">Updated ";
    AppendHtml(out, head.RefreshTime);
    out += "</p>\n<ul class=\"summary\">\n";
    AppendCount(out, "<li>", rows.size(), " checks</li>\n");
    AppendCount(out, "<li class=\"bad\">", failed, " failed</li>\n");
    AppendCount(out, "<li>", uncertain, " uncertain</li>\n");
    AppendCount(out, "<li class=\"ok\">", succeeded, " succeeded</li>\n");
    AppendCount(out, "<li>", running, " running</li>\n");
    out +=
        "</ul>\n<table class=\"checks\">\n<tr>\n<th>Result</th>\n<th>Check</th>\n<th>Type</th>\n"
        "<th>Host</th>\n<th>Folder</th>\n<th>Data</th>\n<th>Explanation</th>\n"
        "<th>Updated</th>\n</tr>\n";

    std::vector<const TwShippedViewRow*> listed;
    switch (sheet) {
        case TwShippedSheet::Folders:
            AppendFolderRows(out, rows);
            break;
        case TwShippedSheet::Problems:
            for (const TwShippedViewRow& row : rows) {
                // The limit includes 1004, so uncertain checks are listed along with the failed
                // ones, though the summary counts them apart.
                if (row.SortOrder <= 1004) listed.push_back(&row);
            }
            AppendSortedRows(out, std::move(listed), "No check needs attention.");
            break;
        default:
            listed.reserve(rows.size());
            for (const TwShippedViewRow& row : rows) listed.push_back(&row);
            AppendSortedRows(out, std::move(listed), "No checks are configured.");
            break;
    }
    out += "</table>\n</div></body>\n</html>\n";
}

// ---- CShippedSheetFinder ----------------------------------------------------------------------

TwShippedSheet CShippedSheetFinder::FileSheet(const std::string& path,
                                              const std::string& readFolder) {
    tw::platform::fs::FileVersion version;
    if (tw::platform::fs::StatVersion(path, version) != 0) {
        // Forgets a file that can no longer be examined, so if it comes back it is judged afresh.
        m_known.erase(path);
        return TwShippedSheet::None;
    }
    const auto known = m_known.find(path);
    if (known != m_known.end() && known->second.Version == version) return known->second.Sheet;

    Known fresh;
    std::string text;
    // The folder test comes first, so a file outside readFolder is not read. The version stored is
    // the one filled in by the read that supplied the text, not the earlier one, which may be out
    // of date if the file was replaced in between.
    if (Within(path, readFolder) &&
        tw::platform::fs::ReadVersioned(path, text, fresh.Version) == 0) {
        fresh.Sheet = SheetOfText(text);
    } else {
        // The None answer is remembered too, so a file that was refused or failed to read is not
        // tried again until its version changes.
        fresh.Version = version;
    }
    m_known[path] = fresh;
    return fresh.Sheet;
}

TwShippedSheet CShippedSheetFinder::Find(const std::string& sheetPath,
                                         const std::string& readFolder) {
    const TwShippedSheet sheet = FileSheet(sheetPath, readFolder);
    // "common.xsl" is no page by itself, and leaving here spares the check of its neighbour for
    // files that are not shipped view sheets.
    if (sheet == TwShippedSheet::None || sheet == TwShippedSheet::Common) {
        return TwShippedSheet::None;
    }
    // The view sheets import "common.xsl" from their own folder.
    const std::string common =
        std::filesystem::path(sheetPath).replace_filename("common.xsl").string();
    if (FileSheet(common, readFolder) != TwShippedSheet::Common) return TwShippedSheet::None;
    return sheet;
}
