// Which stored values are secrets, and the form the group-readable configuration file keeps of
// them. The desktop users' group reads the database file; every secret lives in a companion
// file that only its owner (root, the kernel and twcfg) reads, and the database keeps its
// public form: "" for a password, a community or a whole text of accounts, and for a
// connection text the text with its password values emptied. The store joins the two when it
// can open the companion, so its readers see the full values; without it they see the public
// forms. Only the accounts of the two SMTP servers stay in the database: the report wizard
// mails its reports through them. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/TwCfgSchema.h"
#include "config/TwCfgStore.h"

// The companion file of a database file: "<dbPath>.secrets".
std::string TwCfgSecretsPath(std::string_view dbPath);

// True when a row of the kind can hold a secret in some property.
bool TwCfgKindHasSecrets(TwCfgKind kind);

// The public form of the property's value when the property holds a secret in this record
// (for a node, by its check type); nullopt for a property that holds none.
std::optional<std::string> TwCfgPublicForm(TwCfgKind kind, const ITwCfgRecord& record, int prop);

// The connection text with the value of every "Pwd=" and "Password=" item (any letter case,
// at the start or after ";" or "||") emptied; a value that is only the "<%PASSWORD%>" marker is
// kept, as it names no secret.
std::string TwCfgRedactConnectionText(std::string_view text);
