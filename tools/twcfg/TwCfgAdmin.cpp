#include "tools/twcfg/TwCfgAdmin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "config/TwCredentials.h"
#include "config/TwIPC.h"
#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "foundation/KvcErrorCatalogue.h"
#include "platform/text/AsciiCase.h"
#include "tools/twcfg/TwCfgIni.h"
#include "tools/twcfg/TwCfgNodeRules.h"

namespace {

constexpr int32_t kErrNotOpened = 25004;
constexpr int32_t kErrBadImport = 25203;  // "Failed to convert configuration file"

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool ParseInt32(std::string_view text, int32_t& value) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool IsSingleRow(const TwCfgTable& table) {
    return table.defaultKeys.size() == 1 && table.defaultKeys[0] == 1;
}

// Text3 and Text4 of every check are kept as passwords in their scrambled form (the logon, web
// and proxy passwords), which the checks that read them unscramble before use.
bool IsNodePasswordColumn(int prop) {
    return prop == TwNodeProp::Text3 || prop == TwNodeProp::Text4;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Describe(int32_t code) {
    CKvcString text;
    KvcDescribeErrorWithCode(code, text);
    return text.c_str();
}

// The node's DependentIds fields, as the dependency calculator reads them: split at ";",
// trimmed, up to the first empty field.
std::vector<std::string> DependencyFields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view field = Trim(std::string_view(text).substr(start, end - start));
        if (field.empty()) break;
        fields.emplace_back(field);
        start = end + 1;
    }
    return fields;
}

// The fields a new check needs to run whose empty text fails it (a limit or port read as 0,
// options that test nothing, a script without a time-out).
void SetNewCheckDefaults(CTwCfgRecord& node, int32_t type) {
    for (const auto& [prop, value] : TwNewCheckDefaults(type)) node.SetText(prop, value);
}

std::string TypeLabel(int32_t type) {
    const char* name = TwCheckTypeName(type);
    return std::string(name != nullptr && *name != '\0' ? name : "unknown") + " (type " +
           std::to_string(type) + ")";
}

// What a node's password columns are, for a refusal of another column.
std::string PasswordColumnsOf(int32_t type) {
    const std::vector<TwNodePasswordField> fields = TwNodePasswordFields(type);
    if (fields.empty()) return TypeLabel(type) + " takes no password";
    std::string text = "the password columns of " + TypeLabel(type) + " are ";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) text += ", ";
        text += TwNodeColumnName(fields[i].prop) + " (" + fields[i].what + ")";
    }
    return text;
}

// The export keeps the passwords a check reads in clear in the scrambled form too, so that
// the file holds none in clear; the mark tells them from a clear value, which files written
// by hand and older exports hold (a community may well be all hex digits). The key comes from
// the node and column: an unchanged configuration exports to the same text.
constexpr std::string_view kExportScrambledMark = "scrambled:";

std::string ScrambledForExport(int32_t id, int prop, std::string_view plain) {
    uint32_t hash = 2166136261u;
    for (uint32_t value : {static_cast<uint32_t>(id), static_cast<uint32_t>(prop)}) {
        for (int shift = 0; shift < 32; shift += 8) {
            hash = (hash ^ ((value >> shift) & 0xFF)) * 16777619u;
        }
    }
    return std::string(kExportScrambledMark) +
           TwScramblePasswordWithKey(plain,
                                     {static_cast<uint8_t>(hash), static_cast<uint8_t>(hash >> 8),
                                      static_cast<uint8_t>(hash >> 16)});
}

std::string Unscrambled(const std::string& scrambled) {
    CKvcString text(scrambled.c_str());
    text.Unscramble();
    return text.str();
}

struct ImportedRow {
    std::unique_ptr<CTwCfgRecord> record;
    int line;
    std::map<int, int> keyLines;  // the line of each key given
};

// The longest text an imported value may hold: what one value of the Manager's exchange
// files carries, far above any field of the configuration.
constexpr size_t kImportMaxTextBytes = 65535;

