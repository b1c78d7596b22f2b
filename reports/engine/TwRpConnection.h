// The report engine's way to the statistical database: the connection text of the report
// settings made ready (root, password, local file path) and a read-only connection with the
// engine's time-outs. Called on the thread that owns the objects given.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/KvcAdo.h"
#include "foundation/KvcString.h"

class CTwCfg;
class CTwReportSettings;

// A database object with the engine's time-outs, initialised; null when that fails.
std::unique_ptr<CKvcAdo> TwRpNewAdo(const char* name);
// The ready connection text of the settings; root is the engine root ("" leaves
// "<TARROWROOT>" to the settings reader, which has put it in already).
CKvcString TwRpConnectionText(const CTwReportSettings& settings, const char* root);
// Connects read-only, logging the masked text: 0, 25000 (no object), 25300 (empty text)
// or 25301.
int32_t TwRpConnect(CKvcAdo* ado, const CKvcString& connectionText, int logFlag);
// Opens a configuration of its own and reads the report settings: 0 or the error.
int32_t TwRpReadReportSettings(CTwReportSettings& settings, CKvcString& root);
