/*
 * Reads the script file, its parameters and its time limit into the caller's settings, overwriting
 * all three fields.
 */
#include "kernel/checks/ScriptFileSettings.h"

#include "kernel/checks/CheckOptions.h"

namespace {

// The option character position of the time limit.
constexpr int kOptionTimeLimit = 0;

}  // namespace

void ReadScriptFileSettings(const CTwNode& node, ScriptFileSettings& settings) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    settings.Script = function.Text7;
    settings.Parameters = {function.Text9,  function.Text10, function.Text11,
                           function.Text12, function.Text13, function.Text14};
    // With the option set, 30 seconds give 30000; above 2147483 seconds the product no longer fits
    // TimeoutMs.
    settings.TimeoutMs =
        CheckOptionSetWhenOne(function.Text6, kOptionTimeLimit) ? function.Number1 * 1000 : 0;
}