// Rows the store would take but the engine cannot use: a text longer than any field holds,
// a node of an unknown type, a root that is no folder, a check below a check, a check without
// a scan interval. Each is refused with the line of its section.
template <class Refuse>
void RefuseUnusableRows(const std::map<TwCfgKind, std::vector<ImportedRow>>& rows,
                        const Refuse& refuse) {
    for (const auto& [kind, kindRows] : rows) {
        const TwCfgTable& table = TwCfgTableOf(kind);
        for (const ImportedRow& row : kindRows) {
            for (const TwCfgColumn& column : table.columns) {
                if (TwCfgIsNumeric(column.type)) continue;
                const size_t size = row.record->GetText(column.prop).size();
                if (size > kImportMaxTextBytes) {
                    refuse(row.line, std::string(column.name) + " holds " + std::to_string(size) +
                                         " bytes, more than the " +
                                         std::to_string(kImportMaxTextBytes) + " a text may hold");
                }
            }
        }
    }

    const auto found = rows.find(TwCfgKind::Node);
    if (found == rows.end()) return;
    std::unordered_map<int32_t, int32_t> typeOf;
    for (const ImportedRow& row : found->second) {
        typeOf.emplace(row.record->GetNumber(TwNodeProp::ID),
                       row.record->GetNumber(TwNodeProp::Type));
    }
    for (const ImportedRow& row : found->second) {
        const int32_t id = row.record->GetNumber(TwNodeProp::ID);
        const int32_t type = row.record->GetNumber(TwNodeProp::Type);
        const std::string label = "node " + std::to_string(id);
        if (id == kTwCfgRootId) {
            if (type != TW_NODE_FOLDER)
                refuse(row.line, label + ", the root, must be a folder (Type=1)");
            continue;
        }
        if (type != TW_NODE_FOLDER && !TwIsKnownCheckType(type)) {
            refuse(row.line, label + " has the unknown type " + std::to_string(type));
            continue;
        }
        const int32_t parent = row.record->GetNumber(TwNodeProp::ParentID);
        const auto parentType = typeOf.find(parent);
        if (parentType != typeOf.end() && parentType->second != TW_NODE_FOLDER) {
            refuse(row.line, label + ": its parent " + std::to_string(parent) +
                                 " is a check; only folders hold nodes");
        }
        const int32_t interval = row.record->GetNumber(TwNodeProp::ScanInterval);
        if (type != TW_NODE_FOLDER && interval < 1) {
            refuse(row.line, label + ": ScanInterval " + std::to_string(interval) +
                                 "; a check needs at least 1 second between its scans");
        }
    }
}

}  // namespace

bool TwIsScrambledForm(std::string_view text) {
    if (text.empty()) return true;
    if (text.size() < 8 || text.size() % 2 != 0) return false;
    for (char c : text) {
        if (HexDigit(c) < 0) return false;
    }
    return true;
}

CTwCfgAdmin::CTwCfgAdmin(std::string_view rootFolder) : m_root(Trim(rootFolder)) {
    if (m_root.empty() || m_root.back() != '/') m_root += '/';
    CKvcString path;
    TwGetConfigDbOdbcString(m_root.c_str(), path);
    m_dbPath = path.c_str();
}

int32_t CTwCfgAdmin::Error(int32_t code, std::string message) {
    m_messages.push_back(std::move(message));
    return code;
}

int32_t CTwCfgAdmin::StoreError(int32_t code, std::string_view what) {
    return Error(code, std::string(what) + ": " + Describe(code));
}

bool CTwCfgAdmin::OpenForUpdate(CTwCfgStoreSqlite& store) {
    if (::access(m_dbPath.c_str(), F_OK) != 0) {
        Error(kErrNotOpened, "no configuration database at " + m_dbPath + " (run 'twcfg init')");
        return false;
    }
    const int32_t code = store.OpenForUpdate();
    if (code != 0) {
        store.Close();
        StoreError(code, "cannot open " + m_dbPath);
        return false;
    }
    return true;
}

int32_t CTwCfgAdmin::Commit(CTwCfgStoreSqlite& store, bool settingsChanged) {
    const int32_t code = store.Close();
    if (code != 0) return StoreError(code, "the change was not saved");
    StampChange(settingsChanged);
    return 0;
}

void CTwCfgAdmin::StampChange(bool settingsChanged) {
    // The kernel compares the stamps with those it loaded with: a new value makes it reload.
    CTwIPC ipc(m_root.c_str(), "twcfg");
    bool stamped = ipc.SetUpdateStamps(1, 1) == 0;
    if (settingsChanged) stamped = ipc.SetGlobalSettingsStamp() == 0 && stamped;
    if (!stamped) {
        m_messages.push_back(
            "warning: the change stamps of the control file could not be "
            "written; a running kernel reloads only when restarted");
    }
}

// ---- init -----------------------------------------------------------------------------------

int32_t CTwCfgAdmin::Init(std::string_view rootName) {
    m_messages.clear();
    struct stat st {};
    if (::stat(m_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Error(25208, "the root folder " + m_root + " does not exist");
    }
    const std::string folder = m_root + "Configuration";
    // The folder holds the credentials and passwords: no access for others.
    if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
        return Error(25208, "cannot create " + folder + ": " + std::strerror(errno));
    }
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Error(25208, folder + " is not a folder");
    }
    if ((st.st_mode & 0027) != 0 && ::chmod(folder.c_str(), st.st_mode & 0750) != 0) {
        m_messages.push_back("warning: cannot restrict the access rights of " + folder);
    }
    const int32_t code = CTwCfgStoreSqlite::CreateDatabase(m_dbPath, rootName);
    if (code == 25006) return Error(code, "the database " + m_dbPath + " exists already");
    if (code != 0) return StoreError(code, "cannot create " + m_dbPath);
    StampChange(true);
    return 0;
}

