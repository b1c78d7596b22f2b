// CSheetGenerator: the report wizard, three pages over one report engine each (the first
// page's for its verdict, the third page's for the summary and the run), and the file name of
// the chosen definition. GUI thread only; the run itself is on the third page's worker.
#pragma once

#include <QWizard>
#include <string>

#include "reports/tallyforge/ui/TfMessages.h"

class CPageGenerator1;
class CPageGenerator2;
class CPageGenerator3;

class CSheetGenerator : public QWizard {
    Q_OBJECT

public:
    // root: the engine root folder ending in "/"; messages borrowed.
    CSheetGenerator(std::string rootFolder, ITfMessages& messages, QWidget* parent = nullptr);
    ~CSheetGenerator() override;

    const std::string& RootFolder() const { return m_root; }
    std::string DefinitionsFolder() const { return m_root + "Report Definitions"; }
    const std::string& FileName() const { return m_fileName; }
    void SetFileName(const std::string& name) { m_fileName = name; }
    ITfMessages& Messages() { return m_messages; }

    CPageGenerator1* Page1() const { return m_page1; }
    CPageGenerator2* Page2() const { return m_page2; }
    CPageGenerator3* Page3() const { return m_page3; }

private:
    std::string m_root;
    std::string m_fileName;
    ITfMessages& m_messages;
    CPageGenerator1* m_page1;
    CPageGenerator2* m_page2;
    CPageGenerator3* m_page3;
};
