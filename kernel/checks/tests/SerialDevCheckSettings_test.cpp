// The serial device and SMPP checks read their settings from a node: which text holds what,
// the flow control and numbers, the expected response's form and how each option reads.
#include "kernel/checks/SerialDevCheckSettings.h"

#include <gtest/gtest.h>

#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// Checks how the serial device and SMPP settings are read from a node. The helpers call FromNode
// anew for each value, so every expectation sees the node as it is at that moment. Texts are
// compared through a node whose fields hold their own names, numbers and options through tables of
// lambdas that pick one setting each.
SerialDeviceCheckSettings Serial(const CTwNode& node) {
    return SerialDeviceCheckSettings::FromNode(node);
}
SmppCheckSettings Smpp(const CTwNode& node) { return SmppCheckSettings::FromNode(node); }

TEST(SerialDevCheckSettingsTest, ReadTheirTexts) {
    CTwNode node = NodeWithNamedTexts();
    // The default text has neither blanks nor capitals, so it could not show the trimming and
    // lower-casing. This must be set before the rows below read the node.
    node.Cfg.Function.Text10.Set("  OK Ready ");
    ExpectFields({
        {"device", Serial(node).Device.str(), "text5"},
        {"write command", Serial(node).WriteCommand.str(), "text9"},
        {"expected, trimmed and lower-cased", Serial(node).Expected.str(), "ok ready"},
        {"SMPP host", Smpp(node).Host.str(), "text5"},
        {"SMPP system ID", Smpp(node).SystemId.str(), "text1"},
        {"SMPP password", Smpp(node).StoredPassword.str(), "text3"},
        {"SMPP system type", Smpp(node).SystemType.str(), "text8"},
    });
}

TEST(SerialDevCheckSettingsTest, ReadTheirNumbers) {
    using F = CTwNodeCfgFunction;
    // Codes 0 to 2 are taken as they are, 3 means the same as 2, and an unknown code such as 4
    // falls back to 0.
    const auto flow = [](const CTwNode& n) { return Serial(n).FlowControl; };
    // Digits are read up to the first other character, so "20ms" gives 20, and negative values
    // become 0.
    const auto timeout = [](const CTwNode& n) { return Serial(n).ReadTimeout; };
    ExpectNumbers({
        {"flow control none", &F::Text7, "0", flow, 0},
        {"flow control RTS/CTS", &F::Text7, "1", flow, 1},
        {"flow control XON/XOFF", &F::Text7, "2", flow, 2},
        {"flow control XON/XOFF, the other code", &F::Text7, "3", flow, 2},
        {"flow control, an unknown code", &F::Text7, "4", flow, 0},
        {"speed", &F::Text8, "9600", [](const CTwNode& n) { return Serial(n).Speed; }, 9600},
        {"read time-out", &F::Text11, "1500", timeout, 1500},
        {"read time-out, below 1", &F::Text11, "-5", timeout, 0},
        {"read time-out, leading digits", &F::Text11, "20ms", timeout, 20},
        {"SMPP port", &F::Text7, "2775", [](const CTwNode& n) { return Smpp(n).Port; }, 2775},
    });
}

TEST(SerialDevCheckSettingsTest, Options) {
    // Positions count per check: 0 is Write for the serial device but Bind for SMPP.
    ExpectOptionReadings({
        {"write", 0, OptionReading::SetUnlessZero,
         [](const CTwNode& n) { return Serial(n).Write; }},
        {"read", 1, OptionReading::SetUnlessZero, [](const CTwNode& n) { return Serial(n).Read; }},
        {"SMPP bind", 0, OptionReading::SetUnlessZero,
         [](const CTwNode& n) { return Smpp(n).Bind; }},
    });
}

}  // namespace
