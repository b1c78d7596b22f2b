/*
 * Lists the report definitions and passes the chosen one to the sheet. m_definitions holds the
 * order and the selection rules, while the tree is a copy of it, redrawn after each sort. Rows are
 * handed over by index, so row i of the tree must be row i of m_definitions. Clicks, double clicks
 * and entering the page all end in Apply(), which stores the file name that the third page loads
 * and sets whether Next is enabled.
 */
#include "reports/tallyforge/ui/PageGenerator2.h"

#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/wizardstyle/WizardStyle.h"
#include "reports/tallyforge/logic/TfText.h"
#include "reports/tallyforge/ui/KvcCallbackLink.h"
#include "reports/tallyforge/ui/SheetGenerator.h"
#include "reports/tallyforge/ui/TfTools.h"

CPageGenerator2::CPageGenerator2(CSheetGenerator& sheet) : m_sheet(sheet) {
    tw::platform::wizardstyle::SetInnerPage(*this, TfText::kSelectTitle, TfText::kSelectSubTitle);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Select a Report Definition to create the report:", this));
    m_list = new QTreeWidget(this);
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({"Report Definition File", "Type", "Description"});
    m_list->setColumnWidth(0, 185);
    m_list->setColumnWidth(1, 95);
    m_list->setColumnWidth(2, 220);
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    // Several rows can be selected at once; OnClickList() passes them all on, and m_definitions
    // decides what that means for the file name and Next.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Only the header is made clickable. The tree's own sorting stays off, because it would move
    // rows without m_definitions knowing and break the shared indexes.
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setSortIndicatorShown(true);
    layout->addWidget(m_list);
    auto* link = new CKvcCallbackLink(this);
    link->SetLink("Tarrowind report command-line tool", this, SLOT(OnRunCommandLineTool()));
    layout->addWidget(new QLabel("Use the", this));
    layout->addWidget(link);
    layout->addWidget(
        new QLabel("to schedule reports. Use it for instance to create reports "
                   "periodically, automatically and deliver the reports to groups "
                   "of e-mail recipients.",
                   this));
    connect(m_list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnColumnClick(column); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { OnClickList(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { OnDblClickList(item); });
    // The folder is read here once; later sorts rearrange these rows without reading it again.
    m_definitions.Fill(m_sheet.DefinitionsFolder());
    FillList();
}

void CPageGenerator2::FillList() {
    // Clearing the tree changes its selection. Unblocked, that would call OnClickList() with no
    // rows and overwrite the sheet's choice.
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    for (const TfDefinitionRow& row : m_definitions.Rows()) {
        m_list->addTopLevelItem(
            new QTreeWidgetItem({QString::fromStdString(row.File), QString::fromStdString(row.Type),
                                 QString::fromStdString(row.Description)}));
    }
    m_list->header()->setSortIndicator(m_definitions.SortColumn(), m_definitions.Ascending()
                                                                       ? Qt::AscendingOrder
                                                                       : Qt::DescendingOrder);
}

void CPageGenerator2::OnColumnClick(int column) {
    // The name is copied before sorting, since a row index would point to another definition
    // afterwards.
    const std::string chosen = m_sheet.FileName();
    m_definitions.ClickColumn(column);
    FillList();
    // The chosen row stays chosen in its new place.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        if (m_list->topLevelItem(i)->text(0).toStdString() == chosen) {
            // Signals are not blocked here, so the restored selection runs through OnClickList()
            // and is applied again with its new index.
            m_list->setCurrentItem(m_list->topLevelItem(i));
            break;
        }
    }
}

void CPageGenerator2::Apply(const TfSelection& selection) {
    // Both values are stored before completeChanged(), because the wizard answers that signal by
    // calling isComplete().
    m_sheet.SetFileName(selection.File);
    m_nextEnabled = selection.NextEnabled;
    emit completeChanged();
}

void CPageGenerator2::OnClickList() {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : m_list->selectedItems())
        rows.push_back(m_list->indexOfTopLevelItem(item));
    Apply(m_definitions.OnClick(rows));
}

void CPageGenerator2::OnDblClickList(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    // Only the double-clicked row counts, even if more were selected. It is applied before next(),
    // as the third page reads the file name when it is entered.
    Apply(m_definitions.OnClick({m_list->indexOfTopLevelItem(item)}));
    wizard()->next();
}

void CPageGenerator2::initializePage() {
    // -1 tells the list that no row is current.
    const TfSelection selection = m_definitions.OnSetActive(
        m_list->currentItem() != nullptr ? m_list->indexOfTopLevelItem(m_list->currentItem()) : -1);
    // A suggested row is marked only if none is current, so an existing choice is kept. The
    // blocker keeps OnClickList() out, and Apply() below runs once with the selection from
    // OnSetActive().
    if (selection.SelectionMark >= 0 && m_list->currentItem() == nullptr) {
        const QSignalBlocker quiet(m_list);
        m_list->setCurrentItem(m_list->topLevelItem(selection.SelectionMark));
    }
    Apply(selection);
}

void CPageGenerator2::OnRunCommandLineTool() {
    // The two failures get different texts; other results show nothing.
    const int rc = TfStartCommandLineTool(m_sheet.RootFolder());
    if (rc == kTfToolMissing)
        m_sheet.Messages().Information(this,
                                       "The Tarrowind report command-line tool is not installed.");
    else if (rc == kTfNoTerminal)
        m_sheet.Messages().Information(this, TfText::kNoTerminal);
}
