/*
 * Builds a report's file name from a pattern with date variables between percent signs. Text
 * outside the signs is copied, each enclosed part goes through the date expansion, and the
 * finished name is cleaned only if it is not valid.
 */
#include "reports/engine/TwRpOutfile.h"

#include <string>

#include "foundation/KvcDateTime.h"
#include "foundation/KvcFiles.h"

void CTwRpOutfile::Expand(CKvcString& pattern, time_t now) {
    std::string result;
    std::string variable;
    bool inside = false;
    for (char c : pattern.str()) {
        if (c != '%') {
            (inside ? variable : result) += c;
        } else if (!inside) {
            inside = true;
        } else {
            // Only a closing sign expands the collected text, so "%%" adds nothing.
            CKvcString expanded(variable);
            ExpandDate(expanded, now);
            result += expanded.str();
            variable.clear();
            inside = false;
        }
    }
    CKvcString out(result);
    if (KvcIsValidFileName(out.c_str()) == 0) MakeValidFileName(out);
    pattern = out;
}

void CTwRpOutfile::ExpandDate(CKvcString& text, time_t now) {
    const CKvcDateTime date(now);
    const long year = date.GetYear();
    const long month = date.GetMonth();
    const long day = date.GetDay();
    struct Step {
        const char* letters;
        int width;  // zero-padded to at least this many digits
        long value;
    };
    // Longer letter groups must come first, or "Y" would consume "YYYY" one letter at a time. For
    // 2024, "YYYY" gives 2024, "YYY" 024 and "YY" 24. The values are digits, so later steps cannot
    // match them.
    const Step steps[] = {
        {"YYYY", 4, year}, {"YYY", 3, year - 2000}, {"YY", 2, year - 2000}, {"Y", 1, year - 2000},
        {"MM", 2, month},  {"M", 1, month},         {"DD", 2, day},         {"D", 1, day},
    };
    for (const Step& step : steps) {
        CKvcString value;
        value.Format("%0*ld", step.width, step.value);
        text.Replace(step.letters, value.c_str(), 0);
    }
}

void CTwRpOutfile::MakeValidFileName(CKvcString& text) {
    std::string out = text.str();
    for (char& c : out) {
        switch (c) {
            case '\\':
            case '/':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
            case ':':
                c = '_';
                break;
            default:
                break;
        }
    }
    text = out.c_str();
}
