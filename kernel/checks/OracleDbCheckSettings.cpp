/*
 * Copies the Oracle check's fields from the node's numbered configuration slots; a nonzero Number3
 * turns the log-on on.
 */
#include "kernel/checks/OracleDbCheckSettings.h"

OracleDbCheckSettings OracleDbCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    OracleDbCheckSettings settings;
    settings.Database = function.Text7;
    settings.LogOn = function.Number3 != 0;
    settings.User = function.Text1;
    settings.StoredPassword = function.Text3;
    return settings;
}