// ---- export ---------------------------------------------------------------------------------

int32_t CTwCfgAdmin::Export(std::string& text) {
    m_messages.clear();
    text.clear();
    if (::access(m_dbPath.c_str(), F_OK) != 0) {
        return Error(kErrNotOpened, "no configuration database at " + m_dbPath);
    }
    CTwCfgStoreSqlite store(m_dbPath);
    int32_t code = store.Open();
    std::string out =
        "; Tarrowind configuration, database version " + std::string(kTwCfgDatabaseVersion) +
        ".\n; Passwords are in their scrambled form, which is not encryption: keep this file "
        "private.\n";
    for (const TwCfgTable& table : TwCfgTables()) {
        if (code != 0) break;
        int ordinal = 0;
        code = store.ForEachRecord(table.kind, [&](const ITwCfgRecord& record) {
            const std::string key = record.GetText(1);
            int32_t numericKey = 0;
            ParseInt32(key, numericKey);
            // A settings row that holds nothing and is at its defaults (an unused view or text
            // setting) is left out: the import gives it back as it was.
            if (table.kind != TwCfgKind::Node && table.kind != TwCfgKind::Meta &&
                table.kind != TwCfgKind::ServerCredentials) {
                bool holdsNothing = true;
                for (const TwCfgColumn& column : table.columns) {
                    if (column.prop == 1) continue;
                    const std::string value = record.GetText(column.prop);
                    if ((!value.empty() && value != "0") ||
                        value != TwCfgDefaultValue(table, numericKey, column)) {
                        holdsNothing = false;
                        break;
                    }
                }
                if (holdsNothing) return true;
            }
            out += "\n";
            if (table.kind == TwCfgKind::Smtp) {
                out += numericKey != 0 ? "; the primary SMTP server\n"
                                       : "; the secondary SMTP server\n";
            }
            out += "[";
            out += table.name;
            if (table.kind == TwCfgKind::ServerCredentials) {
                out += " " + std::to_string(++ordinal);
            } else if (!IsSingleRow(table)) {
                out += " " + key;
            }
            out += "]\n";
            // Every key, defaults included, so that the text shows what a section can hold.
            const int32_t type =
                table.kind == TwCfgKind::Node ? record.GetNumber(TwNodeProp::Type) : 0;
            for (const TwCfgColumn& column : table.columns) {
                std::string value = record.GetText(column.prop);
                const auto password = table.kind == TwCfgKind::Node
                                          ? TwFindNodePasswordField(type, column.prop)
                                          : std::nullopt;
                if (password && !password->scrambled) {
                    const std::string plain = TwNodeTextField(value, password->field);
                    if (!plain.empty()) {
                        value =
                            TwWithNodeTextField(value, password->field,
                                                ScrambledForExport(numericKey, column.prop, plain));
                    }
                }
                TwAppendIniEntry(out, column.name, value);
            }
            return true;
        });
        if (code != 0) StoreError(code, std::string("cannot read ") + table.name);
    }
    store.Close();
    if (code != 0) return code;
    text = std::move(out);
    return 0;
}

// ---- import ---------------------------------------------------------------------------------

