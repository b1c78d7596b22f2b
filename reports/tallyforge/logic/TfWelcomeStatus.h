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
