// The lookup lists of the report engine, each loaded from the statistical database through
// a read-only connection of its own: the checks (Checks with their type names), the check
// types and the result names, each with the filter of a report definition; and the expansion
// of a definition's rules (folder and check ids of the monitoring tree) into check ids.
// Every list is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/KvcAdo.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"

class CTwRpCheck : public CKvcBase {
public:
    int32_t CheckId = 0;
    int32_t CheckTypeId = 0;
    CKvcString DisplayName;
    CKvcString ExpandedFolder;  // "\" and the folder names above the check, each with "\"
    CKvcString CheckTypeName;   // "" for a type the CheckTypes table does not name
};

class CTwRpCheckType : public CKvcBase {
public:
    int32_t CheckTypeId = 0;
    CKvcString Name;
};

class CTwRpCheckResult : public CKvcBase {
public:
    CKvcString Name;
    int32_t ResultId = 0;
};

// What the three lists share: their own database object and a filter text of "||" fields.
class CTwRpLookup : public CKvcBase {
public:
    explicit CTwRpLookup(const char* name, int logFlag);
    ~CTwRpLookup() override;

    void SetFilter(const char* filter) { m_filter = filter != nullptr ? filter : ""; }
    const CKvcString& GetFilter() const { return m_filter; }

protected:
    using NameRows = std::vector<std::pair<int32_t, CKvcString>>;

    // Runs load over the list's own database object, connected with the report settings of a
    // configuration of its own: load's code, 25204 (no database object), or the connection's
    // code (replaced by connectFailure when that is not 0).
    int32_t LoadOwn(const std::function<int32_t(CKvcAdo&)>& load, int32_t connectFailure);
    // The ID and name column of every row of a name table; 0, or failure when the query
    // fails or gives no row.
    static int32_t ReadNames(CKvcAdo& ado, const char* table, const char* nameColumn,
                             int32_t failure, NameRows& rows);
    // The numeric walk of the filter: a field selects when the leading number of its digits
    // equals id. skipWithoutDigit skips fields holding no digit.
    bool NumericMatch(int32_t id, bool skipWithoutDigit) const;

    std::unique_ptr<CKvcAdo> m_ado;
    CKvcString m_filter;
    int m_logFlag;
};

class CTwRpChecks : public CTwRpLookup {
public:
    explicit CTwRpChecks(int logFlag = 0);

    // 0, 25304 (query failed) or the connection's code; an empty table is an empty list.
    int32_t Load();
    // The same over a connected database object (borrowed).
    int32_t LoadFrom(CKvcAdo& ado);

    const CTwRpCheck* FindById(int32_t id) const;
    int Contains(int32_t id) const { return FindById(id) != nullptr ? 1 : 0; }
    // With no filter every check; a select-nothing filter none; else a field naming the id,
    // or a trimmed field equal to the check's display name.
    int IsSelected(int32_t id) const;
    // The folder with its trailing backslash and the display name ("\*" added for a folder).
    void GetPath(int32_t id, CKvcString& out) const;
    // Expands the rule list in place into check ids and makes it the filter. A rule list that
    // names no existing node, or whose expansion fails, selects no check at all; the code of
    // that (the expansion's error, or 25312) is returned.
    int32_t SetRuleFilter(CKvcString& rules);
    bool SelectsNothing() const { return m_selectNothing; }

    const std::vector<CTwRpCheck>& Items() const { return m_items; }
    void Add(const CTwRpCheck& check);
    void Clear();

private:
    std::vector<CTwRpCheck> m_items;
    std::unordered_map<int32_t, size_t> m_byId;  // first row of each id
    bool m_selectNothing = false;
};

class CTwRpCheckTypes : public CTwRpLookup {
public:
    explicit CTwRpCheckTypes(int logFlag = 0);
    // 0, 25305 (query failed or empty) or 25301.
    int32_t Load();
    int32_t LoadFrom(CKvcAdo& ado);
    int IsSelected(int32_t id) const;
    void GetName(int32_t id, CKvcString& out) const;
    const std::vector<CTwRpCheckType>& Items() const { return m_items; }

private:
    std::vector<CTwRpCheckType> m_items;
};

class CTwRpCheckResults : public CTwRpLookup {
public:
    explicit CTwRpCheckResults(int logFlag = 0);
    // 0, 25306 (query failed or empty) or the connection's code.
    int32_t Load();
    int32_t LoadFrom(CKvcAdo& ado);
    int IsSelected(int32_t id) const;
    void GetName(int32_t id, CKvcString& out) const;
    const std::vector<CTwRpCheckResult>& Items() const { return m_items; }

private:
    std::vector<CTwRpCheckResult> m_items;
};

// The rule list (node ids up to the first empty "||" field) becomes the "||" list of the
// check ids it names, each once: a folder gives every check below it. 0, 25204 or the
// configuration's error, which leaves the list empty.
int32_t TwRpExpandRules(CKvcString& rules);