int32_t CTwCfgAdmin::Import(std::string_view text) {
    m_messages.clear();
    std::vector<TwIniSection> sections;
    std::string parseError;
    if (!TwParseIni(text, sections, parseError)) return Error(kErrBadImport, parseError);

    std::map<TwCfgKind, std::vector<ImportedRow>> rows;
    std::map<TwCfgKind, std::set<std::string>> keys;  // lower case for the credentials
    size_t errors = 0;
    const auto refuse = [&](int line, const std::string& what) {
        m_messages.push_back("line " + std::to_string(line) + ": " + what);
        ++errors;
    };

    for (const TwIniSection& section : sections) {
        const std::string_view name = section.name;
        const size_t blank = name.find_first_of(" \t");
        const std::string_view tableName = name.substr(0, blank);
        const std::string_view suffix =
            blank == std::string_view::npos ? std::string_view() : Trim(name.substr(blank));
        const TwCfgTable* table = TwCfgFindTable(tableName);
        if (!table) {
            refuse(section.line, "unknown section [" + section.name + "]");
            continue;
        }
        int32_t key = 1;
        if (table->kind == TwCfgKind::ServerCredentials) {
            key = 0;
        } else if (IsSingleRow(*table)) {
            if (!suffix.empty() && suffix != "1") {
                refuse(section.line,
                       std::string(table->name) + " has one section, without a number");
                continue;
            }
        } else if (!ParseInt32(suffix, key)) {
            refuse(section.line,
                   "[" + section.name + "]: the section name must end with the record's number");
            continue;
        }
        if (table->kind == TwCfgKind::Node && key < 1) {
            refuse(section.line, "node IDs start at 1");
            continue;
        }
        auto record = CTwCfgStoreSqlite::NewRecord(table->kind, key);
        std::map<int, int> keyLines;
        bool ok = true;
        for (size_t entry = 0; entry < section.entries.size(); ++entry) {
            const auto& [column, value] = section.entries[entry];
            const TwCfgColumn* def = TwCfgFindColumn(*table, column);
            if (!def) {
                refuse(section.line, "[" + section.name + "] has no key " + column);
                ok = false;
                continue;
            }
            if (def->prop == 1 && table->kind != TwCfgKind::ServerCredentials) {
                int32_t given = 0;
                if (!ParseInt32(value, given) || given != key) {
                    refuse(section.line,
                           "[" + section.name + "]: " + column + " must be " + std::to_string(key));
                    ok = false;
                }
                continue;
            }
            const bool password =
                def->type == TwCfgColumnType::Secret ||
                (table->kind == TwCfgKind::Node && IsNodePasswordColumn(def->prop));
            if (password && !TwIsScrambledForm(value)) {
                refuse(section.line,
                       "[" + section.name + "] " + column +
                           ": not a scrambled password; set it with 'twcfg password'");
                ok = false;
                continue;
            }
            if (!record->SetText(def->prop, value)) {
                refuse(section.line, "[" + section.name + "] " + column + ": \"" + value +
                                         "\" is not a valid number");
                ok = false;
            }
            keyLines[def->prop] = section.entryLines[entry];
        }
        if (ok && table->kind == TwCfgKind::Node) {
            // The passwords of the type beyond Text3 and Text4. Those the check reads in clear
            // are stored in clear: as given, or unscrambled when the export marked them.
            const int32_t type = record->GetNumber(TwNodeProp::Type);
            for (const TwNodePasswordField& field : TwNodePasswordFields(type)) {
                if (IsNodePasswordColumn(field.prop)) continue;
                const std::string given = TwNodeTextField(record->GetText(field.prop), field.field);
                if (!field.scrambled) {
                    if (given.rfind(kExportScrambledMark, 0) != 0) continue;
                    const std::string scrambled = given.substr(kExportScrambledMark.size());
                    if (TwIsScrambledForm(scrambled)) {
                        record->SetText(field.prop,
                                        TwWithNodeTextField(record->GetText(field.prop),
                                                            field.field, Unscrambled(scrambled)));
                        continue;
                    }
                    refuse(section.line, "[" + section.name + "] " + TwNodeColumnName(field.prop) +
                                             ": " + field.what + " of " + TypeLabel(type) +
                                             " is marked scrambled but is not in that form");
                    ok = false;
                } else if (!TwIsScrambledForm(given)) {
                    refuse(section.line, "[" + section.name + "] " + TwNodeColumnName(field.prop) +
                                             ": " + field.what + " of " + TypeLabel(type) +
                                             " is not a scrambled password; set it with "
                                             "'twcfg password'");
                    ok = false;
                }
            }
        }
        if (!ok) continue;
        if (table->kind == TwCfgKind::Meta) {
            const std::string version = record->GetText(TwMetaProp::Version);
            if (version != kTwCfgDatabaseVersion) {
                refuse(section.line, "database version " + version +
                                         " cannot be imported (this build reads " +
                                         kTwCfgDatabaseVersion + ")");
                continue;
            }
        }
        std::string rowKey = record->GetText(1);
        if (table->kind == TwCfgKind::ServerCredentials) {
            const std::string server(Trim(rowKey));
            if (server.empty()) {
                refuse(section.line, "[" + section.name + "] needs a Server");
                continue;
            }
            record->SetText(TwCredentialsProp::Server, server);
            rowKey = tw::platform::text::ToLower(server);
        }
        if (!keys[table->kind].insert(rowKey).second) {
            refuse(section.line, "[" + section.name + "] repeats a record given before");
            continue;
        }
        rows[table->kind].push_back(
            ImportedRow{std::move(record), section.line, std::move(keyLines)});
    }

    RefuseUnusableRows(rows, refuse);

    // Settings the checks would run with but not as they read; a value that can never work
    // is refused. Each names the line of its key (of the section when the key is missing).
    TwNodeRulesContext context;
    for (const ImportedRow& row : rows[TwCfgKind::DistributionGroup]) {
        if (row.record->GetNumber(TwGroupProp::NotificationTypeID) == kTwNotificationEmail)
            context.emailGroups.insert(row.record->GetNumber(TwGroupProp::ID));
    }
    for (const ImportedRow& row : rows[TwCfgKind::Node]) {
        const std::string label =
            "[Nodes " + std::to_string(row.record->GetNumber(TwNodeProp::ID)) + "] ";
        for (const TwNodeFinding& finding : TwReviewNode(*row.record, context)) {
            auto given = row.keyLines.find(finding.prop);
            if (given == row.keyLines.end()) given = row.keyLines.find(finding.otherProp);
            const int line = given != row.keyLines.end() ? given->second : row.line;
            if (finding.never) {
                refuse(line, label + finding.text);
            } else {
                m_messages.push_back("warning: line " + std::to_string(line) + ": " + label +
                                     finding.text);
            }
        }
    }

    // A file with neither nodes nor settings (empty, only comments, the wrong file) would
    // replace the whole tree with a lone root folder.
    const bool holdsRecords = std::any_of(rows.begin(), rows.end(), [](const auto& kindRows) {
        return kindRows.first != TwCfgKind::Meta && !kindRows.second.empty();
    });
    if (errors == 0 && !holdsRecords) {
        m_messages.push_back("the text holds no nodes and no settings");
        ++errors;
    }

    // The root folder always exists and has no parent.
    std::vector<ImportedRow>& nodes = rows[TwCfgKind::Node];
    if (!keys[TwCfgKind::Node].count(std::to_string(kTwCfgRootId))) {
        auto root = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, kTwCfgRootId);
        root->SetText(TwNodeProp::Name, "Tarrowind");
        nodes.insert(nodes.begin(), ImportedRow{std::move(root), 0, {}});
        m_messages.push_back("warning: no section [Nodes 1]; the root folder gets its defaults");
    }
    std::vector<TwTreeLink> links;
    for (ImportedRow& row : nodes) {
        if (row.record->GetNumber(TwNodeProp::ID) == kTwCfgRootId)
            row.record->SetNumber(TwNodeProp::ParentID, 0);
        links.push_back(TwTreeLink{row.record->GetNumber(TwNodeProp::ID),
                                   row.record->GetNumber(TwNodeProp::ParentID),
                                   row.record->GetNumber(TwNodeProp::Position)});
    }
    std::string tree;
    TwTreeProblems problems;
    TwBuildTreeText(links, tree, &problems);
    for (int32_t id : problems.cycles) {
        m_messages.push_back("node " + std::to_string(id) + " is on a cycle of parents");
        ++errors;
    }
    for (int32_t id : problems.tooDeep) {
        m_messages.push_back("node " + std::to_string(id) + " is deeper than " +
                             std::to_string(kTwCfgMaxTreeLevel) + " levels");
        ++errors;
    }
    if (!problems.orphans.empty()) {
        std::unordered_map<int32_t, const ImportedRow*> byId;
        for (const ImportedRow& row : nodes)
            byId.emplace(row.record->GetNumber(TwNodeProp::ID), &row);
        for (int32_t id : problems.orphans) {
            const ImportedRow& row = *byId.at(id);
            const int32_t parent = row.record->GetNumber(TwNodeProp::ParentID);
            refuse(row.line, "node " + std::to_string(id) + " is not in the tree: its parent " +
                                 std::to_string(parent) +
                                 (byId.count(parent) ? " is not in the tree" : " does not exist"));
        }
    }
    if (errors != 0) {
        m_messages.push_back("nothing imported");
        return kErrBadImport;
    }

    CTwCfgStoreSqlite store(m_dbPath);
    if (!OpenForUpdate(store)) return kErrNotOpened;
    int32_t code = 0;
    for (const TwCfgTable& table : TwCfgTables()) {
        if (code != 0) break;
        code = store.DeleteAllRecords(table.kind);
        const std::set<std::string>& givenKeys = keys[table.kind];
        for (int32_t key : table.defaultKeys) {
            if (code != 0) break;
            if (givenKeys.count(std::to_string(key))) continue;
            code = store.PutRecord(table.kind, *CTwCfgStoreSqlite::NewRecord(table.kind, key));
        }
        for (const ImportedRow& row : rows[table.kind]) {
            if (code != 0) break;
            code = store.PutRecord(table.kind, *row.record);
        }
        if (code != 0) StoreError(code, std::string("cannot write ") + table.name);
    }
    if (code != 0) {
        store.CancelChanges();
        store.Close();
        m_messages.push_back("nothing imported");
        return code;
    }
    return Commit(store, true);
}

