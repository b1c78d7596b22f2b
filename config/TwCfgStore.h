// ITwCfgStore: the door to the configuration database (nodes, tree, settings, credentials,
// distribution groups, web views), and ITwCfgRecord, one record read and written by property
// number. Every call leaves its result in GetLastError (0 or a code of 25000-25220) and also
// returns it. A store object belongs to the thread that created it; records it hands out are
// owned by the caller and independent of the store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Codes the store gives (texts in foundation/KvcErrorCatalogue.h).
inline constexpr int32_t kTwCfgErrNoRecordObject = 25001;  // a record getter gave no record
inline constexpr int32_t kTwCfgErrCannotOpen = 25004;      // database missing or unreadable
inline constexpr int32_t kTwCfgErrNotOpened = 25005;       // Close without Open
inline constexpr int32_t kTwCfgErrNodesQuery = 25020;      // node query failed (bad filter too)
inline constexpr int32_t kTwCfgErrNodesEnd = 25021;        // node loop: no (more) records
inline constexpr int32_t kTwCfgErrNodesUpdate = 25022;
inline constexpr int32_t kTwCfgErrNodesInsert = 25024;
inline constexpr int32_t kTwCfgErrNodesDelete = 25025;
inline constexpr int32_t kTwCfgErrCredentialsQuery = 25035;
inline constexpr int32_t kTwCfgErrInvalidTree = 25050;  // cycle, or deeper than 20 levels
inline constexpr int32_t kTwCfgErrTreeQuery = 25060;
inline constexpr int32_t kTwCfgErrGroupsQuery = 25122;  // group query failed (bad filter too)
inline constexpr int32_t kTwCfgErrGroupsEnd = 25123;    // group loop: no (more) records

// True for the codes that end a record loop normally (FindNext* past the last record, or a
// FindFirst* that matched nothing); any other non-zero code is a failure.
inline bool TwCfgIsEndOfRecords(int32_t code) {
    return code == kTwCfgErrNodesEnd || code == kTwCfgErrGroupsEnd;
}

// One record. Properties are numbered from 1 in the record's interface order (the node
// record: 1 ID, 2 Name, ... 52 Text6, 53 Text5, ...; see config/TwCfgSchema.h for every
// kind). A number property read as text gives its decimal form, a text read as a number its
// leading decimal value; a number outside the record gives 0 or "" and a setter refuses it
// (false).
class ITwCfgRecord {
public:
    virtual ~ITwCfgRecord() = default;

    virtual int PropertyCount() const = 0;
    virtual int32_t GetNumber(int prop) const = 0;
    virtual int64_t GetNumber64(int prop) const = 0;  // times (sysCreated)
    virtual std::string GetText(int prop) const = 0;
    virtual bool SetNumber(int prop, int64_t value) = 0;
    virtual bool SetText(int prop, std::string_view value) = 0;
};

// The node record of FindFirstNode/FindNextNode.
using ITwCfgNodeRecord = ITwCfgRecord;

// A null record means "not a record object": the caller reports 25001.
using TwCfgRecordPtr = std::unique_ptr<ITwCfgRecord>;

class ITwCfgStore {
public:
    virtual ~ITwCfgStore() = default;

    // Result of the previous call: 0 or a configuration error code.
    virtual int32_t GetLastError() const = 0;

    // Open/Close bracket a group of calls in one transaction, so the group sees one snapshot;
    // brackets nest, the outermost Close ends the transaction (and any record loop still
    // running). After a failed Open the caller skips the group and still calls Close. A call
    // outside any bracket runs on its own.
    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;

    virtual int32_t GetMetaSettings(TwCfgRecordPtr& record) = 0;
    // The canonical tree text ("1=2,0;2=0,3,4,0;3=5,0"): every node's first child, and for a
    // level's first node the nodes after it. Fails with kTwCfgErrInvalidTree on a cycle or a
    // node below level 20.
    virtual int32_t GetTree(std::string& text) = 0;
    // Parents are stored with each node: nothing to do.
    virtual int32_t UpdateParents() = 0;

    // filter: "" for all, or "<column> <op> <integer>" terms joined by AND, columns of the
    // node record (e.g. "ID >= 10000 AND sysCreated < 1700000000"), op one of = <> != < <= >
    // >=. Anything else fails with kTwCfgErrNodesQuery. light: only the short-form properties
    // are filled (the others read 0 or ""). The end of the records gives kTwCfgErrNodesEnd.
    virtual int32_t FindFirstNode(std::string_view filter, bool light, TwCfgRecordPtr& record) = 0;
    virtual int32_t FindNextNode(TwCfgRecordPtr& record) = 0;
    virtual int32_t DeleteNode(int32_t id) = 0;

    // TwCredentialsText of every server ("srv;;user;;scrambled||...").
    virtual int32_t GetServerCredentials(std::string& text) = 0;

    // filter as for nodes, over the group record's columns ("NotificationTypeID = 1"); the end
    // gives kTwCfgErrGroupsEnd, a bad filter kTwCfgErrGroupsQuery.
    virtual int32_t FindFirstDistributionGroup(std::string_view filter, TwCfgRecordPtr& record) = 0;
    virtual int32_t FindNextDistributionGroup(TwCfgRecordPtr& record) = 0;

    virtual int32_t GetMessageTemplate(int32_t notificationType, TwCfgRecordPtr& record) = 0;
    // primary: -1 the primary server, 0 the secondary.
    virtual int32_t GetSmtpSettings(int32_t primary, TwCfgRecordPtr& record) = 0;
    virtual int32_t GetNetPopupSettings(int32_t& enabled) = 0;
    virtual int32_t GetSmsSettings(TwCfgRecordPtr& record) = 0;
    virtual int32_t GetPagerSettings(TwCfgRecordPtr& record) = 0;
    virtual int32_t GetMsnSettings(TwCfgRecordPtr& record) = 0;
    virtual int32_t GetLogSettings(TwCfgRecordPtr& record) = 0;
    virtual int32_t GetReportSettings(TwCfgRecordPtr& record) = 0;
    virtual int32_t GetSnmpTrapsSettings(TwCfgRecordPtr& record) = 0;

    virtual int32_t GetMaintenanceSettings(std::string& text) = 0;
    virtual int32_t GetDateTimeSettings(std::string& text) = 0;
    virtual int32_t GetAutoBackupSettings(std::string& text) = 0;

    // index 1..7.
    virtual int32_t GetAdvancedSettings(int32_t index, std::string& text) = 0;
    virtual int32_t SetAdvancedSettings(int32_t index, std::string_view text) = 0;

    // index 0..127; the record's property 1 carries the index, SetXmlView stores it there.
    virtual int32_t GetXmlView(int32_t index, TwCfgRecordPtr& record) = 0;
    virtual int32_t SetXmlView(const ITwCfgRecord& record) = 0;
};

// The SQLite store of the database file at dbPath (TwGetConfigDbOdbcString of the root
// folder). The file is opened at the first Open; a missing file makes Open fail with
// kTwCfgErrCannotOpen. Null only when memory runs out.
std::unique_ptr<ITwCfgStore> TwCreateCfgStore(const char* dbPath);
