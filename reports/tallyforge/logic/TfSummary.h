// The third page's summary of a loaded report definition (type, format, attachment, output
// file, recipients and filters, lines ending in CR LF), and the rules of its do-not-send box.
// Reads the engine's lookup lists and mail settings; on the thread that owns the engine.
#pragma once

#include <ctime>
#include <string>

class CTwRpReportTemplate;
class CTwRpTallyforge;

struct TfSummary {
    std::string Text;
    bool NoRecipients = false;  // the To list expands to nobody
};

// file: the definition's file name; now dates the output file's name.
TfSummary TfBuildSummary(CTwRpTallyforge& engine, const CTwRpReportTemplate& definition,
                         const std::string& file, time_t now);

// The box is set beforehand when the definition does not mail or the primary server is off.
bool TfDoNotSendPreset(const CTwRpTallyforge& engine, const CTwRpReportTemplate& definition);

// After the user clicked the box into checked (true) or cleared: the box's new state, and the
// message to show ("" none). It cannot be cleared while the primary server is off.
struct TfDoNotSendClick {
    bool Checked = false;
    std::string Message;
};
TfDoNotSendClick TfOnDoNotSendClicked(const CTwRpTallyforge& engine, bool checked);
