// The PowerShell, VBScript and remote command checks read their settings from a node: the
// script and its parameter texts, the time limit and its option, and what each passes on.
#include <gtest/gtest.h>

#include <string>

#include "kernel/checks/PowerShellCheckSettings.h"
#include "kernel/checks/RCmdCheckSettings.h"
#include "kernel/checks/VbScriptCheckSettings.h"
#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// Checks which field of a node feeds each setting of the three script checks. The small helpers
// build the settings anew from a node on each call, so a test can change the node and read again.
// The text test uses a node whose texts hold their own names, which makes a swapped field visible;
// the other tests set single fields on an otherwise default node.
PowerShellCheckSettings PowerShell(const CTwNode& node) {
    return PowerShellCheckSettings::FromNode(node);
}
VbScriptCheckSettings VbScript(const CTwNode& node) {
    return VbScriptCheckSettings::FromNode(node);
}
RCmdCheckSettings RCmd(const CTwNode& node) { return RCmdCheckSettings::FromNode(node); }

TEST(ScriptCheckSettingsTest, ReadTheirTexts) {
    const CTwNode node = NodeWithNamedTexts();
    const PowerShellCheckSettings powerShell = PowerShell(node);
    const VbScriptCheckSettings vbScript = VbScript(node);
    const RCmdCheckSettings rcmd = RCmd(node);
    std::vector<SettingsField> fields = {
        {"PowerShell script", powerShell.Script.str(), "text7"},
        {"PowerShell result options", powerShell.ResultOptions.str(), "text6"},
        {"VBScript script", vbScript.Script.str(), "text7"},
        {"VBScript function", vbScript.FunctionName.str(), "text8"},
        {"remote command host", rcmd.Host.str(), "text5"},
        {"remote command", rcmd.Command.str(), "text8"},
        {"remote command computer", rcmd.Computer.str(), "text0"},
        {"remote command result options", rcmd.ResultOptions.str(), "text6"},
    };
    // The parameters start at Text9 in both checks: parameter 0 is expected to hold "text9",
    // parameter 1 "text10" and so on.
    for (size_t i = 0; i < kScriptParameterTexts; ++i) {
        const std::string text = "text" + std::to_string(9 + i);
        fields.push_back({"PowerShell parameter", powerShell.Parameters[i].str(), text});
        fields.push_back({"VBScript parameter", vbScript.Parameters[i].str(), text});
    }
    ExpectFields(fields);
}

TEST(ScriptCheckSettingsTest, TimeLimits) {
    const struct {
        const char* name;
        const char* options;
        int32_t seconds;
        // The seconds count only when the option is 1, and are turned into milliseconds: 5 gives
        // 5000. With any other character, or none, the result is 0 although Number1 still holds 5.
        int32_t timeoutMs;
    } cases[] = {
        {"set", "1", 5, 5000},
        {"not set", "0", 5, 0},
        {"no option", "", 5, 0},
        {"another character", "x", 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTwNode node;
        node.Cfg.Function.Text6.Set(c.options);
        node.Cfg.Function.Number1 = c.seconds;
        EXPECT_EQ(c.timeoutMs, PowerShell(node).TimeoutMs);
        EXPECT_EQ(c.timeoutMs, VbScript(node).TimeoutMs);
    }
    using F = CTwNodeCfgFunction;
    // Unlike the limit above, this one is a text, depends on no option and is not scaled: "9000"
    // gives 9000, and an empty text gives 0.
    const auto rcmdTimeout = [](const CTwNode& n) { return RCmd(n).Timeout; };
    ExpectNumbers({
        {"remote command time-out", &F::Text11, "9000", rcmdTimeout, 9000},
        {"remote command time-out, none", &F::Text11, "", rcmdTimeout, 0},
    });
}

TEST(ScriptCheckSettingsTest, RemoteCommandCredentialsByTheirFlag) {
    CTwNode node;
    // A default node must not switch the credentials on; only the flag in Number2 does.
    EXPECT_FALSE(RCmd(node).UseCredentials);
    node.Cfg.Function.Number2 = 1;
    EXPECT_TRUE(RCmd(node).UseCredentials);
}

}  // namespace
