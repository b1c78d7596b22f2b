/*
 * Builds the summary text of a loaded definition and decides the state of the do-not-send box.
 * TfBuildSummary adds the heading lines first, then collects the filter blocks in a separate
 * string so that it can tell whether there are any. Ids and AddBlock turn stored id lists into
 * sorted names through the engine's lookup lists. The two box functions share one condition, the
 * primary SMTP server's enabled flag.
 */
#include "reports/tallyforge/logic/TfSummary.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "reports/engine/TwRpOutfile.h"
#include "reports/engine/TwRpReportTemplate.h"
#include "reports/engine/TwRpTallyforge.h"
#include "reports/tallyforge/logic/TfText.h"

namespace {

// The ids of a "||" list, in order.
std::vector<int32_t> Ids(const CKvcString& list) {
    std::vector<int32_t> ids;
    const int count = list.CountTokens("||");
    CKvcString token;
    for (int i = 0; i < count; ++i) {
        list.GetToken("||", "", token, i);
        token.Trim();
        // Blank tokens are dropped because strtol would turn them into id 0; text that does not
        // start with a number still becomes 0.
        if (token.IsEmpty()) continue;
        ids.push_back(static_cast<int32_t>(std::strtol(token.c_str(), nullptr, 10)));
    }
    return ids;
}

// One filter block: its title and its sorted lines, then an empty line.
template <class Name>
void AddBlock(std::string& out, const char* title, const CKvcString& list, Name name) {
    const std::vector<int32_t> ids = Ids(list);
    // No title is written for an empty list, which lets the caller recognise that no filter is
    // set.
    if (ids.empty()) return;
    std::vector<std::string> lines;
    CKvcString text;
    for (const int32_t id : ids) {
        name(id, text);
        lines.push_back(text.str());
    }
    // Lines go by name in byte order, not by id, so "\Servers\web" comes before "\mail": a capital
    // S sorts ahead of a small m.
    std::sort(lines.begin(), lines.end());
    out += std::string("\t\t") + title + ":\r\n";
    for (const std::string& line : lines) out += "\t\t" + line + "\r\n";
    out += "\r\n";
}

}  // namespace

TfSummary TfBuildSummary(CTwRpTallyforge& engine, const CTwRpReportTemplate& definition,
                         const std::string& file, time_t now) {
    TfSummary summary;
    std::string& out = summary.Text;
    out += "Report Definition:\t" + file + "\r\n";
    out += "Description:\t" + definition.Description.str() + "\r\n";
    out += definition.ReportType == TW_RP_DETAIL         ? "Type:\t\tDetail\r\n"
           : definition.ReportType == TW_RP_AVAILABILITY ? "Type:\t\tAvailability\r\n"
                                                         : "Type:\t\tUnknown\r\n";
    out += definition.ReportFormat == TW_RP_CSV    ? "Format:\t\tCSV\r\n"
           : definition.ReportFormat == TW_RP_HTML ? "Format:\t\tHTML\r\n"
           : definition.ReportFormat == TW_RP_XML  ? "Format:\t\tXML\r\n"
                                                   : "Format:\t\tOther\r\n";
    // The attachment flag matters for HTML alone; CSV, XML and other formats report "Yes" whatever
    // it holds.
    out += definition.ReportFormat == TW_RP_HTML && definition.MailAttachment == 0
               ? "Attachment:\tEmbedded\r\n"
               : "Attachment:\tYes\r\n";
    // Expand rewrites its argument, so it works on a copy and the definition keeps its own file
    // name pattern.
    CKvcString output(definition.OutputFile);
    CTwRpOutfile::Expand(output, now);
    out += "Output File:\t" + output.str() + "\r\n";
    CKvcString recipients(definition.MailTo);
    engine.ExpandRecipients(recipients);
    // Emptiness is tested after the expansion: a list such as "~9" has text beforehand, yet yields
    // nobody when that group does not exist.
    summary.NoRecipients = recipients.IsEmpty();
    out += "E-mail Recipients:\t" +
           (summary.NoRecipients ? std::string("None") : recipients.str()) + "\r\n";

    std::string filters;
    AddBlock(filters, "Checks", definition.Rules,
             [&](int32_t id, CKvcString& text) { engine.Checks().GetPath(id, text); });
    AddBlock(filters, "Check Types", definition.CheckTypeFilter,
             [&](int32_t id, CKvcString& text) { engine.CheckTypes().GetName(id, text); });
    AddBlock(filters, "Results", definition.ResultFilter,
             [&](int32_t id, CKvcString& text) { engine.Results().GetName(id, text); });
    // Block lines begin with two tabs, so the first title lands on the same line as "Filters:", in
    // the column where "None" would stand.
    out += "Filters:" + (filters.empty() ? std::string("\t\tNone") : filters);
    return summary;
}

bool TfDoNotSendPreset(const CTwRpTallyforge& engine, const CTwRpReportTemplate& definition) {
    return definition.MailEnabled == 0 || engine.SmtpSettings().Primary.Enabled == 0;
}

TfDoNotSendClick TfOnDoNotSendClicked(const CTwRpTallyforge& engine, bool checked) {
    TfDoNotSendClick click;
    click.Checked = checked;
    // Only clearing can be refused. Setting the box is accepted with the server on or off, without
    // a message.
    if (!checked && engine.SmtpSettings().Primary.Enabled == 0) {
        click.Checked = true;
        click.Message = TfText::kConfigureSmtp;
    }
    return click;
}