// ---- check ----------------------------------------------------------------------------------

int32_t CTwCfgAdmin::Check() {
    m_messages.clear();
    m_problems = 0;
    m_warnings = 0;
    if (::access(m_dbPath.c_str(), F_OK) != 0) {
        return Error(kErrNotOpened, "no configuration database at " + m_dbPath);
    }
    CTwCfgStoreSqlite store(m_dbPath);
    store.Open();
    const auto problem = [&](std::string text) {
        m_messages.push_back(std::move(text));
        ++m_problems;
    };
    const auto warning = [&](const std::string& text) {
        m_messages.push_back("warning: " + text);
        ++m_warnings;
    };

    std::vector<TwTreeLink> links;
    int32_t code = store.GetTreeLinks(links);
    std::unordered_map<int32_t, int32_t> parentOf;
    if (code == 0) {
        for (const TwTreeLink& link : links) parentOf.emplace(link.id, link.parent);
        std::string tree;
        TwTreeProblems tp;
        TwBuildTreeText(links, tree, &tp);
        for (int32_t id : tp.orphans) {
            const int32_t parent = parentOf[id];
            problem("node " + std::to_string(id) + " is not in the tree: its parent " +
                    std::to_string(parent) +
                    (parentOf.count(parent) ? " is not in the tree" : " does not exist"));
        }
        for (int32_t id : tp.cycles)
            problem("node " + std::to_string(id) + " is on a cycle of parents");
        for (int32_t id : tp.tooDeep) {
            problem("node " + std::to_string(id) + " is deeper than " +
                    std::to_string(kTwCfgMaxTreeLevel) + " levels");
        }
    }
    TwNodeRulesContext context;
    if (code == 0) {
        code = store.ForEachRecord(TwCfgKind::DistributionGroup, [&](const ITwCfgRecord& group) {
            if (group.GetNumber(TwGroupProp::NotificationTypeID) == kTwNotificationEmail)
                context.emailGroups.insert(group.GetNumber(TwGroupProp::ID));
            return true;
        });
    }
    if (code == 0) {
        code = store.ForEachRecord(TwCfgKind::Node, [&](const ITwCfgRecord& node) {
            const int32_t id = node.GetNumber(TwNodeProp::ID);
            const int32_t type = node.GetNumber(TwNodeProp::Type);
            const std::string label =
                "node " + std::to_string(id) + " (" + node.GetText(TwNodeProp::Name) + ")";
            if (id == kTwCfgRootId && type != TW_NODE_FOLDER)
                problem(label + ": the root is not a folder");
            if (type != TW_NODE_FOLDER && !TwIsKnownCheckType(type)) {
                problem(label + " has the unknown type " + std::to_string(type));
            }
            for (const std::string& field :
                 DependencyFields(node.GetText(TwNodeProp::DependentIds))) {
                int32_t named = 0;
                if (!ParseInt32(field, named) || !parentOf.count(named)) {
                    problem(label + " names the dependent \"" + field + "\", which is no node");
                }
            }
            if (type == TW_NODE_FOLDER || !TwIsKnownCheckType(type)) return true;
            for (const TwNodeFinding& finding : TwReviewNode(node, context)) {
                if (finding.never) {
                    problem(label + ": " + finding.text);
                } else {
                    warning(label + ": " + finding.text);
                }
            }
            return true;
        });
    }
    if (code == 0 && !parentOf.count(kTwCfgRootId)) problem("the root folder (node 1) is missing");
    store.Close();
    if (code != 0) return StoreError(code, "cannot read " + m_dbPath);
    return 0;
}

