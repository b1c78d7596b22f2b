// The first page's verdict on the statistical database: the status icon, whether the wizard's
// buttons stay usable, and the status text, from the engine's start code, the report settings
// and the database summary against the statistics limits. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "config/TwServerSettings.h"
#include "reports/engine/TwRpTallyforge.h"

enum class TfStatusIcon { Information, Warning, Error };

struct TfWelcomeStatus {
    TfStatusIcon Icon = TfStatusIcon::Information;
    bool ButtonsEnabled = true;
    std::string Text;
};

// initializeCode: the engine's Initialize; statsEnabled: the report settings' flag. A database
// file (SQLite, kind 0) is held to the server limits, as the statistics writer does.
TfWelcomeStatus TfEvaluateWelcome(int32_t initializeCode, int32_t statsEnabled,
                                  const TwRpDatabaseInfo& info, const CTwStatsSettings& limits);

// When the calling user may not read the engine's configuration (the registry file, or the
// root's Configuration folder or database, refused by its permissions): true, with group the
// name of the group that gives access (the refused file's group when that group may read it,
// else the installation's default "tarrowind"). root ends in "/".
bool TfConfigurationRefused(const std::string& root, std::string& group);
// The first page's error for that case, in place of the open code's own text (which speaks of
// an unregistered component): the code stays, the text says who may read and how.
std::string TfConfigurationRefusedText(int32_t initializeCode, const std::string& group);
