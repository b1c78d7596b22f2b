/*
 * Calls one function of a script file through the thread's script engine object and turns the
 * outcome into state, data and explanation. CheckVbScript clears the engine and sets it up in full
 * before each Run, because the object can outlive a single check. A failed run also sets the
 * exception flags of the node's service record after the result is written, and a time-out code
 * releases the engine.
 */
#include "kernel/checks/WThreadCheckVbScript.h"

#include <string>

#include "config/TwNames.h"
#include "foundation/KvcPath.h"
#include "kernel/checks/CheckOptions.h"

std::unique_ptr<CWThread> CreateCWThreadCheckVbScript(int index, const char* name) {
    return std::make_unique<CWThreadCheckVbScript>(index, name);
}

CWThreadCheckVbScript::CWThreadCheckVbScript(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::VbScript), index, name) {}

CWThreadCheckVbScript::~CWThreadCheckVbScript() = default;

void CWThreadCheckVbScript::DoCheck(CTwNode& node) {
    using Row = CheckTableRow<CWThreadCheckVbScript>;
    static constexpr Row kRows[] = {
        {TW_CHECK_VBSCRIPT, &CWThreadCheckVbScript::CheckVbScript,
         &Row::Uses<&CWThreadCheckVbScript::m_pVbScript>},
    };
    static constexpr CheckTable<CWThreadCheckVbScript> kTable = {
        kVbScriptSourceName, kCheckStateUncertain, {ToolkitGroup::Script}, kRows};
    RunCheckTable(node, kTable);
}

void CWThreadCheckVbScript::CheckVbScript(CTwNode& node) {
    if (!m_pVbScript) {
        WriteResult(node, kCheckStateUncertain, "", kVbScriptTextNoResult);
        return;
    }
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CKvcString root;
    if (GetCfg() != nullptr) GetCfg()->GetRootFolder(root);
    CKvcString script;
    KvcToLocalPath(function.Text7.c_str(), root.c_str(), script);
    const CKvcString* parameters[] = {&function.Text9,  &function.Text10, &function.Text11,
                                      &function.Text12, &function.Text13, &function.Text14};
    // Number1 is in seconds and counts only with option 0 on: 30 becomes 30000. Otherwise 0 is
    // passed.
    const int32_t timeoutMs = CheckOptionIs(function.Text6, 0) ? function.Number1 * 1000 : 0;

    m_pVbScript->Clear();
    m_pVbScript->SetTimeout(timeoutMs);
    m_pVbScript->SetScriptFile(script.c_str());
    m_pVbScript->SetFunctionName(function.Text8.c_str());
    // Six parameters come from the settings; 7 and 8 are set to empty texts. The root placeholder
    // is replaced in a copy, so the configured text stays as it was.
    for (int32_t index = 1; index <= 8; ++index) {
        CKvcString value;
        if (index <= 6) {
            value = *parameters[index - 1];
            value.Replace("<TARROWROOT>", root.c_str(), 0);
        }
        m_pVbScript->SetParameter(index, value.c_str());
    }
    // Lets the engine ask during a run whether the thread is to stop.
    m_pVbScript->SetStopTest([this] { return IsStopRequested() != 0; });
    Trace(1, "Run script [%s] function [%s] with timeout=[%d] msecs\n", script.c_str(),
          function.Text8.c_str(), timeoutMs);
    const std::unique_ptr<VellomarScriptResult> result = m_pVbScript->Run();
    if (!result) {
        WriteResult(node, kCheckStateUncertain, "", kVbScriptTextNoResult);
        return;
    }

    const int32_t lastError = result->GetLastError();
    Trace(1, "Run script, result:[%d]\n", lastError);
    if (lastError == 0) {
        CKvcString data, explanation;
        result->GetData(data);
        result->GetExplanation(explanation);
        // VBScript's True is -1 and its False is 0, so True is the success. Another number, 1
        // included, is neither and gives uncertain.
        const int32_t value = result->GetResult();
        const int32_t state = value == -1  ? kCheckStateSuccess
                              : value == 0 ? kCheckStateError
                                           : kCheckStateUncertain;
        WriteResult(node, state, data.c_str(), explanation.c_str());
        return;
    }

    CKvcString text, source;
    text.Format("Error #%d - ", lastError);
    // A source that is not blank selects the script's own error, for example "Error #9 - source:
    // text; Line:4; Char:10; Code:0x..." with the position only when the line is above 0. A blank
    // source falls back to the engine's description.
    result->GetScriptErrorSource(source);
    source.Trim();
    if (!source.IsEmpty()) {
        CKvcString errorText;
        result->GetScriptErrorText(errorText);
        CKvcString part;
        part.Format("%s: %s", source.c_str(), errorText.c_str());
        text.Append(part);
        if (result->GetErrorLine() > 0) {
            part.Format("; Line:%d; Char:%d; Code:0x%08X", result->GetErrorLine(),
                        result->GetErrorColumn(),
                        static_cast<uint32_t>(result->GetScriptErrorCode()));
            text.Append(part);
        }
    } else {
        CKvcString description;
        result->GetErrorDescription(description);
        text.Append(description);
    }
    WriteResult(node, kCheckStateUncertain, "", text.c_str());

    CTwNodeSrvcException& service = node.Srvc.Exception;
    if (lastError == kVbScriptErrorBadOperation) {
        service.BadOperation = 1;
        service.Timeout = 0;
    } else if (lastError == kVbScriptErrorTimedOut) {
        // A run cut short by the thread's stop is no time-out of the check's own.
        if (IsStopRequested() == 0) {
            service.BadOperation = 0;
            service.Timeout = 1;
        }
        // Stands outside the stop test, so a run cut short by a stop releases the engine too.
        ReleaseScriptToolkit();
    } else {
        // Other errors clear both flags, so that one set by an earlier run does not stay behind.
        service.BadOperation = 0;
        service.Timeout = 0;
    }
}
