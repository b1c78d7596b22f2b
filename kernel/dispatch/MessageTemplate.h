// CMessageTemplate: expansion of the "<%NAME%>" variables in the texts the kernel sends for a
// check (messages, subjects, syslog formats, SNMP trap lists, run-program command lines) with
// the values of one node and of the engine. The object borrows the date-time settings and the
// clock (both must outlive it) and is used on one thread, the queue client's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/KvcString.h"
#include "platform/clock/Clock.h"

class CTwDateTimeSettings;
class CTwNode;

// The value of a name no variable has.
inline constexpr const char* kTwTemplateInvalidParameter = "### INVALID PARAMETER ###";
inline constexpr const char* kTwTemplateOpen = "<%";
inline constexpr const char* kTwTemplateClose = "%>";

// The variables; several names give the same value.
enum class TwTemplateVariable : int32_t {
    Engine,
    Date,
    Time,
    Id,
    DisplayName,
    TypeId,
    Type,
    Host,
    Notes,
    Data,
    ResultId,
    Result,
    Explanation,
};

struct TwTemplateVariableEntry {
    const char* Name;  // compared without letter case after trimming
    TwTemplateVariable Variable;
};

inline constexpr std::array<TwTemplateVariableEntry, 17> kTwTemplateVariables = {{
    {"ENGINE", TwTemplateVariable::Engine},
    {"DATE", TwTemplateVariable::Date},
    {"TIME", TwTemplateVariable::Time},
    {"ID", TwTemplateVariable::Id},
    {"DISPLAYNAME", TwTemplateVariable::DisplayName},
    {"TYPE-ID", TwTemplateVariable::TypeId},
    {"TYPE", TwTemplateVariable::Type},
    {"HOST", TwTemplateVariable::Host},
    {"SERVER", TwTemplateVariable::Host},
    {"NOTES", TwTemplateVariable::Notes},
    {"DATA", TwTemplateVariable::Data},
    {"SYSDATA", TwTemplateVariable::Data},
    {"RESULT-ID", TwTemplateVariable::ResultId},
    {"RESULT", TwTemplateVariable::Result},
    {"OCCURENCE", TwTemplateVariable::Result},
    {"EXPLANATION", TwTemplateVariable::Explanation},
    {"SYSEXPLANATION", TwTemplateVariable::Explanation},
}};

class CMessageTemplate {
public:
    // engineName: the configuration's engine name (one leading "\\" is dropped for ENGINE).
    // dateTime: the date and time formats of DATE and TIME; null uses the default patterns.
    // clock: the current time of DATE and TIME; null is the system clock.
    CMessageTemplate(const char* engineName, const CTwDateTimeSettings* dateTime,
                     const tw::platform::Clock* clock);
    virtual ~CMessageTemplate() = default;

    // Replaces text by its expansion: every "<%" name "%>" becomes the variable's value;
    // text after a "<%" without a closing "%>" stays as it is. Values are inserted as they
    // are (a value holding "<%" is not expanded again). With bQuote the text is a command
    // line: it is split into its arguments (TwSplitCommandLine) with each value put into the
    // argument its variable stands in, as it stands, and joined again with every argument
    // quoted (TwJoinCommandLine); no value can add, end or merge arguments.
    void Expand(const CTwNode& node, CKvcString& text, int bQuote) const;
    // The length of the variable "<%" name "%>" that begins rest, its value (unquoted)
    // appended to out; 0 when rest does not begin with a closed variable.
    size_t ExpandVariableAt(const CTwNode& node, std::string_view rest, std::string& out) const;
    // The value of one variable (name trimmed, compared without letter case).
    void GetValue(const CTwNode& node, const char* name, CKvcString& value, int bQuote) const;

    void SetEngineName(const char* engineName) { m_engineName = engineName; }
    void SetDateTimeSettings(const CTwDateTimeSettings* dateTime) { m_dateTime = dateTime; }

private:
    CKvcString m_engineName;
    const CTwDateTimeSettings* m_dateTime;  // borrowed, may be null
    const tw::platform::Clock* m_clock;     // borrowed, never null
};
