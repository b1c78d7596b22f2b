// CTfDefinitionList: the report definitions of the second page, one row per ".rep" file of the
// definitions folder (file name, type, description; a file that does not load is listed with
// what it gave), sorted by a column in either direction, with the page's selection rules.
// Owned by the page; one thread.
#pragma once

#include <string>
#include <vector>

struct TfDefinitionRow {
    std::string File;
    std::string Type;  // "Detail", "Availability" or ""
    std::string Description;
};

// The columns of the list, in order.
enum TfDefinitionColumn : int { kTfColumnFile = 0, kTfColumnType = 1, kTfColumnDescription = 2 };

// Compares two rows by a column ignoring letter case, descending when ascending is false; equal
// texts go by file name ascending, ignoring case. Negative, 0 or positive.
int TwRpCompareListItems(const TfDefinitionRow& a, const TfDefinitionRow& b, int column,
                         bool ascending);

// What the page's buttons and the sheet's chosen file become.
struct TfSelection {
    bool NextEnabled = false;
    std::string File;  // "" none
    int SelectionMark = -1;
};

class CTfDefinitionList {
public:
    // Lists every "*.rep" of folder, sorted by the file name ascending.
    void Fill(const std::string& folder);
    // A click on a column's header: the column sorted last toggles its direction, another
    // column sorts ascending.
    void ClickColumn(int column);
    int SortColumn() const { return m_column; }
    bool Ascending() const { return m_ascending; }
    const std::vector<TfDefinitionRow>& Rows() const { return m_rows; }

    // A click in the list: exactly one selected row chooses it and enables Next.
    TfSelection OnClick(const std::vector<int>& selectedRows) const;
    // Entering the page: Next enabled; without a selection mark row 0 is chosen when there is one.
    TfSelection OnSetActive(int selectionMark) const;

private:
    void Sort();

    std::vector<TfDefinitionRow> m_rows;
    int m_column = kTfColumnFile;
    bool m_ascending = true;
};
