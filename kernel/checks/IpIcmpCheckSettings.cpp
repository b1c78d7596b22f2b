/*
 * Reads the ping check's host and its four numbers from text fields, without range checks on them.
 */
#include "kernel/checks/IpIcmpCheckSettings.h"

#include <cstdlib>

#include "config/TwSettingsText.h"

IpIcmpCheckSettings IpIcmpCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    IpIcmpCheckSettings settings;
    settings.Host = function.Text5;
    settings.LimitMs = TwKeyValueToInt(function.Text7.c_str());
    // llabs works on 64 bits, so "-3" gives 3 and even the lowest 32-bit number has a positive
    // counterpart.
    settings.Retries = std::llabs(TwKeyValueToInt(function.Text8.c_str()));
    settings.DataBytes = TwKeyValueToInt(function.Text9.c_str());
    settings.TimeToLive = TwKeyValueToInt(function.Text10.c_str());
    return settings;
}
