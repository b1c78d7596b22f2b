/*
 * Turns the numbered text slots of a check node's function configuration into typed settings for
 * two kinds of check. Both FromNode functions read the same slots but give them their own meaning:
 * Text7 is the flow control of a serial device and the port of an SMPP server. Switches are single
 * characters of Text6, picked by position. Moving a slot or a position here changes how a stored
 * configuration is understood.
 */
#include "kernel/checks/SerialDevCheckSettings.h"

#include <cstdlib>

#include "kernel/checks/CheckOptions.h"
#include "platform/text/AsciiCase.h"

namespace {

// Option character positions.
constexpr int kOptionWrite = 0;
constexpr int kOptionRead = 1;
// Shares position 0 with kOptionWrite without a clash, since each check type reads the Text6 of
// its own node.
constexpr int kOptionBind = 0;

// A node number: its leading decimal number, 0 for an empty or non-numeric text.
int32_t Number(const CKvcString& text) { return static_cast<int32_t>(std::atoi(text.c_str())); }

// The flow control of the node's mode text: 1 RTS/CTS, 2 or 3 XON/XOFF, else none.
int32_t FlowControlOf(const CKvcString& text) {
    const int32_t mode = Number(text);
    if (mode == 1) return 1;
    // Modes 2 and 3 both become 2, so a user of the settings tests one value; "4" or "abc" gives
    // 0.
    return mode == 2 || mode == 3 ? 2 : 0;
}

}  // namespace

SerialDeviceCheckSettings SerialDeviceCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    SerialDeviceCheckSettings settings;
    settings.Device = function.Text5;
    settings.FlowControl = FlowControlOf(function.Text7);
    settings.Speed = Number(function.Text8);
    settings.Write = CheckOptionSetUnlessZero(function.Text6, kOptionWrite);
    settings.WriteCommand = function.Text9;
    settings.Read = CheckOptionSetUnlessZero(function.Text6, kOptionRead);
    CKvcString expected(function.Text10);
    expected.Trim();
    // Only the expected text is lower-cased here, so a match without letter case needs the
    // response lower-cased as well.
    settings.Expected = CKvcString(tw::platform::text::ToLower(expected.str()));
    const int32_t timeout = Number(function.Text11);
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    settings.ReadTimeout = timeout > 0 ? static_cast<uint32_t>(timeout) : 0;
    return settings;
}

SmppCheckSettings SmppCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    SmppCheckSettings settings;
    settings.Host = function.Text5;
    settings.Port = Number(function.Text7);
    settings.Bind = CheckOptionSetUnlessZero(function.Text6, kOptionBind);
    settings.SystemId = function.Text1;
    settings.StoredPassword = function.Text3;
    settings.SystemType = function.Text8;
    return settings;
}
