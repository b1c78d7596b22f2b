/*
 * Fills the "<%NAME%>" variables of a text with values taken from one node, the engine name and
 * the clock. Expand walks the text, ExpandVariableAt recognises one variable and reports its
 * length, and GetValue turns its name into a value through the variable table. A command line
 * takes another path: the splitter calls back into ExpandVariableAt while it builds the arguments.
 * Expansion only reads the object's own members; the result goes back through the caller's string.
 */
#include "kernel/dispatch/MessageTemplate.h"

#include <string>
#include <string_view>
#include <vector>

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
    // Trimming lets "<% host %>" find HOST; a null name is looked up as empty text.
    CKvcString trimmed(name ? name : "");
    trimmed.Trim();
    const TwTemplateVariableEntry* entry = FindVariable(trimmed);

    CKvcString text;
    if (entry == nullptr) {
        // An unknown name still counts as a variable: "<%FOO%>" is replaced by this marker and its
        // 7 characters are consumed, so the scan goes on behind it.
        text = kTwTemplateInvalidParameter;
    } else {
        switch (entry->Variable) {
            case TwTemplateVariable::Engine:
                text = m_engineName;
                // Works on the local copy, so m_engineName keeps its prefix.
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

size_t CMessageTemplate::ExpandVariableAt(const CTwNode& node, std::string_view rest,
                                          std::string& out) const {
    const std::string_view open(kTwTemplateOpen);
    if (rest.substr(0, open.size()) != open) return 0;
    // The search starts behind the "<%", so its "%" cannot double as the start of the closing
    // mark: "<%>" is not closed. The shortest variable, "<%%>", has length 4, which keeps 0 free
    // to mean "no variable here".
    const size_t close = rest.find(kTwTemplateClose, open.size());
    if (close == std::string_view::npos) return 0;  // an unclosed "<%" stays as it is
    CKvcString value;
    // The name is copied because a view has no terminating null. Quoting stays off: for a command
    // line, TwJoinCommandLine quotes the whole argument later.
    GetValue(node, std::string(rest.substr(open.size(), close - open.size())).c_str(), value, 0);
    out += value.str();
    return close + std::string_view(kTwTemplateClose).size();
}

void CMessageTemplate::Expand(const CTwNode& node, CKvcString& text, int bQuote) const {
    if (bQuote) {
        const std::vector<std::string> args =
            TwSplitCommandLine(text.c_str(), [&](std::string_view rest, std::string& arg) {
                return ExpandVariableAt(node, rest, arg);
            });
        TwJoinCommandLine(args, text);
        return;
    }
    // This view is read until the loop ends, so the output grows in a separate string and text is
    // replaced last.
    const std::string_view in(text.str());
    std::string result;
    result.reserve(in.size());
    size_t pos = 0;
    while (pos < in.size()) {
        const size_t open = in.find(kTwTemplateOpen, pos);
        if (open == std::string_view::npos) break;
        result.append(in, pos, open - pos);
        const size_t length = ExpandVariableAt(node, in.substr(open), result);
        if (length == 0) {
            pos = open;  // no "%>" behind this "<%", nor behind any later one
            break;
        }
        // With ID 7, "ID=<%ID%>!" has its variable at 3 with length 6; the scan resumes at 9 and
        // the result is "ID=7!".
        pos = open + length;
    }
    // Copies the tail, from an unclosed "<%" too; when the text ends with a variable, pos equals
    // the size and nothing is added.
    result.append(in, pos, std::string_view::npos);
    text.Set(result.c_str());
}