// ---- node edits -----------------------------------------------------------------------------

int32_t CTwCfgAdmin::ApplyAssignments(CTwCfgRecord& node,
                                      const std::vector<std::string>& assignments) {
    const TwCfgTable& table = TwCfgTableOf(TwCfgKind::Node);
    std::map<int, std::string> before;  // each assigned column's value before the change
    for (const std::string& assignment : assignments) {
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos)
            return Error(kTwCfgErrNodesUpdate, "\"" + assignment + "\" is not Column=Value");
        const std::string_view column = Trim(std::string_view(assignment).substr(0, equals));
        const std::string value = assignment.substr(equals + 1);
        const TwCfgColumn* def = TwCfgFindColumn(table, column);
        if (!def) return Error(kTwCfgErrNodesUpdate, "nodes have no column " + std::string(column));
        if (def->prop == TwNodeProp::ID)
            return Error(kTwCfgErrNodesUpdate, "the ID of a node cannot change");
        if (def->type == TwCfgColumnType::Secret ||
            (IsNodePasswordColumn(def->prop) && !value.empty())) {
            return Error(kTwCfgErrNodesUpdate,
                         std::string(def->name) +
                             " holds a scrambled password: set it with 'twcfg password Nodes ID " +
                             def->name + "', never on the command line");
        }
        before.emplace(def->prop, node.GetText(def->prop));
        if (!node.SetText(def->prop, value)) {
            return Error(kTwCfgErrNodesUpdate,
                         std::string(def->name) + ": \"" + value + "\" is not a valid number");
        }
    }
    // The passwords of the node's type (as it is after the change) come only through 'twcfg
    // password'; a text that holds one in a "||" field keeps the stored password there.
    const int32_t type = node.GetNumber(TwNodeProp::Type);
    for (const auto& [prop, old] : before) {
        const auto password = TwFindNodePasswordField(type, prop);
        if (!password) continue;
        const std::string name = TwNodeColumnName(prop);
        if (!TwNodeTextField(node.GetText(prop), password->field).empty()) {
            return Error(kTwCfgErrNodesUpdate, name + " of " + TypeLabel(type) + " holds " +
                                                   password->what +
                                                   ": set it with 'twcfg password Nodes ID " +
                                                   name + "', never on the command line");
        }
        const std::string kept = TwNodeTextField(old, password->field);
        if (password->field >= 0 && !kept.empty())
            node.SetText(prop, TwWithNodeTextField(node.GetText(prop), password->field, kept));
    }
    return 0;
}

