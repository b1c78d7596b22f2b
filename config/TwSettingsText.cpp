/*
 * Turns packed setting strings into fields and, for the advanced settings, fields back into
 * strings. One constant table drives both directions of the advanced texts: each row ties a key to
 * its text index, its default, a conversion rule and an accessor for the field, so reader and
 * writer share the same keys. The backup text uses the same key lookup but then unpacks its values
 * by character position. Date-time formats and trap destinations have no keys; there a field's
 * place between separators decides its meaning.
 */
#include "config/TwSettingsText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "foundation/KvcKeyValue.h"

namespace {

// How a value of an advanced text becomes its field.
enum class Rule {
    FlagIsOne,    // set only by "1"
    // The two flag rules differ on unexpected input: a value of "2" clears a FlagIsOne field but
    // sets a FlagNotZero field.
    FlagNotZero,  // set by anything but "0"
    Decimal,
    Port,     // decimal; 0 is the trap port
    HttpLib,  // kept only when it names a folder (holds a backslash)
    AsIs,
};

// The rule and the accessor of a row must agree: HttpLib and AsIs go through text, the other rules
// through number. ApplyValue calls the accessor its rule implies without a null check. Row order
// within an index is also the order of the written text.
struct AdvancedKey {
    int index;
    const char* key;
    const char* defaultValue;
    Rule rule;
    // The field of the key: exactly one of the two is set.
    int32_t* (*number)(CTwAdvancedSettings&);
    CKvcString* (*text)(CTwAdvancedSettings&);
};

using S = CTwAdvancedSettings;

// Every key of the seven texts, in the order the writer puts them.
const AdvancedKey kAdvancedKeys[] = {
    {1, "UncertainAsError", "0", Rule::FlagIsOne, [](S& s) { return &s.UncertainAsError; },
     nullptr},
    {1, "UncertainAsSuccess", "0", Rule::FlagIsOne, [](S& s) { return &s.UncertainAsSuccess; },
     nullptr},
    {2, "HttpLib", "", Rule::HttpLib, nullptr, [](S& s) { return &s.HttpLib; }},
    {5, "Enabled", "0", Rule::FlagIsOne, [](S& s) { return &s.WebInterface.Enabled; }, nullptr},
    {5, "FreqSeconds", "0", Rule::Decimal, [](S& s) { return &s.WebInterface.FreqSeconds; },
     nullptr},
    {5, "vdir", "", Rule::AsIs, nullptr, [](S& s) { return &s.WebInterface.vdir; }},
    {6, "Enabled", "0", Rule::FlagNotZero, [](S& s) { return &s.SnmpTrapRcv.Enabled; }, nullptr},
    {6, "Port", "162", Rule::Port, [](S& s) { return &s.SnmpTrapRcv.Port; }, nullptr},
    {6, "Protocol", "0", Rule::Decimal, [](S& s) { return &s.SnmpTrapRcv.Protocol; }, nullptr},
    {6, "DefaultStatus", "8", Rule::Decimal, [](S& s) { return &s.SnmpTrapRcv.DefaultStatus; },
     nullptr},
    {6, "AllCommunities", "1", Rule::FlagNotZero,
     [](S& s) { return &s.SnmpTrapRcv.AllCommunities; }, nullptr},
    {6, "Community", "public", Rule::AsIs, nullptr, [](S& s) { return &s.SnmpTrapRcv.Community; }},
    {6, "EnableLogging", "0", Rule::FlagNotZero, [](S& s) { return &s.SnmpTrapRcv.EnableLogging; },
     nullptr},
    {6, "AdoLogging", "1", Rule::FlagNotZero, [](S& s) { return &s.SnmpTrapRcv.AdoLogging; },
     nullptr},
    {6, "AdoLogString", kTwDefaultTrapLogConnection, Rule::AsIs, nullptr,
     [](S& s) { return &s.SnmpTrapRcv.AdoLogString; }},
    {6, "AdoLogPassword", "", Rule::AsIs, nullptr,
     [](S& s) { return &s.SnmpTrapRcv.AdoLogPassword; }},
    {6, "AdoLogTable", "SnmpTraps", Rule::AsIs, nullptr,
     [](S& s) { return &s.SnmpTrapRcv.AdoLogTable; }},
    {6, "TextLog", "<TARROWROOT>Logs\\SnmpTrapsIn.txt", Rule::AsIs, nullptr,
     [](S& s) { return &s.SnmpTrapRcv.TextLog; }},
    {6, "TextSeparator", ",", Rule::AsIs, nullptr,
     [](S& s) { return &s.SnmpTrapRcv.TextSeparator; }},
    {7, "PowerShellCmd", "", Rule::AsIs, nullptr, [](S& s) { return &s.PowerShellCmd; }},
};

bool IsFlag(Rule rule) { return rule == Rule::FlagIsOne || rule == Rule::FlagNotZero; }

// Texts 2 and 6 had one character more room than the others.
size_t AdvancedTextLimit(int index) { return index == 2 || index == 6 ? 2048 : 2047; }

// Stores one looked-up value, either found in the text or the row's default, so defaults obey the
// same rules as stored values. The flag rules compare the whole value: "01" is not "1" and leaves
// a FlagIsOne field at 0.
void ApplyValue(const AdvancedKey& key, const CKvcString& value, S& settings) {
    switch (key.rule) {
        case Rule::FlagIsOne:
            *key.number(settings) = value == "1" ? 1 : 0;
            break;
        case Rule::FlagNotZero:
            *key.number(settings) = value == "0" ? 0 : 1;
            break;
        case Rule::Decimal:
            *key.number(settings) = TwKeyValueToInt(value);
            break;
        case Rule::Port: {
            // Text without leading digits converts to 0 and therefore also ends up as the trap
            // port.
            const int32_t port = TwKeyValueToInt(value);
            *key.number(settings) = port != 0 ? port : kTwDefaultTrapPort;
            break;
        }
        case Rule::HttpLib:
            *key.text(settings) = value.Contains("\\", 1) ? value : CKvcString();
            break;
        case Rule::AsIs:
            *key.text(settings) = value;
            break;
    }
}

// An empty text counts as blank because the loop finds nothing to reject; the destination parser
// relies on this to stop after the last item.
bool IsBlank(const CKvcString& text) {
    for (char c : text.str()) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

}  // namespace

// ---- TwKeyValueText --------------------------------------------------------------------------

CKvcString& TwGetKeyValue(const char* text, const char* key, const char* defaultValue,
                          CKvcString& out) {
    return KvcFindListItem(text, kTwKeyValueItemSeparator, key, defaultValue, out,
                           kTwKeyValueSeparator);
}

int32_t TwKeyValueToInt(const char* value) {
    if (value == nullptr) return 0;
    errno = 0;
    // Parsing in 64 bits lets the range checks below see values beyond 32 bits: "99999999999"
    // gives 2147483647. Beyond 64 bits strtoll itself returns its limit, which the same checks
    // clamp. Leading white space and a sign are accepted, and parsing stops at the first other
    // character, so "12abc" gives 12.
    const long long number = std::strtoll(value, nullptr, 10);
    if (number > INT32_MAX) return INT32_MAX;
    if (number < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(number);
}

// ---- Advanced settings texts -----------------------------------------------------------------

void TwParseAdvancedText(int index, const char* text, CTwAdvancedSettings& settings) {
    CKvcString value;
    for (const AdvancedKey& key : kAdvancedKeys) {
        // The index has to be part of the match because keys repeat: "Enabled" belongs to both
        // text 5 and text 6. Fields of other indexes stay untouched, so one settings object can be
        // filled by a call per text, in any order.
        if (key.index != index) continue;
        TwGetKeyValue(text, key.key, key.defaultValue, value);
        ApplyValue(key, value, settings);
    }
}

CKvcString& TwFormatAdvancedText(int index, const CTwAdvancedSettings& settings, CKvcString& out) {
    // These indexes have no table rows, so without this branch they would come out empty, as an
    // index outside 1 to 7 does.
    if (index == 3 || index == 4) {
        out = kTwAdvancedReservedText;
        return out;
    }
    // The accessors of the table take a mutable object; here they are only read through.
    auto& source = const_cast<CTwAdvancedSettings&>(settings);
    std::string text;
    // Joins the rows of this index with separators only between items. Text 5 with the web
    // interface on, 30 seconds and folder "tw" becomes "Enabled:=1;;FreqSeconds:=30;;vdir:=tw".
    for (const AdvancedKey& key : kAdvancedKeys) {
        if (key.index != index) continue;
        if (!text.empty()) text += kTwKeyValueItemSeparator;
        text += key.key;
        text += kTwKeyValueSeparator;
        if (key.number != nullptr) {
            const int32_t number = *key.number(source);
            // Any nonzero flag is written as 1; a FlagIsOne field holding 5 would otherwise be
            // read back as off.
            text += std::to_string(IsFlag(key.rule) ? (number != 0 ? 1 : 0) : number);
        } else {
            text += key.text(source)->str();
        }
    }
    // The limit counts bytes and the cut takes the end of the text, so the keys latest in table
    // order are affected first. A key cut away entirely takes its default on the next read.
    if (text.size() > AdvancedTextLimit(index)) text.resize(AdvancedTextLimit(index));
    out = text;
    return out;
}

// ---- Automatic backup text -------------------------------------------------------------------

int32_t TwDefaultBackupTime() {
    struct tm local = {};
    // Years count from 1900 and months from 0, while days count from 1. The third of January keeps
    // the result positive in every time zone: at UTC+14 it is 194400 - 50400 = 144000, so it
    // cannot be mistaken for the stored 0 or for mktime's -1.
    local.tm_year = 70;
    local.tm_mon = 0;
    local.tm_mday = 3;
    local.tm_hour = 6;
    // A negative value makes mktime work out itself whether daylight saving applied on that date.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    // 06:00 UTC of that day, should the zone data fail.
    if (when == static_cast<time_t>(-1)) return 194400;
    return static_cast<int32_t>(when);
}

void TwParseAutoBackupText(const char* text, CTwAutoBackupSettings& settings) {
    CKvcString value;

    TwGetKeyValue(text, "BackupEnabled", "0", value);
    settings.Enabled = value == "1" ? 1 : 0;

    // Seven day characters, Monday first; the flags are kept Sunday first.
    TwGetKeyValue(text, "BackupSchedules", "0010010||0", value);
    CKvcString days;
    value.GetToken("||", "", days, 0);
    for (int i = 0; i < 7; ++i) {
        const bool set = i < days.GetLength() && days.str()[static_cast<size_t>(i)] == '1';
        // Shifts Monday-first positions to Sunday-first slots: position 0 goes to slot 1 and
        // position 6 wraps to slot 0. The default "0010010" has ones at positions 2 and 5, which
        // set slots 3 and 6, Wednesday and Saturday. Days missing from a short text are off.
        settings.Days[static_cast<size_t>((i + 1) % 7)] = set ? 1 : 0;
    }
    CKvcString time;
    value.GetToken("||", "0", time, 1);
    errno = 0;
    const long long stored = std::strtoll(time, nullptr, 10);
    // Unlike TwKeyValueToInt, an out-of-range number is not clamped here; it falls back to the
    // default time, as 0 and non-numeric text do.
    const bool usable = stored != 0 && stored >= INT32_MIN && stored <= INT32_MAX;
    settings.Time = usable ? static_cast<int32_t>(stored) : TwDefaultBackupTime();

    TwGetKeyValue(text, "BackupWhat", "11", value);
    for (int i = 0; i < kTwBackupPartCount; ++i) {
        // Positions follow TwBackupPart, and parts past the end of the text are off: the default
        // "11" selects the configuration and the scripts only.
        const bool set = i < value.GetLength() && value.str()[static_cast<size_t>(i)] == '1';
        settings.What[static_cast<size_t>(i)] = set ? 1 : 0;
    }

    // An empty folder would put the backups at the top of the file system.
    TwGetKeyValue(text, "BackupDirectory", kTwDefaultBackupFolder, value);
    settings.Folder = value.IsEmpty() ? CKvcString(kTwDefaultBackupFolder) : value;
}

// ---- Date and time formats -------------------------------------------------------------------

void TwParseDateTimeText(const char* text, CTwDateTimeSettings& settings) {
    // Null is treated as an empty text, which yields both default formats.
    CKvcString trimmed(text != nullptr ? text : "");
    trimmed.Trim();
    trimmed.GetToken("||", kTwDefaultDateFormat, settings.DateFormat, 0);
    trimmed.GetToken("||", kTwDefaultTimeFormat, settings.TimeFormat, 1);
}

// ---- SNMP trap destinations ------------------------------------------------------------------

int TwParseTrapDestinations(const char* text, std::vector<CTwTrapDestination>& out) {
    out.clear();
    const CKvcString all(text != nullptr ? text : "");
    CKvcString item;
    CKvcString field;
    for (int i = 0; i < kTwMaxTrapDestinations; ++i) {
        // Asking for an item past the end gives "", so the blank check below also ends the loop
        // when the list is shorter than the maximum. Items behind a blank one are not read.
        all.GetToken("||", "", item, i);
        if (IsBlank(item)) break;
        // A fresh object for each item keeps values of the previous destination from carrying
        // over.
        CTwTrapDestination destination;
        item.GetToken("~~", "", destination.Agent, 0);
        item.GetToken("~~", "", destination.Community, 1);
        item.GetToken("~~", "", destination.Oid, 2);
        // The fields are positional, with the value between its type and the version:
        // "h~~c~~1.3~~2~~x~~1~~6" gives OidType 2, OidValue "x", Version 1 and GenericTrap 6.
        // Missing numeric fields become 0.
        destination.OidType = TwKeyValueToInt(item.GetToken("~~", "", field, 3));
        item.GetToken("~~", "", destination.OidValue, 4);
        destination.Version = TwKeyValueToInt(item.GetToken("~~", "", field, 5));
        destination.GenericTrap = TwKeyValueToInt(item.GetToken("~~", "", field, 6));
        out.push_back(std::move(destination));
    }
    return static_cast<int>(out.size());
}
