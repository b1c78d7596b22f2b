/*
 * Decides which stored values are secrets and builds the form that may stay in the database file.
 * TwCfgPublicForm picks the rule from the kind of record, the column and, for a node, its check
 * type; the text it then returns is empty or comes from one of two redactors. Both redactors copy
 * the text item by item and empty only the secret values, so names, order and separators survive.
 * RedactTrapReceiverText hands a connection text nested in a setting to TwCfgRedactConnectionText.
 * The functions keep no state between calls.
 */
#include "config/TwCfgStoreSecrets.h"

#include "config/TwNames.h"
#include "platform/text/AsciiCase.h"

namespace {

using tw::platform::text::EqualsNoCase;

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// "<%PASSWORD%>" with blanks inside the brackets and in any letter case.
bool IsPasswordMarker(std::string_view value) {
    value = Trim(value);
    // The brackets need four characters of their own: in "<%>" the same "%" would otherwise count
    // for both ends, and size() - 4 below would wrap around.
    if (value.size() < 4 || !value.starts_with("<%") || !value.ends_with("%>")) return false;
    return EqualsNoCase(Trim(value.substr(2, value.size() - 4)), "PASSWORD");
}

// Where the item that starts at pos ends: the next ";" or "||", or the end.
size_t ItemEnd(std::string_view text, size_t pos) {
    // A single "|" belongs to the value. In "Pwd=a|b;DSN=x" the item that starts at 0 ends at 7,
    // the semicolon.
    for (size_t i = pos; i < text.size(); ++i) {
        if (text[i] == ';') return i;
        if (text[i] == '|' && i + 1 < text.size() && text[i + 1] == '|') return i;
    }
    return text.size();
}

// The receiver's community and the password of its trap log, in the settings text
// "Key:=value;;Key:=value".
std::string RedactTrapReceiverText(std::string_view text) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t end = text.find(";;", pos);
        const std::string_view item =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // The first ":=" divides name and value, so a later one stays part of the value. An item
        // without it is copied as it is.
        const size_t mark = item.find(":=");
        const std::string_view key = mark == std::string_view::npos ? item : item.substr(0, mark);
        if (mark != std::string_view::npos &&
            (EqualsNoCase(Trim(key), "Community") || EqualsNoCase(Trim(key), "AdoLogPassword"))) {
            // Keeps the name and its ":=": "Community:=abc;;Port:=162" becomes
            // "Community:=;;Port:=162".
            out.append(item.substr(0, mark + 2));
        } else if (mark != std::string_view::npos && EqualsNoCase(Trim(key), "AdoLogString")) {
            out.append(item.substr(0, mark + 2));
            out += TwCfgRedactConnectionText(item.substr(mark + 2));
        } else {
            out.append(item);
        }
        if (end == std::string_view::npos) break;
        out += ";;";
        pos = end + 2;
    }
    return out;
}

// ID of the one Advanced text that is redacted; the others have no public form of their own.
constexpr int kTrapReceiverText = 6;

}  // namespace

std::string TwCfgSecretsPath(std::string_view dbPath) {
    std::string path(dbPath);
    path += ".secrets";
    return path;
}

std::string TwCfgRedactConnectionText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    // The test admits pos == size, which happens when the text is empty or ends in a separator;
    // the item is then empty and the loop stops at the break.
    while (pos <= text.size()) {
        const size_t end = ItemEnd(text, pos);
        const std::string_view item = text.substr(pos, end - pos);
        const std::string_view key = Trim(item);
        size_t nameLength = 0;
        if (StartsWithNoCase(key, "pwd=")) nameLength = 4;
        if (StartsWithNoCase(key, "password=")) nameLength = 9;
        if (nameLength != 0 && !IsPasswordMarker(key.substr(nameLength))) {
            // key is a view into item, so the pointer difference is the number of leading blanks.
            // For " Pwd=abc" that is 1, plus 4 for the name: " Pwd=" is kept and the rest dropped.
            out.append(item.substr(0, static_cast<size_t>(key.data() - item.data()) + nameLength));
        } else {
            out.append(item);
        }
        if (end >= text.size()) break;
        const size_t separator = text[end] == ';' ? 1 : 2;
        out.append(text.substr(end, separator));
        pos = end + separator;
    }
    return out;
}

// Must list every kind that TwCfgPublicForm has a rule for, as that function returns nullopt at
// once for the others, even for a column of type Secret.
bool TwCfgKindHasSecrets(TwCfgKind kind) {
    switch (kind) {
        case TwCfgKind::Node:
        case TwCfgKind::Sms:
        case TwCfgKind::Pager:
        case TwCfgKind::Msn:
        case TwCfgKind::Log:
        case TwCfgKind::Report:
        case TwCfgKind::SnmpTraps:
        case TwCfgKind::ServerCredentials:
        case TwCfgKind::Advanced:
            return true;
        default:
            return false;
    }
}

// Callers compare the result with the stored value: if they differ, the value carries a secret. A
// Secret column is decided by its type alone; the switch is reached only by Text columns.
std::optional<std::string> TwCfgPublicForm(TwCfgKind kind, const ITwCfgRecord& record, int prop) {
    if (!TwCfgKindHasSecrets(kind)) return std::nullopt;
    const TwCfgTable& table = TwCfgTableOf(kind);
    if (prop < 1 || prop > static_cast<int>(table.columns.size())) return std::nullopt;
    const TwCfgColumn& column = table.columns[prop - 1];
    if (column.type == TwCfgColumnType::Secret) return std::string();
    if (column.type != TwCfgColumnType::Text) return std::nullopt;

    switch (kind) {
        case TwCfgKind::Node: {
            if (column.reserved) return std::nullopt;
            if (prop < TwNodeProp::Text0 || prop > TwNodeProp::Text14) return std::nullopt;
            // Text3 and Text4 are the passwords of every check type that logs on.
            if (prop == TwNodeProp::Text3 || prop == TwNodeProp::Text4) return std::string();
            // The type comes from the record itself, so the caller must pass one with its Type
            // filled in; the same text property can be a secret for one check type and plain for
            // another.
            const int32_t type = record.GetNumber(TwNodeProp::Type);
            if (type == TW_CHECK_SNMP_GET && prop == TwNodeProp::Text7) return std::string();
            if (type == TW_CHECK_RADIUS && prop == TwNodeProp::Text8) return std::string();
            // POP3 server, account and password; own SMTP server with its login and password.
            if (type == TW_CHECK_SMTP_TO_POP3 &&
                (prop == TwNodeProp::Text8 || prop == TwNodeProp::Text10)) {
                return std::string();
            }
            // Connection texts of the database checks and of the probe logs.
            return TwCfgRedactConnectionText(record.GetText(prop));
        }
        case TwCfgKind::Log:
            if (prop == TwLogProp::DbConnection)
                return TwCfgRedactConnectionText(record.GetText(prop));
            return std::nullopt;
        case TwCfgKind::Report:
            if (prop == TwReportProp::DbConnection)
                return TwCfgRedactConnectionText(record.GetText(prop));
            return std::nullopt;
        case TwCfgKind::SnmpTraps:
            // Every destination carries its community.
            if (prop == TwSnmpTrapsProp::Destinations) return std::string();
            return std::nullopt;
        case TwCfgKind::ServerCredentials:
            if (prop == TwCredentialsProp::User) return std::string();
            return std::nullopt;
        case TwCfgKind::Advanced:
            if (prop == TwTextSettingProp::Value &&
                record.GetNumber(TwTextSettingProp::ID) == kTrapReceiverText) {
                return RedactTrapReceiverText(record.GetText(prop));
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}
