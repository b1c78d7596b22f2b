#include "kernel/dispatch/MessageTemplate.h"

#include <string>

#include "config/TwNames.h"
#include "config/TwNode.h"
#include "config/TwSettings.h"
#include "foundation/KvcTimeText.h"
#include "kernel/dispatch/CommandLine.h"

namespace {

const TwTemplateVariableEntry* FindVariable(const CKvcString& name) {
    for (const TwTemplateVariableEntry& entry : kTwTemplateVariables) {
        if (name.EqualsNoCase(entry.Name)) return &entry;
    }
    return nullptr;
}

}  // namespace

CMessageTemplate::CMessageTemplate(const char* engineName, const CTwDateTimeSettings* dateTime,
                                   const tw::platform::Clock* clock)
    : m_engineName(engineName ? engineName : ""),
      m_dateTime(dateTime),
      m_clock(clock ? clock : &tw::platform::SystemClock()) {}

void CMessageTemplate::GetValue(const CTwNode& node, const char* name, CKvcString& value,
                                int bQuote) const {
    CKvcString trimmed(name ? name : "");
    trimmed.Trim();
    const TwTemplateVariableEntry* entry = FindVariable(trimmed);

    CKvcString text;
    if (entry == nullptr) {
        text = kTwTemplateInvalidParameter;
    } else {
        switch (entry->Variable) {
            case TwTemplateVariable::Engine:
                text = m_engineName;
                text.RemovePrefix("\\\\");
                break;
            case TwTemplateVariable::Date:
                KvcFormatDate(m_clock->Now(), text,
                              m_dateTime ? m_dateTime->DateFormat.c_str() : "");
                break;
            case TwTemplateVariable::Time:
                KvcFormatTime(m_clock->Now(), text,
                              m_dateTime ? m_dateTime->TimeFormat.c_str() : "");
                break;
            case TwTemplateVariable::Id:
                text.Set(static_cast<int>(node.Cfg.ID));
                break;
            case TwTemplateVariable::DisplayName:
                text = node.Cfg.Name;
                break;
            case TwTemplateVariable::TypeId:
                text.Set(static_cast<int>(node.Cfg.Function.Type));
                break;
            case TwTemplateVariable::Type:
                TwGetCheckTypeName(node.Cfg.Function.Type, text);
                break;
            case TwTemplateVariable::Host:
                text = node.Cfg.Function.Text5;
                break;
            case TwTemplateVariable::Notes:
                text = node.Cfg.Notes;
                break;
            case TwTemplateVariable::Data:
                text = node.Result.Data;
                break;
            case TwTemplateVariable::ResultId:
                text.Set(static_cast<int>(node.Result.State));
                break;
            case TwTemplateVariable::Result:
                TwGetStateText(node.Result.State, node.Result.Busy, text);
                break;
            case TwTemplateVariable::Explanation:
                text = node.Result.Explanation;
                break;
        }
    }

    if (bQuote) {
        TwQuoteCommandArgument(text, value);
    } else {
        value = text;
    }
}

void CMessageTemplate::Expand(const CTwNode& node, CKvcString& text, int bQuote) const {
    const std::string in = text.str();
    std::string result;
    result.reserve(in.size());
    size_t pos = 0;
    for (;;) {
        const size_t open = in.find(kTwTemplateOpen, pos);
        if (open == std::string::npos) break;
        const size_t close = in.find(kTwTemplateClose, open + 2);
        if (close == std::string::npos) break;  // an unclosed "<%" stays as it is
        result.append(in, pos, open - pos);
        CKvcString value;
        GetValue(node, in.substr(open + 2, close - open - 2).c_str(), value, bQuote);
        result.append(value.str());
        pos = close + 2;
    }
    result.append(in, pos, std::string::npos);
    text.Set(result.c_str());
}
