/*
 * Keeps one constant description of the statistics and log tables, and turns configured connection
 * texts into texts ready to open. The table list is built on first use and shared by all callers;
 * the lookup by name hands out pointers into it. The connection functions hold no state: one fills
 * in root and password and then makes a file path local, another uses the same classification to
 * tell whether a text names a database file.
 */
#include "config/TwStatsTables.h"

#include <string>

#include "foundation/KvcAdo.h"
#include "foundation/KvcPath.h"
#include "platform/db/ConnectionText.h"

namespace db = tw::platform::db;

const std::vector<TwStatsTable>& TwStatsTables() {
    using Col = TwStatsColumnType;
    // GraphData repeats the first four columns of ReportData, but holds DataVal as BigInt instead
    // of Text and has no Explanation. The vector is const and lives until the program ends, so
    // pointers to its tables stay valid.
    static const std::vector<TwStatsTable> tables = {
        {TwStatsText::kReportData,
         TwStatsSchema::Statistics,
         true,
         {{"TimeSecs", Col::Int},
          {"TimeString", Col::Text},
          {"CheckID", Col::Int},
          {"ResultID", Col::Int},
          {"DataVal", Col::Text},
          {"Explanation", Col::Text}}},
        {TwStatsText::kGraphData,
         TwStatsSchema::Statistics,
         true,
         {{"TimeSecs", Col::Int},
          {"TimeString", Col::Text},
          {"CheckID", Col::Int},
          {"ResultID", Col::Int},
          {"DataVal", Col::BigInt}}},
        {TwStatsText::kChecks,
         TwStatsSchema::Statistics,
         false,
         {{"CheckTypeID", Col::Int},
          {"Host", Col::Text},
          {"DisplayName", Col::Text},
          {"ExpandedFolder", Col::Text},
          {"ExpandedFolderIDs", Col::Text}}},
        {TwStatsText::kCheckTypes, TwStatsSchema::Statistics, false, {{"Name", Col::Text}}},
        {TwStatsText::kResults, TwStatsSchema::Statistics, false, {{"Result", Col::Text}}},
        {TwStatsText::kLog,
         TwStatsSchema::Log,
         true,
         {{"TimeSecs", Col::Int},
          {"TimeString", Col::Text},
          {"CheckID", Col::Int},
          {"CheckName", Col::Text},
          {"CheckTypeID", Col::Int},
          {"ResultID", Col::Int},
          {"DataVal", Col::Text},
          {"Explanation", Col::Text}}},
    };
    return tables;
}

const TwStatsTable* TwStatsFindTable(const char* name) {
    if (name == nullptr) return nullptr;
    for (const TwStatsTable& table : TwStatsTables()) {
        // Made a string so that the characters are compared, not the addresses of two literals.
        if (std::string(table.Name) == name) return &table;
    }
    return nullptr;
}

// ---- Connection texts --------------------------------------------------------------------------

CKvcString TwMakeDbConnectionText(const char* configured, const char* scrambledPassword,
                                  const char* root) {
    CKvcString text(configured != nullptr ? configured : "");
    // The root goes in before the password, so a password that happens to contain the root marker
    // keeps it.
    text.Replace("<TARROWROOT>", root != nullptr ? root : "", 0);
    CKvcString password(scrambledPassword != nullptr ? scrambledPassword : "");
    password.Unscramble();
    text.ReplaceMarker("PASSWORD", password.c_str());

    // The file of a file database is a stored Windows path: make it local.
    const db::ConnectionTarget target = db::ClassifyConnectionText(text.str(), "MSDASQL");
    if (target.backend != db::Backend::Sqlite || target.file.empty()) return text;
    for (const db::ConnectionAttribute& attribute : db::ParseConnectionText(text.str())) {
        if (!attribute.hasValue || attribute.value != target.file) continue;
        CKvcString local;
        KvcToLocalPath(target.file.c_str(), root, local);
        std::string value = local.str();
        // A semicolon separates attributes, so a path such as /data/a;b.mdb would be cut in two
        // without quotes.
        if (value.find(';') != std::string::npos) value = "\"" + value + "\"";
        std::string result = text.str();
        result.replace(attribute.valueBegin, attribute.valueEnd - attribute.valueBegin, value);
        // Only the first match is replaced: the new value may differ in length, which would shift
        // the offsets of the attributes behind it.
        return CKvcString(result);
    }
    return text;
}

bool TwIsDbFileConnection(const char* connectionText, CKvcString* file) {
    const db::ConnectionTarget target =
        db::ClassifyConnectionText(connectionText != nullptr ? connectionText : "", "MSDASQL");
    if (target.backend != db::Backend::Sqlite || target.file.empty()) return false;
    // Written only when the answer is true; otherwise the caller's text stays as it was.
    if (file != nullptr) *file = target.file.c_str();
    return true;
}

CKvcString TwMaskConnectionText(const char* connectionText) {
    CKvcString masked;
    CKvcAdo::MaskPassword(connectionText, masked);
    return masked;
}
