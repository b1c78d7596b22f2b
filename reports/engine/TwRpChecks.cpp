/*
 * Loads the checks, check types and check results that reports refer to, and answers whether an id
 * is selected and under which name or path it appears. Load opens a connection of its own through
 * LoadOwn, while LoadFrom reads over one the caller already has; both replace the earlier items.
 * Filters are texts of fields separated by "||", and an empty filter selects everything. Rules for
 * checks first pass through TwRpExpandRules, which uses the configuration tree to turn them into
 * check ids. Matching a check by name needs loaded items; matching by number does not.
 */
#include "reports/engine/TwRpChecks.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "config/TwCfg.h"
#include "config/TwNode.h"
#include "config/TwSettings.h"
#include "config/TwStatsTables.h"
#include "reports/engine/TwRpConnection.h"
#include "reports/engine/TwRpText.h"

namespace {

// The "||" fields of a text up to the first empty one.
std::vector<std::string> Fields(const CKvcString& text) {
    // "12||34||||56" gives 12 and 34: after 34 the rest is "||56", whose first field is empty, so
    // 56 is never reached. The views point into text, but the fields put into out are copies, so
    // the caller may change text afterwards.
    std::vector<std::string> out;
    std::string_view rest(text.str());
    while (!rest.empty()) {
        const size_t end = rest.find("||");
        const std::string_view field = rest.substr(0, end);
        if (field.empty()) break;
        out.emplace_back(field);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    return out;
}

// A text without digits converts to 0, just as "0" does; this test lets NumericMatch tell the two
// apart.
bool HasDigit(const std::string& text) {
    for (char c : text) {
        if (c >= '0' && c <= '9') return true;
    }
    return false;
}

long LeadingNumberOfDigits(const std::string& text) {
    CKvcString digits(text);
    digits.DigitsOnly();
    return std::strtol(digits.c_str(), nullptr, 10);
}

// The result of the read is not looked at: a field that yields nothing leaves the initial 0, as it
// leaves an empty text in FieldText.
int32_t FieldLong(CKvcAdo& ado, const char* name) {
    long value = 0;
    ado.GetFieldLong(name, value);
    return static_cast<int32_t>(value);
}

CKvcString FieldText(CKvcAdo& ado, const char* name) {
    CKvcString value;
    ado.GetFieldString(name, value);
    return value;
}

}  // namespace

// ---- CTwRpLookup ---------------------------------------------------------------------------

CTwRpLookup::CTwRpLookup(const char* name, int logFlag)
    : CKvcBase(name), m_ado(TwRpNewAdo(name)), m_logFlag(logFlag) {}

CTwRpLookup::~CTwRpLookup() = default;

// A non-zero connectFailure replaces the code of a failed settings read or connection; with 0 the
// original code is passed on. An error from load itself is never replaced.
int32_t CTwRpLookup::LoadOwn(const std::function<int32_t(CKvcAdo&)>& load, int32_t connectFailure) {
    if (!m_ado) return TwRpCode::kNoMemory;
    CTwReportSettings settings;
    CKvcString root;
    int32_t rc = TwRpReadReportSettings(settings, root);
    if (rc == 0)
        rc = TwRpConnect(m_ado.get(), TwRpConnectionText(settings, root.c_str()), m_logFlag);
    if (rc != 0) return connectFailure != 0 ? connectFailure : rc;
    rc = load(*m_ado);
    // The connection is closed whether or not load succeeded, and the code of load is what counts.
    m_ado->Disconnect();
    return rc;
}

// The table name goes into the SQL unquoted, so it has to be a constant, as it is in the calls
// below. A table without a first row is answered with failure, unlike in CTwRpChecks::LoadFrom,
// where only a negative code is an error.
int32_t CTwRpLookup::ReadNames(CKvcAdo& ado, const char* table, const char* nameColumn,
                               int32_t failure, NameRows& rows) {
    rows.clear();
    const std::string sql = std::string("SELECT * FROM ") + table;
    int rc = ado.MoveFirst(sql.c_str());
    if (rc != 1) return failure;
    for (; rc == 1; rc = ado.MoveNext())
        rows.emplace_back(FieldLong(ado, "ID"), FieldText(ado, nameColumn));
    return 0;
}

// With skipWithoutDigit false, a field such as "abc" counts as 0 and therefore matches id 0; with
// true it is passed over.
bool CTwRpLookup::NumericMatch(int32_t id, bool skipWithoutDigit) const {
    for (const std::string& field : Fields(m_filter)) {
        if (skipWithoutDigit && !HasDigit(field)) continue;
        if (LeadingNumberOfDigits(field) == id) return true;
    }
    return false;
}

// ---- CTwRpChecks ---------------------------------------------------------------------------

CTwRpChecks::CTwRpChecks(int logFlag) : CTwRpLookup("CTwRpChecks", logFlag) {}

// m_byId holds positions in m_items, so the two must be emptied together.
void CTwRpChecks::Clear() {
    m_items.clear();
    m_byId.clear();
}

void CTwRpChecks::Add(const CTwRpCheck& check) {
    // The size before the push is the position the new item will get, so this line must come
    // first. Positions stay right when m_items grows, where pointers to the items might not.
    m_byId.emplace(check.CheckId, m_items.size());
    m_items.push_back(check);
}

int32_t CTwRpChecks::Load() {
    // Cleared before connecting, so a failed connection leaves an empty list and not the previous
    // one. LoadFrom clears again for those who call it directly.
    Clear();
    return LoadOwn([this](CKvcAdo& ado) { return LoadFrom(ado); }, 0);
}

int32_t CTwRpChecks::LoadFrom(CKvcAdo& ado) {
    Clear();
    // A LEFT JOIN: a check whose type has no CheckTypes row is still reported, unnamed.
    const int rc = ado.MoveFirst(
        "SELECT Checks.ID, Checks.DisplayName, Checks.ExpandedFolder, Checks.CheckTypeID, "
        "CheckTypes.Name FROM Checks LEFT JOIN CheckTypes ON CheckTypes.ID = Checks.CheckTypeID "
        "ORDER BY Checks.ID");
    // Only a negative code is an error: with any other code but 1 the loop does not run, and the
    // load succeeds with no checks.
    if (rc < 0) return TwRpCode::kChecksFailed;
    for (int row = rc; row == 1; row = ado.MoveNext()) {
        CTwRpCheck check;
        check.CheckId = FieldLong(ado, "ID");
        check.DisplayName = FieldText(ado, "DisplayName");
        check.ExpandedFolder = FieldText(ado, "ExpandedFolder");
        check.CheckTypeId = FieldLong(ado, "CheckTypeID");
        check.CheckTypeName = FieldText(ado, "Name");
        Add(check);
    }
    return 0;
}

// The pointer leads into m_items, so it must not be kept across a Load, Add or Clear. An unknown
// id gives null.
const CTwRpCheck* CTwRpChecks::FindById(int32_t id) const {
    const auto found = m_byId.find(id);
    return found != m_byId.end() ? &m_items[found->second] : nullptr;
}

int CTwRpChecks::IsSelected(int32_t id) const {
    // This has to come before the test for an empty filter: rules that expanded to nothing also
    // leave the filter empty, and that would select every check.
    if (m_selectNothing) return 0;
    if (m_filter.IsEmpty()) return 1;
    if (NumericMatch(id, false)) return 1;
    const CTwRpCheck* check = FindById(id);
    if (check == nullptr) return 0;
    // The number did not match, so the fields are tried as names. The blanks around a field are
    // dropped, but the rest must equal DisplayName exactly, including case.
    for (const std::string& field : Fields(m_filter)) {
        CKvcString trimmed(field);
        trimmed.Trim();
        if (trimmed.str() == check->DisplayName.str()) return 1;
    }
    return 0;
}

// Folder "Root\Web" and name "Ping" give "Root\Web\Ping", with one separator even if the folder
// already ends in one. A check of type 1 gets "\*" after that, and an unknown id gives an empty
// text.
void CTwRpChecks::GetPath(int32_t id, CKvcString& out) const {
    out = "";
    const CTwRpCheck* check = FindById(id);
    if (check == nullptr) return;
    out = check->ExpandedFolder;
    if (!out.EndsWith("\\", 1)) out.Append("\\");
    out.Append(check->DisplayName);
    if (check->CheckTypeId == 1) out.Append("\\*");
}

int32_t CTwRpChecks::SetRuleFilter(CKvcString& rules) {
    // Noted before the expansion, which rewrites rules in place; afterwards "no rules given" and
    // "no rule matched" would look the same.
    const bool hadRules = !Fields(rules).empty();
    int32_t rc = TwRpExpandRules(rules);
    m_filter = rules;
    m_selectNothing = hadRules && rules.IsEmpty();
    if (m_selectNothing && rc == 0) rc = TwRpCode::kCheckMissing;
    // Without rules the filter selects everything, so a configuration that could not be read does
    // not matter and 0 is returned. Rules that led to nothing return the error of the expansion,
    // or kCheckMissing if there was none.
    return m_selectNothing ? rc : 0;
}

// ---- CTwRpCheckTypes and CTwRpCheckResults -----------------------------------------------

namespace {

// The member pointers let types and results share one search. The first item with the id wins, and
// out is empty when there is none.
template <typename Item, typename Id, typename Name>
void FindName(const std::vector<Item>& items, int32_t id, Id idField, Name nameField,
              CKvcString& out) {
    out = "";
    for (const Item& item : items) {
        if (item.*idField == id) {
            out = item.*nameField;
            return;
        }
    }
}

}  // namespace

CTwRpCheckTypes::CTwRpCheckTypes(int logFlag) : CTwRpLookup("CTwRpCheckTypes", logFlag) {}

int32_t CTwRpCheckTypes::Load() {
    m_items.clear();
    return LoadOwn([this](CKvcAdo& ado) { return LoadFrom(ado); }, TwRpCode::kConnectFailed);
}

// ReadNames leaves rows empty when it fails, so the old items are dropped in that case too and the
// error code is returned with an empty list.
int32_t CTwRpCheckTypes::LoadFrom(CKvcAdo& ado) {
    NameRows rows;
    const int32_t rc =
        ReadNames(ado, TwStatsText::kCheckTypes, "Name", TwRpCode::kCheckTypesFailed, rows);
    m_items.clear();
    for (auto& [id, name] : rows) {
        CTwRpCheckType type;
        type.CheckTypeId = id;
        type.Name = name;
        m_items.push_back(type);
    }
    return rc;
}

int CTwRpCheckTypes::IsSelected(int32_t id) const {
    // The condition groups as (empty or match) ? 1 : 0. Fields without a digit are not skipped
    // here, so such a field selects type 0.
    return m_filter.IsEmpty() || NumericMatch(id, false) ? 1 : 0;
}

void CTwRpCheckTypes::GetName(int32_t id, CKvcString& out) const {
    FindName(m_items, id, &CTwRpCheckType::CheckTypeId, &CTwRpCheckType::Name, out);
}

CTwRpCheckResults::CTwRpCheckResults(int logFlag) : CTwRpLookup("CTwRpCheckResults", logFlag) {}

int32_t CTwRpCheckResults::Load() {
    m_items.clear();
    return LoadOwn([this](CKvcAdo& ado) { return LoadFrom(ado); }, 0);
}

int32_t CTwRpCheckResults::LoadFrom(CKvcAdo& ado) {
    NameRows rows;
    const int32_t rc =
        ReadNames(ado, TwStatsText::kResults, "Result", TwRpCode::kResultsFailed, rows);
    m_items.clear();
    for (auto& [id, name] : rows) {
        CTwRpCheckResult result;
        result.ResultId = id;
        result.Name = name;
        m_items.push_back(result);
    }
    return rc;
}

int CTwRpCheckResults::IsSelected(int32_t id) const {
    // Fields without a digit are skipped, so a filter of words alone does not select result 0.
    return m_filter.IsEmpty() || NumericMatch(id, true) ? 1 : 0;
}

void CTwRpCheckResults::GetName(int32_t id, CKvcString& out) const {
    FindName(m_items, id, &CTwRpCheckResult::ResultId, &CTwRpCheckResult::Name, out);
}

// ---- Rule expansion ------------------------------------------------------------------------

int32_t TwRpExpandRules(CKvcString& rules) {
    // The entries are copied out before rules is emptied. Every early return below therefore
    // leaves rules empty, and SetRuleFilter recognises the failure by that.
    const std::vector<std::string> entries = Fields(rules);
    rules = "";
    auto cfg = std::make_unique<CTwCfg>("CTwCfg");
    int32_t rc = cfg->Open(1, 0);
    if (rc != 0) return rc;
    TwTreePtr tree;
    rc = cfg->LoadTree(tree, 1, 0);
    if (rc != 0) {
        tree.reset();
        cfg->Close();
        return rc;
    }
    std::unordered_set<std::string> present;
    // Keeps the first occurrence of each id, in order. If node 5 is of type 1 with the checks 7
    // and 8, "7||5||8" becomes "7||8": 7 is added, 5 brings only 8, and the last 8 is already
    // present.
    auto append = [&](const std::string& id) {
        if (!present.insert(id).second) return;
        if (!rules.IsEmpty()) rules.Append("||");
        rules.Append(id.c_str());
    };
    for (const std::string& entry : entries) {
        CKvcString trimmed(entry);
        trimmed.Trim();
        CTwNode* node = cfg->FindNode(
            tree.get(), static_cast<int32_t>(std::strtol(trimmed.c_str(), nullptr, 10)), 0);
        // An id that is no longer in the tree is dropped silently; if this happens to all of them,
        // rules ends up empty although the return value is 0.
        if (node == nullptr) continue;
        if (node->Cfg.Function.Type == 1) {
            CKvcList checks(0);
            cfg->CollectChecks(node, 1, checks, 0);
            // The cast relies on CollectChecks putting nothing but CTwNode objects into the list.
            for (CKvcBase* item = checks.GetFirst(); item != nullptr; item = checks.GetNext())
                append(std::to_string(static_cast<CTwNode*>(item)->Cfg.ID));
        } else {
            append(trimmed.str());
        }
    }
    // As on the error path above, the tree is released while the configuration is still open.
    tree.reset();
    cfg->Close();
    return 0;
}