int32_t CTwCfgAdmin::CheckTreeAfter(CTwCfgStoreSqlite& store) {
    std::vector<TwTreeLink> links;
    int32_t code = store.GetTreeLinks(links);
    if (code != 0) return StoreError(code, "cannot read the tree");
    std::string tree;
    TwTreeProblems problems;
    code = TwBuildTreeText(links, tree, &problems);
    if (code != 0) {
        return Error(code, problems.cycles.empty()
                               ? "the change would put nodes deeper than 20 levels"
                               : "the change would make a cycle of parents");
    }
    return 0;
}

int32_t CTwCfgAdmin::AddNode(int32_t parent, int32_t type, std::string_view name,
                             const std::vector<std::string>& assignments, int32_t& id) {
    m_messages.clear();
    id = 0;
    if (type != TW_NODE_FOLDER && !TwIsKnownCheckType(type)) {
        return Error(kTwCfgErrNodesInsert, "unknown node type " + std::to_string(type));
    }
    CTwCfgStoreSqlite store(m_dbPath);
    if (!OpenForUpdate(store)) return kErrNotOpened;
    int32_t code = 0;
    TwCfgRecordPtr parentRecord;
    if (store.GetRecord(TwCfgKind::Node, std::to_string(parent), parentRecord) != 0) {
        code = Error(kTwCfgErrNodesInsert, "parent " + std::to_string(parent) + " does not exist");
    } else if (parentRecord->GetNumber(TwNodeProp::Type) != TW_NODE_FOLDER) {
        code = Error(kTwCfgErrNodesInsert, "parent " + std::to_string(parent) + " is not a folder");
    }
    int32_t newId = 0;
    if (code == 0 && (code = store.NewNodeId(newId)) != 0) StoreError(code, "no new node ID");
    std::unique_ptr<CTwCfgRecord> node;
    if (code == 0) {
        // Appended after the parent's last child.
        int32_t position = 0;
        std::vector<TwTreeLink> links;
        code = store.GetTreeLinks(links);
        for (const TwTreeLink& link : links) {
            if (link.parent == parent && link.id != kTwCfgRootId)
                position = std::max(position, link.position + 1);
        }
        node = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, newId);
        node->SetText(TwNodeProp::Name, name);
        node->SetNumber(TwNodeProp::Type, type);
        node->SetNumber(TwNodeProp::ParentID, parent);
        node->SetNumber(TwNodeProp::Position, position);
        SetNewCheckDefaults(*node, type);
        if (code == 0) code = ApplyAssignments(*node, assignments);
    }
    if (code == 0) {
        // The assignments may have moved the node.
        if ((code = store.PutRecord(TwCfgKind::Node, *node)) != 0)
            StoreError(code, "cannot add the node");
    }
    if (code == 0) code = CheckTreeAfter(store);
    if (code != 0) {
        store.CancelChanges();
        store.Close();
        return code;
    }
    code = Commit(store, false);
    if (code == 0) id = newId;
    return code;
}

int32_t CTwCfgAdmin::SetNode(int32_t id, const std::vector<std::string>& assignments) {
    m_messages.clear();
    CTwCfgStoreSqlite store(m_dbPath);
    if (!OpenForUpdate(store)) return kErrNotOpened;
    TwCfgRecordPtr read;
    int32_t code = store.GetRecord(TwCfgKind::Node, std::to_string(id), read);
    if (code != 0) StoreError(code, "node " + std::to_string(id));
    auto node = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, id);
    if (code == 0) {
        for (const TwCfgColumn& column : TwCfgTableOf(TwCfgKind::Node).columns) {
            node->SetText(column.prop, read->GetText(column.prop));
        }
        code = ApplyAssignments(*node, assignments);
    }
    if (code == 0 && (code = store.PutRecord(TwCfgKind::Node, *node)) != 0)
        StoreError(code, "cannot change the node");
    if (code == 0) code = CheckTreeAfter(store);
    if (code != 0) {
        store.CancelChanges();
        store.Close();
        return code;
    }
    return Commit(store, false);
}

