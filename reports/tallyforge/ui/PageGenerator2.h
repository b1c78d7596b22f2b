// CPageGenerator2: the list of report definitions, sorted by a clicked column, whose single
// selected row chooses the sheet's definition; a double click goes on to the summary. GUI thread
// only.
#pragma once

#include <QTreeWidget>
#include <QWizardPage>

#include "reports/tallyforge/logic/TfDefinitionList.h"

class CSheetGenerator;

class CPageGenerator2 : public QWizardPage {
    Q_OBJECT

public:
    explicit CPageGenerator2(CSheetGenerator& sheet);
    void initializePage() override;
    bool isComplete() const override { return m_nextEnabled; }
    QTreeWidget* List() const { return m_list; }

public slots:
    void OnRunCommandLineTool();

private:
    void FillList();
    void OnColumnClick(int column);
    void OnClickList();
    void OnDblClickList(QTreeWidgetItem* item);
    void Apply(const TfSelection& selection);

    CSheetGenerator& m_sheet;
    CTfDefinitionList m_definitions;
    QTreeWidget* m_list;
    bool m_nextEnabled = true;
};
