// Settings stored as texts that pack many values: TwKeyValueText ("key:=value" items joined
// by ";;"), the seven advanced settings texts (read with their defaults and written back),
// the automatic backup text, the date-time formats and the SNMP trap destinations
// (TwTrapDestinationsText). Pure functions over caller-owned values; any thread may call.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "config/TwSettings.h"
#include "foundation/KvcString.h"

// ---- TwKeyValueText --------------------------------------------------------------------------

inline constexpr const char* kTwKeyValueItemSeparator = ";;";
inline constexpr const char* kTwKeyValueSeparator = ":=";

// The trimmed value of the item whose trimmed key equals key, letter case ignored; else
// defaultValue. Returns out.
CKvcString& TwGetKeyValue(const char* text, const char* key, const char* defaultValue,
                          CKvcString& out);
// The value as a decimal number: its leading digits, 0 when it has none, saturated to 32 bits.
int32_t TwKeyValueToInt(const char* value);

// ---- Advanced settings texts (ITwCfgStore::GetAdvancedSettings index 1 to 7) -----------------

inline constexpr int kTwAdvancedTexts = 7;
// The text of the unused indexes 3 and 4.
inline constexpr const char* kTwAdvancedReservedText = "Reserved";
inline constexpr const char* kTwDefaultTrapLogConnection =
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<TARROWROOT>Logs\\SnmpTrapsIn.mdb";
inline constexpr int32_t kTwDefaultTrapPort = 162;

// Sets every field that text index (1 to 7) holds, each from its key or its default; the
// reserved texts 3 and 4 and any other index set nothing.
void TwParseAdvancedText(int index, const char* text, CTwAdvancedSettings& settings);
// The text of index (1 to 7) with the keys in their fixed order and flags as 0 or 1; texts 2
// and 6 are cut at 2,048 characters, the others at 2,047. Any other index gives "".
CKvcString& TwFormatAdvancedText(int index, const CTwAdvancedSettings& settings, CKvcString& out);

// ---- Automatic backup text -------------------------------------------------------------------

// 06:00 local time of 1970-01-03, with the daylight saving of that date: the stored backup
// time 0 stands for it.
int32_t TwDefaultBackupTime();
// Fills every field from the text; missing keys take their defaults: off, Wednesday and
// Saturday at 06:00, the configuration database and scripts, the folder below (also for
// an empty folder).
void TwParseAutoBackupText(const char* text, CTwAutoBackupSettings& settings);
inline constexpr const char* kTwDefaultBackupFolder = "<TARROWROOT>\\TW_SUBDIR_SAVECONFIGURATIONS";

// ---- Date and time formats -------------------------------------------------------------------

inline constexpr const char* kTwDefaultDateFormat = "mm/dd/yyyy";
inline constexpr const char* kTwDefaultTimeFormat = "hh:mm:ss tt";

// The trimmed text split at "||": the date format, then the time format; an empty or
// missing field takes its default.
void TwParseDateTimeText(const char* text, CTwDateTimeSettings& settings);

// ---- SNMP trap destinations ------------------------------------------------------------------

inline constexpr int kTwMaxTrapDestinations = 16;

// One item of a TwTrapDestinationsText: seven fields separated by "~~".
struct CTwTrapDestination {
    CKvcString Agent;  // host
    CKvcString Community;
    CKvcString Oid;
    int32_t OidType = 0;  // a TwSnmpValueType code
    CKvcString OidValue;
    int32_t Version = 0;  // SNMP protocol version
    int32_t GenericTrap = 0;
};

// The destinations of an expanded text (items separated by "||"): at most 16, ending at the
// first empty item. Returns their number.
int TwParseTrapDestinations(const char* text, std::vector<CTwTrapDestination>& out);