int32_t CTwCfgAdmin::DeleteNode(int32_t id) {
    m_messages.clear();
    if (id == kTwCfgRootId) return Error(kTwCfgErrNodesDelete, "the root folder cannot be deleted");
    CTwCfgStoreSqlite store(m_dbPath);
    if (!OpenForUpdate(store)) return kErrNotOpened;
    std::vector<TwTreeLink> links;
    int32_t code = store.GetTreeLinks(links);
    std::unordered_multimap<int32_t, int32_t> children;
    bool exists = false;
    for (const TwTreeLink& link : links) {
        children.emplace(link.parent, link.id);
        exists = exists || link.id == id;
    }
    if (code == 0 && !exists)
        code = Error(kTwCfgErrNodesEnd, "node " + std::to_string(id) + " does not exist");
    // The subtree, with a visited set: a stored cycle must not loop.
    std::vector<int32_t> doomed{id};
    std::unordered_set<int32_t> seen{id};
    for (size_t i = 0; code == 0 && i < doomed.size(); ++i) {
        const auto [first, last] = children.equal_range(doomed[i]);
        for (auto it = first; it != last; ++it) {
            if (it->second != kTwCfgRootId && seen.insert(it->second).second)
                doomed.push_back(it->second);
        }
    }
    for (size_t i = 0; code == 0 && i < doomed.size(); ++i) {
        if ((code = store.DeleteNode(doomed[i])) != 0)
            StoreError(code, "node " + std::to_string(doomed[i]));
    }
    if (code != 0) {
        store.CancelChanges();
        store.Close();
        return code;
    }
    code = Commit(store, false);
    if (code == 0) m_messages.push_back("deleted " + std::to_string(doomed.size()) + " node(s)");
    return code;
}

// ---- passwords ------------------------------------------------------------------------------

int32_t CTwCfgAdmin::SetPassword(std::string_view tableName, std::string_view key,
                                 std::string_view columnName, std::string_view password) {
    m_messages.clear();
    const TwCfgTable* table = TwCfgFindTable(tableName);
    if (!table) return Error(kErrBadImport, "unknown table " + std::string(tableName));
    const TwCfgColumn* column = TwCfgFindColumn(*table, columnName);
    const bool nodeText =
        column && table->kind == TwCfgKind::Node && column->type == TwCfgColumnType::Text;
    if (!column || (column->type != TwCfgColumnType::Secret && !nodeText)) {
        return Error(table->updateError, std::string(table->name) + " has no password column " +
                                             std::string(columnName));
    }
    CTwCfgStoreSqlite store(m_dbPath);
    if (!OpenForUpdate(store)) return kErrNotOpened;
    const std::string rowKey = key.empty() && IsSingleRow(*table) ? "1" : std::string(key);
    TwCfgRecordPtr read;
    int32_t code = store.GetRecord(table->kind, rowKey, read);
    if (code != 0) StoreError(code, std::string(table->name) + " " + rowKey);
    std::string stored;
    if (code == 0 && !nodeText) stored = TwScramblePassword(password);
    if (code == 0 && nodeText) {
        const int32_t type = read->GetNumber(TwNodeProp::Type);
        const auto field = TwFindNodePasswordField(type, column->prop);
        if (type == TW_NODE_FOLDER) {
            code =
                Error(table->updateError,
                      "node " + rowKey + " is a folder: it has no password column " + column->name);
        } else if (!field) {
            code = Error(table->updateError, "node " + rowKey + " has no password column " +
                                                 column->name + ": " + PasswordColumnsOf(type));
        } else if (field->field >= 0 && !field->scrambled &&
                   password.find("||") != std::string_view::npos) {
            code = Error(table->updateError, std::string(column->name) + " holds " + field->what +
                                                 ", which cannot hold \"||\"");
        } else {
            stored = TwWithNodeTextField(
                read->GetText(column->prop), field->field,
                field->scrambled ? TwScramblePassword(password) : std::string(password));
        }
    }
    if (code == 0) {
        read->SetText(column->prop, stored);
        if ((code = store.PutRecord(table->kind, *read)) != 0)
            StoreError(code, "cannot store the password");
    }
    if (code != 0) {
        store.CancelChanges();
        store.Close();
        return code;
    }
    return Commit(store, table->kind != TwCfgKind::Node);
}

int32_t CTwCfgAdmin::SetCredentials(std::string_view server, std::string_view user,
                                    std::string_view password) {
    m_messages.clear();
    CTwCfgRecord record(TwCfgTableOf(TwCfgKind::ServerCredentials));
    record.SetText(TwCredentialsProp::Server, Trim(server));
    record.SetText(TwCredentialsProp::User, Trim(user));
    record.SetText(TwCredentialsProp::Password, TwScramblePassword(password));
    CTwCfgStoreSqlite store(m_dbPath);
    if (!OpenForUpdate(store)) return kErrNotOpened;
    const int32_t code = store.PutRecord(TwCfgKind::ServerCredentials, record);
    if (code != 0) {
        store.CancelChanges();
        store.Close();
        return Error(code, "server and user must not be empty or hold \";;\" or \"||\"");
    }
    return Commit(store, true);
}
