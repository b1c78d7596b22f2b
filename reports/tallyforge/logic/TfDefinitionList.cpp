/*
 * Turns a folder of ".rep" files into sorted rows, and clicks on those rows into a chosen file.
 * Fill rebuilds the rows and resets the sort state, ClickColumn changes that state, and both end
 * in Sort, so the rows match the stored column and direction. OnClick and OnSetActive read the
 * rows without changing them. The indexes they take refer to the current order, so a mark kept
 * across a sort or a refill may name another file.
 */
#include "reports/tallyforge/logic/TfDefinitionList.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "reports/engine/TwRpReportTemplate.h"
#include "reports/tallyforge/logic/TfText.h"

namespace {

// A column outside the enum reads as the file name.
const std::string& ColumnText(const TfDefinitionRow& row, int column) {
    switch (column) {
        case kTfColumnType:
            return row.Type;
        case kTfColumnDescription:
            return row.Description;
        default:
            return row.File;
    }
}

int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

}  // namespace

int TwRpCompareListItems(const TfDefinitionRow& a, const TfDefinitionRow& b, int column,
                         bool ascending) {
    const TfDefinitionRow& left = ascending ? a : b;
    const TfDefinitionRow& right = ascending ? b : a;
    const int order =
        Sign(::strcasecmp(ColumnText(left, column).c_str(), ColumnText(right, column).c_str()));
    if (order != 0) return order;
    // Ties compare a and b, not left and right, so file names stay ascending in a descending sort:
    // two "weekly" rows keep A.rep before b.rep both ways.
    return Sign(::strcasecmp(a.File.c_str(), b.File.c_str()));
}

void CTfDefinitionList::Fill(const std::string& folder) {
    m_rows.clear();
    std::error_code ec;
    // A folder that cannot be opened sets ec and gives an end iterator, which leaves the list
    // empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::filesystem::path& path = entry.path();
        // The extension must match in case: "x.REP" is skipped.
        if (!entry.is_regular_file(ec) || path.extension() != ".rep") continue;
        CTwRpReportTemplate definition(0);
        definition.Load(path.c_str());
        TfDefinitionRow row;
        row.File = path.filename().string();
        row.Type = definition.ReportType == TW_RP_DETAIL         ? TfText::kDetail
                   : definition.ReportType == TW_RP_AVAILABILITY ? TfText::kAvailability
                                                                 : "";
        row.Description = definition.Description.str();
        m_rows.push_back(row);
    }
    m_column = kTfColumnFile;
    m_ascending = true;
    Sort();
}

void CTfDefinitionList::ClickColumn(int column) {
    if (column < kTfColumnFile || column > kTfColumnDescription) return;
    // The direction has to be worked out before m_column is overwritten, or each click would look
    // like a repeat.
    m_ascending = column == m_column ? !m_ascending : true;
    m_column = column;
    Sort();
}

void CTfDefinitionList::Sort() {
    // Names differing only in case compare as 0; the stable sort keeps their previous order.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [this](const TfDefinitionRow& a, const TfDefinitionRow& b) {
                         return TwRpCompareListItems(a, b, m_column, m_ascending) < 0;
                     });
}

TfSelection CTfDefinitionList::OnClick(const std::vector<int>& selectedRows) const {
    TfSelection selection;
    if (selectedRows.size() == 1 && selectedRows[0] >= 0 &&
        selectedRows[0] < static_cast<int>(m_rows.size())) {
        selection.NextEnabled = true;
        selection.File = m_rows[selectedRows[0]].File;
        selection.SelectionMark = selectedRows[0];
    }
    return selection;
}

TfSelection CTfDefinitionList::OnSetActive(int selectionMark) const {
    TfSelection selection;
    selection.NextEnabled = true;
    // A stale mark, such as 5 with three rows, falls back to row 0; with no rows the file stays ""
    // and the mark -1.
    if (selectionMark >= 0 && selectionMark < static_cast<int>(m_rows.size())) {
        selection.SelectionMark = selectionMark;
        selection.File = m_rows[selectionMark].File;
    } else if (!m_rows.empty()) {
        selection.SelectionMark = 0;
        selection.File = m_rows[0].File;
    }
    return selection;
}
