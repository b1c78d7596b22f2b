/*
 * Creates the three pages and adds them in the order in which the wizard walks through them. The
 * pages keep a reference to the sheet and already read its folders while being built.
 */
#include "reports/tallyforge/ui/SheetGenerator.h"

#include "platform/wizardstyle/WizardStyle.h"
#include "reports/tallyforge/logic/TfText.h"
#include "reports/tallyforge/ui/PageGenerator1.h"
#include "reports/tallyforge/ui/PageGenerator2.h"
#include "reports/tallyforge/ui/PageGenerator3.h"

CSheetGenerator::CSheetGenerator(std::string rootFolder, ITfMessages& messages, QWidget* parent)
    : QWizard(parent), m_root(std::move(rootFolder)), m_messages(messages) {
    tw::platform::wizardstyle::ApplyWizardStyle(*this);
    setOption(QWizard::NoBackButtonOnStartPage, false);
    setOption(QWizard::HaveHelpButton, false);
    setWindowTitle(TfText::kTitle);
    m_page1 = new CPageGenerator1(*this);
    m_page2 = new CPageGenerator2(*this);
    m_page3 = new CPageGenerator3(*this);
    addPage(m_page1);
    addPage(m_page2);
    addPage(m_page3);
}

// The pages are deleted by the base class, after m_root and m_fileName are gone, so their
// destructors must not use the sheet.
CSheetGenerator::~CSheetGenerator() = default;
