/*
 * Reads the probe check's settings from a node, filling in a default model and default bounds so
 * that later code needs no test for missing fields.
 */
#include "kernel/checks/HttpSensatronicsCheckSettings.h"

#include "config/TwNames.h"
#include "config/TwSettingsText.h"
#include "kernel/checks/CheckOptions.h"

namespace {

// The option positions of the check: the wanted temperature scale, and the probe log.
constexpr int kOptionScale = 5;
constexpr int kOptionLog = 6;

}  // namespace

HttpSensatronicsCheckSettings HttpSensatronicsCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    HttpSensatronicsCheckSettings settings;
    settings.Host = function.Text5;
    settings.Temperature = function.Type == TW_CHECK_TEMPERATURE;
    // Kept as the raw character; an option text too short to name a scale gives '\0', which counts
    // as Fahrenheit.
    settings.Scale = CheckOptionAt(function.Text6, kOptionScale);
    settings.Model = TwKeyValueToInt(function.Text7.c_str());
    // 0 stands for no model, so it cannot be configured as one.
    if (settings.Model == 0) settings.Model = kSensatrDefaultModel;
    settings.ProbeId = TwKeyValueToInt(function.Text8.c_str());
    // Both bounds share one field, lower first: "10|30" gives "10" and "30", while "10" alone
    // leaves the upper bound at "-999.9".
    function.Text9.GetToken("|", kCheckSensatronicsNoBound, settings.LowerBound, 0);
    function.Text9.GetToken("|", kCheckSensatronicsNoBound, settings.UpperBound, 1);
    settings.LogValue = CheckOptionSetWhenOne(function.Text6, kOptionLog);
    settings.LogSettings = function.Text11;
    settings.LogStoredPassword = function.Text3;
    return settings;
}
