// The settings records read and written through CTwCfg on a real SQLite store in a private
// root folder: every property with a value of its own, the stored defaults, failures of the
// store (through a store that fails on demand) and what must not be written after them.
#include "config/TwSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwCfgSchedule.h"
#include "config/TwIPC.h"
#include "config/TwSettingsText.h"
#include "config/tests/ForwardingCfgStore.h"
#include "config/tests/TwCfgTestFixture.h"

namespace {

using twcfgtest::CfgFixture;

// ---- A store that fails on demand ------------------------------------------------------------

struct Faults {
    // Advanced texts are asked for by indexes starting at 1, so 0 matches no call and leaves this
    // fault off.
    int advancedIndex = 0;    // GetAdvancedSettings of this index fails
    int throwAtAdvanced = 0;  // GetAdvancedSettings of this index throws
    // Views are counted from 0, so the value for "off" has to be -1 here, unlike the two fields
    // above.
    int viewIndex = -1;       // GetXmlView of this index fails
    // The call itself still reports the inner store's code, so a reader can meet success together
    // with an empty record pointer.
    bool noRecords = false;   // record getters give no record
    // The code handed back by the failing calls. Tests compare against this field, not against the
    // number, so it may be changed in one place.
    int32_t code = 25194;
};

// Wraps a real store and looks at the faults on each call. Nothing is decided at construction, so
// a test can save good data first, then switch a fault on or off while the configuration stays
// open.
class FaultyStore final : public twcfgtest::ForwardingCfgStore {
public:
    // Takes over the inner store but only refers to the faults, which therefore have to outlive
    // this object.
    FaultyStore(std::unique_ptr<ITwCfgStore> inner, const Faults& faults)
        : ForwardingCfgStore(std::move(inner)), m_faults(faults) {}

    int32_t GetAdvancedSettings(int32_t index, std::string& t) override {
        // The exception leaves before t is touched, so the caller's text for this index keeps
        // whatever it held before the call.
        if (index == m_faults.throwAtAdvanced) throw std::bad_alloc();
        if (index == m_faults.advancedIndex) {
            t = "Enabled:=0";  // what a failing call leaves must not be taken
            return Fail(m_faults.code);
        }
        return ForwardingCfgStore::GetAdvancedSettings(index, t);
    }
    int32_t GetXmlView(int32_t index, TwCfgRecordPtr& r) override {
        if (index == m_faults.viewIndex) {
            // The caller's pointer is emptied, so a record left from the view before cannot be
            // mistaken for this one.
            r.reset();
            return Fail(m_faults.code);
        }
        return ForwardingCfgStore::GetXmlView(index, r);
    }

private:
    // Empties the record but lets the code through. This is the case of a store that says yes and
    // delivers nothing, which a reader has to catch by testing the pointer as well as the code.
    int32_t Record(int32_t code, TwCfgRecordPtr& record) override {
        if (m_faults.noRecords) record.reset();
        return Pass(code);
    }

    // A reference, so that changes a test makes to its Faults after Open are seen by the next
    // call.
    const Faults& m_faults;
};

// ---- Property values -------------------------------------------------------------------------

// A value of its own for every property: texts tag + number, numbers base + number, flags
// alternating (inverted in a second pass, so that two flags swapped show).
struct Distinct {
    std::string tag;
    int32_t base;
    bool invertFlags;

    // Gives the value as text whatever the column type, so one comparison serves numbers and
    // strings. With tag "p", base 1000 and no inversion, property 2 gives "0" as a flag, "1002" as
    // a number or time and "p2" as a text or secret.
    std::string Value(const TwCfgColumn& column) const {
        switch (column.type) {
            case TwCfgColumnType::Flag:
                // Odd properties are "1" and even ones "0", and inversion turns both round:
                // property 3 gives "1" in the first pass and "0" in the second. Two flags of the
                // same parity look alike in either pass, but a flag stuck at one value is found.
                return ((column.prop % 2) == 1) != invertFlags ? "1" : "0";
            case TwCfgColumnType::Number:
            case TwCfgColumnType::Time:
                return std::to_string(base + column.prop);
            case TwCfgColumnType::Text:
            case TwCfgColumnType::Secret:
                // Texts and secrets leave the switch and share the return below it.
                break;
        }
        return tag + std::to_string(column.prop);
    }
};

using Expected = std::function<std::string(int prop)>;

// The kind and the values are captured by copy, so a temporary Distinct can be passed and the
// function may be called after it is gone.
Expected ValuesOf(TwCfgKind kind, const Distinct& values) {
    return [kind, values](int prop) {
        // Properties count from 1 and columns from 0. This holds only while the table lists its
        // columns in property order without gaps, and a property of 0 would index far outside it.
        return values.Value(TwCfgTableOf(kind).columns[static_cast<size_t>(prop - 1)]);
    };
}

// The defaults of a new row, flags as 0 or 1.
Expected DefaultsOf(TwCfgKind kind, int32_t key) {
    // The key is needed besides the kind because the default is asked for per row: the two SMTP
    // rows and the message templates each pass their own key.
    return [kind, key](int prop) {
        const TwCfgTable& table = TwCfgTableOf(kind);
        const TwCfgColumn& column = table.columns[static_cast<size_t>(prop - 1)];
        std::string value = TwCfgDefaultValue(table, key, column);
        // A stored flag may be any nonzero number, while the expected text is 0 or 1, so "-1"
        // would become "1" here. The text has to start with a number, since std::stoll throws
        // otherwise.
        if (column.type == TwCfgColumnType::Flag) value = std::stoll(value) != 0 ? "1" : "0";
        return value;
    };
}

// One row of a field table: the name for failure messages, the property number and a getter that
// turns the member into text. The getter hides how deep the member is nested, so flat and nested
// settings go through the same check.
template <typename S>
struct Field {
    const char* name;
    int prop;
    std::function<std::string(const S&)> get;
};

// Numbers are turned into text the same way on both sides of a comparison, here and in
// Distinct::Value.
std::string N(int32_t value) { return std::to_string(value); }

// Compares each listed field with the text expected for its property. The checks do not stop at
// the first mismatch, so two swapped fields show up as two failures, each under its own name. A
// field missing from the table is not noticed.
template <typename S>
void ExpectFields(const S& settings, const std::vector<Field<S>>& fields,
                  const Expected& expected) {
    for (const Field<S>& field : fields) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(expected(field.prop), field.get(settings));
    }
}

// Field tables: each field and the property that fills it.
using Smtp = CTwSmtpServerSettings;
// Used for the primary and the secondary server alike, as both have the same type. A new property
// needs a row here, or its place in the record goes unchecked.
const std::vector<Field<Smtp>> kSmtpFields = {
    {"Enabled", TwSmtpProp::Enabled, [](const Smtp& s) { return N(s.Enabled); }},
    {"Server", TwSmtpProp::Server, [](const Smtp& s) { return s.Server.str(); }},
    {"Secure", TwSmtpProp::Secure, [](const Smtp& s) { return N(s.Secure); }},
    {"Port", TwSmtpProp::Port, [](const Smtp& s) { return N(s.Port); }},
    {"Authenticate", TwSmtpProp::Authenticate, [](const Smtp& s) { return N(s.Authenticate); }},
    {"Login", TwSmtpProp::Login, [](const Smtp& s) { return s.Login.str(); }},
    {"Password", TwSmtpProp::Password, [](const Smtp& s) { return s.Password.str(); }},
    {"SenderAddress", TwSmtpProp::SenderAddress,
     [](const Smtp& s) { return s.SenderAddress.str(); }},
    {"SenderName", TwSmtpProp::SenderName, [](const Smtp& s) { return s.SenderName.str(); }},
};

using Sms = CTwSmsSettings;
// The members lie up to three levels deep, so the rows also pin which nested part a property
// belongs to. The two account and password pairs, web and proxy, are the easiest to mix up, and
// their distinct values tell them apart. Groups are not a property of this record and are tested
// separately.
const std::vector<Field<Sms>> kSmsFields = {
    {"Enabled", TwSmsProp::Enabled, [](const Sms& s) { return N(s.Enabled); }},
    {"Protocol", TwSmsProp::Protocol, [](const Sms& s) { return N(s.Protocol); }},
    {"HasPinCode", TwSmsProp::HasPinCode, [](const Sms& s) { return N(s.Gsm.HasPinCode); }},
    {"PinCode", TwSmsProp::PinCode, [](const Sms& s) { return s.Gsm.PinCode.str(); }},
    {"Gsm.Device", TwSmsProp::GsmDevice, [](const Sms& s) { return s.Gsm.Device.str(); }},
    {"Modem.InitString", TwSmsProp::ModemInitString,
     [](const Sms& s) { return s.Gsm.Modem.InitString.str(); }},
    {"Modem.Speed", TwSmsProp::ModemSpeed, [](const Sms& s) { return N(s.Gsm.Modem.Speed); }},
    {"Modem.FlowControl", TwSmsProp::ModemFlowControl,
     [](const Sms& s) { return N(s.Gsm.Modem.FlowControl); }},
    {"ProviderUrl", TwSmsProp::ProviderUrl, [](const Sms& s) { return s.Http.ProviderUrl.str(); }},
    {"SuccessResponse", TwSmsProp::SuccessResponse,
     [](const Sms& s) { return s.Http.SuccessResponse.str(); }},
    {"UseWebAccount", TwSmsProp::UseWebAccount,
     [](const Sms& s) { return N(s.Http.Advanced.UseWebAccount); }},
    {"WebAccount", TwSmsProp::WebAccount,
     [](const Sms& s) { return s.Http.Advanced.WebAccount.str(); }},
    {"WebPassword", TwSmsProp::WebPassword,
     [](const Sms& s) { return s.Http.Advanced.WebPassword.str(); }},
    {"UseProxy", TwSmsProp::UseProxy, [](const Sms& s) { return N(s.Http.Advanced.UseProxy); }},
    {"ProxyServer", TwSmsProp::ProxyServer,
     [](const Sms& s) { return s.Http.Advanced.ProxyServer.str(); }},
    {"ProxyAuthenticate", TwSmsProp::ProxyAuthenticate,
     [](const Sms& s) { return N(s.Http.Advanced.ProxyAuthenticate); }},
    {"ProxyAccount", TwSmsProp::ProxyAccount,
     [](const Sms& s) { return s.Http.Advanced.ProxyAccount.str(); }},
    {"ProxyPassword", TwSmsProp::ProxyPassword,
     [](const Sms& s) { return s.Http.Advanced.ProxyPassword.str(); }},
    {"Sender", TwSmsProp::Sender, [](const Sms& s) { return s.Http.Sender.str(); }},
    {"Server.Channel", TwSmsProp::ServerChannel, [](const Sms& s) { return N(s.Server.Channel); }},
};

using Pager = CTwPagerSettings;
// Modem values sit under Dtmf here but under Gsm in the SMS settings, although the property names
// are alike. Take the property from TwPagerProp, not from TwSmsProp, when adding a row.
const std::vector<Field<Pager>> kPagerFields = {
    {"Enabled", TwPagerProp::Enabled, [](const Pager& s) { return N(s.Enabled); }},
    {"Protocol", TwPagerProp::Protocol, [](const Pager& s) { return N(s.Protocol); }},
    {"Dtmf.Device", TwPagerProp::DtmfDevice, [](const Pager& s) { return s.Dtmf.Device.str(); }},
    {"Modem.Speed", TwPagerProp::ModemSpeed, [](const Pager& s) { return N(s.Dtmf.Modem.Speed); }},
    {"Modem.FlowControl", TwPagerProp::ModemFlowControl,
     [](const Pager& s) { return N(s.Dtmf.Modem.FlowControl); }},
    {"Modem.InitString", TwPagerProp::ModemInitString,
     [](const Pager& s) { return s.Dtmf.Modem.InitString.str(); }},
    {"ToneDialing", TwPagerProp::ToneDialing, [](const Pager& s) { return N(s.Dtmf.ToneDialing); }},
    {"DialPrefix", TwPagerProp::DialPrefix, [](const Pager& s) { return s.Dtmf.DialPrefix.str(); }},
    {"Redials", TwPagerProp::Redials, [](const Pager& s) { return N(s.Dtmf.Redials); }},
    {"Snpp.Server", TwPagerProp::SnppServer, [](const Pager& s) { return s.Snpp.Server.str(); }},
    {"Snpp.Port", TwPagerProp::SnppPort, [](const Pager& s) { return N(s.Snpp.Port); }},
    {"UsePassword", TwPagerProp::UsePassword, [](const Pager& s) { return N(s.Snpp.UsePassword); }},
    {"Snpp.Password", TwPagerProp::SnppPassword,
     [](const Pager& s) { return s.Snpp.Password.str(); }},
    {"TimeOut", TwPagerProp::TimeOut, [](const Pager& s) { return N(s.Snpp.TimeOut); }},
};

using Msn = CTwMsnSettings;
// Groups are left out here too, as they come from records of their own.
const std::vector<Field<Msn>> kMsnFields = {
    {"Enabled", TwMsnProp::Enabled, [](const Msn& s) { return N(s.Enabled); }},
    {"Server", TwMsnProp::Server, [](const Msn& s) { return s.Server.str(); }},
    {"Port", TwMsnProp::Port, [](const Msn& s) { return N(s.Port); }},
    {"Account", TwMsnProp::Account, [](const Msn& s) { return s.Account.str(); }},
    {"Password", TwMsnProp::Password, [](const Msn& s) { return s.Password.str(); }},
    {"DisplayName", TwMsnProp::DisplayName, [](const Msn& s) { return s.DisplayName.str(); }},
};

using Template = CTwMessageTemplateSettings;
// NotificationType has no row: it selects the record to read, and the template test checks it by
// itself.
const std::vector<Field<Template>> kTemplateFields = {
    {"Subject", TwTemplateProp::Subject, [](const Template& s) { return s.Subject.str(); }},
    {"CharSet", TwTemplateProp::CharSet, [](const Template& s) { return N(s.CharSet); }},
    {"Html", TwTemplateProp::Html, [](const Template& s) { return N(s.Html); }},
    {"Body", TwTemplateProp::Body, [](const Template& s) { return s.Body.str(); }},
};

using Log = CTwLogSettings;
// Two Enabled flags and two kinds of server data are in play, one for the log itself and one under
// Syslog, so the Syslog rows carry a prefix in their names.
const std::vector<Field<Log>> kLogFields = {
    {"Enabled", TwLogProp::Enabled, [](const Log& s) { return N(s.Enabled); }},
    {"ToDatabase", TwLogProp::ToDatabase, [](const Log& s) { return N(s.ToDatabase); }},
    {"NoResultLogging", TwLogProp::NoResultLogging,
     [](const Log& s) { return N(s.NoResultLogging); }},
    {"TextLogFolder", TwLogProp::TextLogFolder, [](const Log& s) { return s.TextLogFolder.str(); }},
    {"Separator", TwLogProp::Separator, [](const Log& s) { return s.Separator.str(); }},
    {"MaxSizeKB", TwLogProp::MaxSizeKB, [](const Log& s) { return N(s.MaxSizeKB); }},
    {"KeepOldLogs", TwLogProp::KeepOldLogs, [](const Log& s) { return N(s.KeepOldLogs); }},
    {"DbConnection", TwLogProp::DbConnection, [](const Log& s) { return s.DbConnection.str(); }},
    {"DbPassword", TwLogProp::DbPassword, [](const Log& s) { return s.DbPassword.str(); }},
    {"Syslog.Enabled", TwLogProp::SyslogEnabled, [](const Log& s) { return N(s.Syslog.Enabled); }},
    {"Syslog.Server", TwLogProp::SyslogServer, [](const Log& s) { return s.Syslog.Server.str(); }},
    {"Syslog.Port", TwLogProp::SyslogPort, [](const Log& s) { return N(s.Syslog.Port); }},
    {"UseTcp", TwLogProp::SyslogUseTcp, [](const Log& s) { return N(s.Syslog.UseTcp); }},
    {"MessageFormat", TwLogProp::SyslogMessageFormat,
     [](const Log& s) { return s.Syslog.MessageFormat.str(); }},
    {"Facility", TwLogProp::SyslogFacility, [](const Log& s) { return N(s.Syslog.Facility); }},
    {"SeverityError", TwLogProp::SyslogSeverityError,
     [](const Log& s) { return N(s.Syslog.SeverityError); }},
    {"SeveritySuccess", TwLogProp::SyslogSeveritySuccess,
     [](const Log& s) { return N(s.Syslog.SeveritySuccess); }},
    {"SeverityOther", TwLogProp::SyslogSeverityOther,
     [](const Log& s) { return N(s.Syslog.SeverityOther); }},
};

using Report = CTwReportSettings;
// The connection and the three extra texts pass through the replacement of the root marker when
// read. The distinct values contain no marker, so they come back unchanged and can be compared
// directly.
const std::vector<Field<Report>> kReportFields = {
    {"Enabled", TwReportProp::Enabled, [](const Report& s) { return N(s.Enabled); }},
    {"DbConnection", TwReportProp::DbConnection,
     [](const Report& s) { return s.DbConnection.str(); }},
    {"DbPassword", TwReportProp::DbPassword, [](const Report& s) { return s.DbPassword.str(); }},
    {"ExtraText1", TwReportProp::ExtraText1, [](const Report& s) { return s.ExtraText1.str(); }},
    {"ExtraText2", TwReportProp::ExtraText2, [](const Report& s) { return s.ExtraText2.str(); }},
    {"ExtraText3", TwReportProp::ExtraText3, [](const Report& s) { return s.ExtraText3.str(); }},
    {"ExtraFlag", TwReportProp::ExtraFlag, [](const Report& s) { return N(s.ExtraFlag); }},
    {"MonthsToKeep", TwReportProp::MonthsToKeep, [](const Report& s) { return N(s.MonthsToKeep); }},
};

using Traps = CTwSnmpTrapSettings;
const std::vector<Field<Traps>> kTrapFields = {
    {"Enabled", TwSnmpTrapsProp::Enabled, [](const Traps& s) { return N(s.Enabled); }},
    {"Destinations", TwSnmpTrapsProp::Destinations,
     [](const Traps& s) { return s.Destinations.str(); }},
};

// Collects the IDs in list order. The group list is not const because it is walked with GetFirst
// and GetNext; GetNext takes no position, so walks over one list must not be nested.
std::vector<int32_t> GroupIds(CTwDistributionGroups& groups) {
    std::vector<int32_t> ids;
    for (CKvcBase* item = groups.GetFirst(); item != nullptr; item = groups.GetNext()) {
        // The cast is unchecked and relies on the list holding nothing but CTwDistributionGroup
        // items.
        ids.push_back(static_cast<CTwDistributionGroup*>(item)->ID);
    }
    return ids;
}

// There is no type 5. The order matters to the group test, which hands out consecutive IDs along
// this list and expects them by position.
const int32_t kNotificationTypes[] = {1, 2, 3, 4, 6};

// ---- Fixture ---------------------------------------------------------------------------------

class TwSettingsStore : public CfgFixture {
protected:
    // Opens the configuration on a store wrapped in FaultyStore, with no fault set yet.
    void SetUp() override {
        CfgFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // looked at here before its folder and store are used.
        if (HasFatalFailure()) return;
        // The factory has to be in place before Open, or the configuration would work on a store
        // that cannot be made to fail.
        m_cfg.SetStoreFactory([this](const std::string& path) -> std::unique_ptr<ITwCfgStore> {
            return std::make_unique<FaultyStore>(TwCreateCfgStore(path.c_str()), m_faults);
        });
        ASSERT_EQ(0, m_cfg.Open(1, 0));
    }
    // Undoes SetUp in reverse order: the configuration, opened last, is closed before the base
    // fixture ends. A test may have closed it already, so Close has to bear a second call.
    void TearDown() override {
        m_cfg.Close();
        CfgFixture::TearDown();
    }

    // Writes one full record through m_admin, not through m_cfg, so the injected faults play no
    // part in preparing data. A failed ASSERT ends only this helper; the test that called it runs
    // on.
    void Put(TwCfgKind kind, int32_t key, const Distinct& values) {
        const TwCfgTable& table = TwCfgTableOf(kind);
        auto record = CTwCfgStoreSqlite::NewRecord(kind, key);
        for (const TwCfgColumn& column : table.columns) {
            // Property 1 is left as NewRecord made it from the key. Overwriting it with a distinct
            // value would store the record under another key than the one the reader asks for.
            if (column.prop == 1) continue;
            const std::string value = values.Value(column);
            // The values are made as text, so numeric columns need them turned back into a number
            // for SetNumber.
            if (TwCfgIsNumeric(column.type)) {
                ASSERT_TRUE(record->SetNumber(column.prop, std::stoll(value)));
            } else {
                ASSERT_TRUE(record->SetText(column.prop, value));
            }
        }
        ASSERT_EQ(0, m_admin->PutRecord(kind, *record));
    }

    // For the kinds whose whole setting is one text in a single value property, such as date and
    // time, maintenance and backup.
    void PutText(TwCfgKind kind, int32_t key, const std::string& text) {
        auto record = CTwCfgStoreSqlite::NewRecord(kind, key);
        ASSERT_TRUE(record->SetText(TwTextSettingProp::Value, text));
        ASSERT_EQ(0, m_admin->PutRecord(kind, *record));
    }

    // Reads past m_cfg, so it shows what really reached the store, even while a fault is set for
    // the readers.
    std::string StoredText(TwCfgKind kind, int32_t key) {
        TwCfgRecordPtr record;
        // EXPECT is used because ASSERT needs a void function. The marker returned for an absent
        // record avoids a null access and makes the caller's comparison fail with a readable text.
        EXPECT_EQ(0, m_admin->GetRecord(kind, std::to_string(key), record));
        return record ? record->GetText(TwTextSettingProp::Value) : std::string("<none>");
    }

    // Stores a group whose name and members are the same pattern for each ID, as the tests tell
    // groups apart by ID alone.
    void PutGroup(int32_t id, int32_t type) {
        auto record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::DistributionGroup, id);
        record->SetNumber(TwGroupProp::NotificationTypeID, type);
        record->SetText(TwGroupProp::Name, "Group " + std::to_string(id));
        record->SetText(TwGroupProp::Members, "a@example.org;b@example.org");
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::DistributionGroup, *record));
    }

    // Gives 0 while no change of the global settings has been signalled, which is how the tests
    // tell a save that went through from one that was refused.
    int32_t Stamp() const { return m_cfg.GetIPC()->GetGlobalSettingsStamp(); }

    // Declared before m_cfg and so destroyed after it: the store owned by the configuration holds
    // a reference to this member until the end.
    Faults m_faults;
    CTwCfg m_cfg{"TwSettingsTest"};
};

// ---- Records ---------------------------------------------------------------------------------

TEST_F(TwSettingsStore, RecordsRoundTripWithEveryPropertyInItsPlace) {
    // The second pass overwrites the same rows with the same texts and numbers but opposite flags.
    // A flag that the reader never sets would match in one pass by chance, but not in both.
    for (const bool invert : {false, true}) {
        SCOPED_TRACE(invert ? "flags inverted" : "flags alternating");
        // The tags and the bases differ between the three sets, so a primary server filled from
        // the secondary row shows at once: its property 4 would read 2004 instead of 1004 if it is
        // a number.
        const Distinct primary{"p", 1000, invert};
        const Distinct secondary{"s", 2000, invert};
        const Distinct values{"v", 3000, invert};
        // The SMTP rows have the keys -1 for the primary and 0 for the secondary server; the other
        // kinds written here have a single row with key 1.
        Put(TwCfgKind::Smtp, -1, primary);
        Put(TwCfgKind::Smtp, 0, secondary);
        for (TwCfgKind kind : {TwCfgKind::Sms, TwCfgKind::Pager, TwCfgKind::Msn, TwCfgKind::Log,
                               TwCfgKind::Report, TwCfgKind::SnmpTraps, TwCfgKind::NetPopup}) {
            Put(kind, 1, values);
        }

        CTwSmtpSettings smtp;
        ASSERT_EQ(0, m_cfg.GetSmtpSettings(smtp));
        {
            // Both servers are checked with the same field names, so each block adds its own trace
            // line, which ends with the block.
            SCOPED_TRACE("SMTP primary");
            ExpectFields(smtp.Primary, kSmtpFields, ValuesOf(TwCfgKind::Smtp, primary));
        }
        {
            SCOPED_TRACE("SMTP secondary");
            ExpectFields(smtp.Secondary, kSmtpFields, ValuesOf(TwCfgKind::Smtp, secondary));
        }
        CTwSmsSettings sms;
        ASSERT_EQ(0, m_cfg.GetSmsSettings(sms));
        ExpectFields(sms, kSmsFields, ValuesOf(TwCfgKind::Sms, values));
        CTwPagerSettings pager;
        ASSERT_EQ(0, m_cfg.GetPagerSettings(pager));
        ExpectFields(pager, kPagerFields, ValuesOf(TwCfgKind::Pager, values));
        CTwMsnSettings msn;
        ASSERT_EQ(0, m_cfg.GetMsnSettings(msn));
        ExpectFields(msn, kMsnFields, ValuesOf(TwCfgKind::Msn, values));
        CTwLogSettings log;
        ASSERT_EQ(0, m_cfg.GetLogSettings(log));
        ExpectFields(log, kLogFields, ValuesOf(TwCfgKind::Log, values));
        CTwReportSettings report;
        ASSERT_EQ(0, m_cfg.GetReportSettings(report));
        ExpectFields(report, kReportFields, ValuesOf(TwCfgKind::Report, values));
        CTwSnmpTrapSettings traps;
        ASSERT_EQ(0, m_cfg.GetSnmpTrapsSettings(traps));
        ExpectFields(traps, kTrapFields, ValuesOf(TwCfgKind::SnmpTraps, values));
        CTwNetPopupSettings popup;
        ASSERT_EQ(0, m_cfg.GetNetPopupSettings(popup));
        // Only one property is compared here, so no field table is used. Column 1 is property 2,
        // an even flag: "0" in the first pass and "1" in the second.
        EXPECT_EQ(values.Value(TwCfgTableOf(TwCfgKind::NetPopup).columns[1]), N(popup.Enabled));
    }
}

// All templates are written before the first is read. A reader that ignored the type, or always
// took the last row, would return texts of a different tag.
TEST_F(TwSettingsStore, MessageTemplatesOfEachNotificationType) {
    for (const int32_t type : kNotificationTypes) {
        // Type 3, for example, gets the tag "t3-", numbers from 300 and flags that are not
        // inverted, while types 2, 4 and 6 are inverted.
        Put(TwCfgKind::MessageTemplate, type,
            Distinct{"t" + N(type) + "-", 100 * type, type % 2 == 0});
    }
    for (const int32_t type : kNotificationTypes) {
        SCOPED_TRACE(type);
        CTwMessageTemplateSettings messageTemplate;
        // This is input: the reader takes the row to read from it, so it must be set before the
        // call.
        messageTemplate.NotificationType = type;
        ASSERT_EQ(0, m_cfg.GetMessageTemplate(messageTemplate));
        ExpectFields(messageTemplate, kTemplateFields,
                     ValuesOf(TwCfgKind::MessageTemplate,
                              Distinct{"t" + N(type) + "-", 100 * type, type % 2 == 0}));
        // The reader must leave the selecting field as it was given.
        EXPECT_EQ(type, messageTemplate.NotificationType);
    }
}

// Nothing is written here, so the rows are the ones a new store starts with. Most expectations
// come from the column table itself, which shows that the readers pass defaults on unchanged; the
// two connections that are completed while reading are handled as exceptions.
TEST_F(TwSettingsStore, RecordsReadWithTheirStoredDefaults) {
    CTwSmtpSettings smtp;
    ASSERT_EQ(0, m_cfg.GetSmtpSettings(smtp));
    ExpectFields(smtp.Primary, kSmtpFields, DefaultsOf(TwCfgKind::Smtp, -1));
    ExpectFields(smtp.Secondary, kSmtpFields, DefaultsOf(TwCfgKind::Smtp, 0));
    CTwSmsSettings sms;
    ASSERT_EQ(0, m_cfg.GetSmsSettings(sms));
    ExpectFields(sms, kSmsFields, DefaultsOf(TwCfgKind::Sms, 1));
    CTwPagerSettings pager;
    ASSERT_EQ(0, m_cfg.GetPagerSettings(pager));
    ExpectFields(pager, kPagerFields, DefaultsOf(TwCfgKind::Pager, 1));
    CTwMsnSettings msn;
    ASSERT_EQ(0, m_cfg.GetMsnSettings(msn));
    ExpectFields(msn, kMsnFields, DefaultsOf(TwCfgKind::Msn, 1));
    // The stored statistics connection names a file under the root, which the reader puts in.
    CTwReportSettings report;
    ASSERT_EQ(0, m_cfg.GetReportSettings(report));
    const Expected storedReport = DefaultsOf(TwCfgKind::Report, 1);
    // Only the connection is replaced by a fixed expectation; the other properties fall through to
    // the table. The captures by reference are fine because the function is used within this
    // statement.
    ExpectFields(report, kReportFields, [&](int prop) {
        if (prop == TwReportProp::DbConnection) {
            // The root is joined without a separator, so m_root has to end with one.
            return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + m_root + "Logs\\Stats.mdb";
        }
        return storedReport(prop);
    });
    CTwSnmpTrapSettings traps;
    ASSERT_EQ(0, m_cfg.GetSnmpTrapsSettings(traps));
    ExpectFields(traps, kTrapFields, DefaultsOf(TwCfgKind::SnmpTraps, 1));
    for (const int32_t type : kNotificationTypes) {
        SCOPED_TRACE(type);
        CTwMessageTemplateSettings messageTemplate;
        messageTemplate.NotificationType = type;
        ASSERT_EQ(0, m_cfg.GetMessageTemplate(messageTemplate));
        ExpectFields(messageTemplate, kTemplateFields,
                     DefaultsOf(TwCfgKind::MessageTemplate, type));
    }

    // The stored log connection is empty: it reads as the log database under the root.
    CTwLogSettings log;
    ASSERT_EQ(0, m_cfg.GetLogSettings(log));
    const Expected stored = DefaultsOf(TwCfgKind::Log, 1);
    ExpectFields(log, kLogFields, [&](int prop) {
        if (prop == TwLogProp::DbConnection) {
            return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + m_root + "Logs\\Log.mdb";
        }
        return stored(prop);
    });

    CTwAdvancedSettings advanced;
    ASSERT_EQ(0, m_cfg.GetAdvancedSettings(advanced));
    // From here on the expected values are written out instead of taken from the code under test,
    // so an accidental change of a default is caught. 162 is the standard port for SNMP traps.
    EXPECT_EQ(162, advanced.SnmpTrapRcv.Port);
    EXPECT_EQ(8, advanced.SnmpTrapRcv.DefaultStatus);
    EXPECT_EQ("public", advanced.SnmpTrapRcv.Community.str());
    EXPECT_EQ("", advanced.PowerShellCmd.str());

    CTwDateTimeSettings dateTime;
    ASSERT_EQ(0, m_cfg.GetDateTimeSettings(dateTime));
    // Date and time format are stored as one text and split by the reader.
    EXPECT_EQ("mm/dd/yyyy", dateTime.DateFormat.str());
    EXPECT_EQ("hh:mm:ss tt", dateTime.TimeFormat.str());

    CTwAutoBackupSettings backup;
    ASSERT_EQ(0, m_cfg.GetAutoBackupSettings(backup));
    EXPECT_EQ(0, backup.Enabled);
    // Two of the seven days are on by default, in slots 3 and 6, counted from 0.
    EXPECT_EQ((std::array<int32_t, 7>{0, 0, 0, 1, 0, 0, 1}), backup.Days);
    EXPECT_EQ(TwDefaultBackupTime(), backup.Time);
}

// Each case stores another connection while the configuration stays open and expects it in the
// next read, so this also shows that the reader goes to the store each time.
TEST_F(TwSettingsStore, LogConnectionBlankOrWithTheRootMarker) {
    struct Case {
        const char* name;
        const char* stored;
        std::string expected;
    };
    // The table is built inside the test because the expected texts contain the root folder, which
    // is known only at run time. The second case also has blanks at both ends, which must be gone,
    // and the third has another marker in angle brackets, which must stay.
    const Case cases[] = {
        {"blank", "   ",
         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + m_root + "Logs\\Log.mdb"},
        {"marker in any letter case", " DBQ=<tarrowRoot>Logs\\mine.mdb ",
         "DBQ=" + m_root + "Logs\\mine.mdb"},
        {"kept", "DSN=logs;PWD=<%PASSWORD%>", "DSN=logs;PWD=<%PASSWORD%>"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Log, 1);
        record->SetText(TwLogProp::DbConnection, row.stored);
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::Log, *record));
        CTwLogSettings log;
        ASSERT_EQ(0, m_cfg.GetLogSettings(log));
        EXPECT_EQ(row.expected, log.DbConnection.str());
    }
}

// The marker is tried in the middle, at the start and at the end of a text and in three spellings
// of its letter case, with one text without a marker that must pass through unchanged.
TEST_F(TwSettingsStore, ReportTextsGetTheRootFolder) {
    auto record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Report, 1);
    record->SetText(TwReportProp::DbConnection, "Data Source=<TARROWROOT>Logs\\Stats.mdb");
    record->SetText(TwReportProp::ExtraText1, "<tarrowroot>a");
    record->SetText(TwReportProp::ExtraText2, "b<TarrowRoot>");
    record->SetText(TwReportProp::ExtraText3, "none");
    ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::Report, *record));
    CTwReportSettings report;
    ASSERT_EQ(0, m_cfg.GetReportSettings(report));
    EXPECT_EQ("Data Source=" + m_root + "Logs\\Stats.mdb", report.DbConnection.str());
    EXPECT_EQ(m_root + "a", report.ExtraText1.str());
    EXPECT_EQ("b" + m_root, report.ExtraText2.str());
    EXPECT_EQ("none", report.ExtraText3.str());
}

// With two groups per type the IDs run from 10 to 19: type 1 has 10 and 11, type 2 has 12 and 13,
// up to type 6 with 18 and 19. Each list must hold exactly its own pair in ascending order, so
// both a wrong type and a lost second group are found.
TEST_F(TwSettingsStore, EachChannelLoadsTheGroupsOfItsType) {
    int32_t id = 10;
    for (const int32_t type : kNotificationTypes) {
        // The post-increment gives each group a fresh ID, so the next type starts where this one
        // ended.
        PutGroup(id++, type);
        PutGroup(id++, type);
    }
    CTwSmtpSettings smtp;
    ASSERT_EQ(0, m_cfg.GetSmtpSettings(smtp));
    EXPECT_EQ((std::vector<int32_t>{10, 11}), GroupIds(smtp.Groups));
    CTwNetPopupSettings popup;
    ASSERT_EQ(0, m_cfg.GetNetPopupSettings(popup));
    EXPECT_EQ((std::vector<int32_t>{12, 13}), GroupIds(popup.Groups));
    CTwSmsSettings sms;
    ASSERT_EQ(0, m_cfg.GetSmsSettings(sms));
    EXPECT_EQ((std::vector<int32_t>{14, 15}), GroupIds(sms.Groups));
    CTwPagerSettings pager;
    ASSERT_EQ(0, m_cfg.GetPagerSettings(pager));
    EXPECT_EQ((std::vector<int32_t>{16, 17}), GroupIds(pager.Groups));
    // The messenger channel belongs to type 6, the fifth in the list, which is why its IDs are 18
    // and 19 and do not leave a gap for type 5.
    CTwMsnSettings msn;
    ASSERT_EQ(0, m_cfg.GetMsnSettings(msn));
    EXPECT_EQ((std::vector<int32_t>{18, 19}), GroupIds(msn.Groups));
}

// The settings object may hold values still in use, so a failed read must leave both its fields
// and its group list alone. The group 99 exists only in memory and would vanish if the list were
// cleared or reloaded too early.
TEST_F(TwSettingsStore, AMissingRecordLeavesTheSettingsAndTheirGroups) {
    CTwSmsSettings sms;
    sms.Gsm.Device = "kept";
    sms.Groups.Add(99, "kept", "");
    ASSERT_EQ(0, m_admin->DeleteRecord(TwCfgKind::Sms, "1"));
    // The expected code is taken from the table of the kind, as each kind names its own error for
    // a missing record.
    EXPECT_EQ(TwCfgTableOf(TwCfgKind::Sms).missingError, m_cfg.GetSmsSettings(sms));
    EXPECT_EQ("kept", sms.Gsm.Device.str());
    EXPECT_EQ((std::vector<int32_t>{99}), GroupIds(sms.Groups));

    // The secondary server missing: the primary is not taken either.
    CTwSmtpSettings smtp;
    smtp.Primary.Server = "kept";
    // Only the row of the secondary server is removed; the primary row is still there and
    // readable. The reader therefore has to fetch both before it assigns either.
    ASSERT_EQ(0, m_admin->DeleteRecord(TwCfgKind::Smtp, "0"));
    EXPECT_EQ(TwCfgTableOf(TwCfgKind::Smtp).missingError, m_cfg.GetSmtpSettings(smtp));
    EXPECT_EQ("kept", smtp.Primary.Server.str());
}

// Here the store reports no error but gives an empty pointer, which has to end in an error code of
// its own and not in a null access.
TEST_F(TwSettingsStore, AGetterWithoutARecordGives25001AndChangesNothing) {
    m_faults.noRecords = true;
    const std::string kept = "kept";
    struct Case {
        const char* name;
        // Each entry makes its own settings object, fills one text, calls its reader and hands the
        // text back with the code, so the loop can check readers of different types alike.
        std::function<int32_t(std::string&)> read;  // reads, then gives a text field
    };
    const Case cases[] = {
        {"SMTP",
         [&](std::string& out) {
             CTwSmtpSettings s;
             s.Primary.Server = kept;
             const int32_t c = m_cfg.GetSmtpSettings(s);
             out = s.Primary.Server.str();
             return c;
         }},
        {"SMS",
         [&](std::string& out) {
             CTwSmsSettings s;
             s.Gsm.Device = kept;
             const int32_t c = m_cfg.GetSmsSettings(s);
             out = s.Gsm.Device.str();
             return c;
         }},
        {"pager",
         [&](std::string& out) {
             CTwPagerSettings s;
             s.Dtmf.Device = kept;
             const int32_t c = m_cfg.GetPagerSettings(s);
             out = s.Dtmf.Device.str();
             return c;
         }},
        {"messenger",
         [&](std::string& out) {
             CTwMsnSettings s;
             s.Server = kept;
             const int32_t c = m_cfg.GetMsnSettings(s);
             out = s.Server.str();
             return c;
         }},
        {"template",
         [&](std::string& out) {
             // NotificationType is left at its initial value, since the fault applies whatever row
             // is asked for.
             CTwMessageTemplateSettings s;
             s.Subject = kept;
             const int32_t c = m_cfg.GetMessageTemplate(s);
             out = s.Subject.str();
             return c;
         }},
        {"log",
         [&](std::string& out) {
             CTwLogSettings s;
             // The kept text also shows that the completion of blank or marked connections is not
             // run after a failed read.
             s.DbConnection = kept;
             const int32_t c = m_cfg.GetLogSettings(s);
             out = s.DbConnection.str();
             return c;
         }},
        {"report",
         [&](std::string& out) {
             CTwReportSettings s;
             s.DbConnection = kept;
             const int32_t c = m_cfg.GetReportSettings(s);
             out = s.DbConnection.str();
             return c;
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::string text;
        EXPECT_EQ(kTwCfgErrNoRecordObject, row.read(text));
        EXPECT_EQ(kept, text);
    }

    // The SNMP traps reader clears its settings before it reads.
    CTwSnmpTrapSettings traps;
    // Both fields are set first, so that the empty values below can only come from the reader's
    // clearing.
    traps.Enabled = 1;
    traps.Destinations = kept;
    EXPECT_EQ(kTwCfgErrNoRecordObject, m_cfg.GetSnmpTrapsSettings(traps));
    EXPECT_EQ(0, traps.Enabled);
    EXPECT_EQ("", traps.Destinations.str());
}

TEST_F(TwSettingsStore, SettingsTextsFromTheStore) {
    // The outer blanks are there on purpose: they must not end up in either format. The double bar
    // separates date from time.
    PutText(TwCfgKind::DateTime, 1, " dd.mm.yyyy||HH:mm ");
    PutText(TwCfgKind::Maintenance, 1, "e0111110;1700000000;2");
    // Entries are separated by a double semicolon and name and value by ":=". The schedule value
    // is split once more, into the days and the time.
    PutText(TwCfgKind::AutoBackup, 1,
            "BackupEnabled:=1;;BackupSchedules:=1111100||3600;;BackupWhat:=00111;;"
            "BackupDirectory:=<TARROWROOT>Backups");
    CTwDateTimeSettings dateTime;
    ASSERT_EQ(0, m_cfg.GetDateTimeSettings(dateTime));
    EXPECT_EQ("dd.mm.yyyy", dateTime.DateFormat.str());
    EXPECT_EQ("HH:mm", dateTime.TimeFormat.str());
    CTwCfgScheduleList schedules;
    ASSERT_EQ(0, m_cfg.GetMaintenanceSettings(schedules));
    // The schedule list takes the stored text over as it is.
    EXPECT_EQ("e0111110;1700000000;2", schedules.Text.str());
    CTwAutoBackupSettings backup;
    ASSERT_EQ(0, m_cfg.GetAutoBackupSettings(backup));
    EXPECT_EQ(1, backup.Enabled);
    // The digits do not map to slots one to one: the five ones that open the text "1111100" come
    // back in slots 1 to 5, and slot 0 is off.
    EXPECT_EQ((std::array<int32_t, 7>{0, 1, 1, 1, 1, 1, 0}), backup.Days);
    EXPECT_EQ(3600, backup.Time);
    // Here the order is kept, so "00111" fills the slots from left to right.
    EXPECT_EQ((std::array<int32_t, kTwBackupPartCount>{0, 0, 1, 1, 1}), backup.What);
    // Unlike the log and report connections, the backup folder keeps its root marker when read, so
    // whoever uses it has to replace the marker.
    EXPECT_EQ("<TARROWROOT>Backups", backup.Folder.str());

    // A text that cannot be read leaves the settings as they were.
    ASSERT_EQ(0, m_admin->DeleteRecord(TwCfgKind::DateTime, "1"));
    // Any nonzero code is accepted here; what counts is that the values read before are still in
    // place.
    EXPECT_NE(0, m_cfg.GetDateTimeSettings(dateTime));
    EXPECT_EQ("dd.mm.yyyy", dateTime.DateFormat.str());
}

TEST_F(TwSettingsStore, ReadersOfAClosedConfigurationFail) {
    // The store was opened in SetUp, so this tests the state after a close, not a configuration
    // that was never opened. One reader and one writer stand for both directions.
    m_cfg.Close();
    CTwLogSettings log;
    EXPECT_EQ(kTwCfgErrNotOpened, m_cfg.GetLogSettings(log));
    CTwAdvancedSettings advanced;
    EXPECT_EQ(kTwCfgErrNotOpened, m_cfg.SaveAdvancedSettings(advanced));
}

// ---- Advanced settings -----------------------------------------------------------------------

CTwAdvancedSettings SomeAdvanced() {
    // Gives settings that differ from the defaults in several of the texts, so a test can tell a
    // value that was read from one that was merely defaulted.
    CTwAdvancedSettings s;
    // Parsing an empty text gives each field of that text its default. This has to come before the
    // assignments, which it would otherwise overwrite.
    for (int index = 1; index <= kTwAdvancedTexts; ++index) TwParseAdvancedText(index, "", s);
    s.UncertainAsSuccess = 1;
    s.HttpLib = "C:\\x\\winhttp.dll";
    s.WebInterface.Enabled = 1;
    s.WebInterface.FreqSeconds = 30;
    s.WebInterface.vdir = "tarrowind";
    s.SnmpTrapRcv.Enabled = 1;
    // Deliberately not the default of 162.
    s.SnmpTrapRcv.Port = 1162;
    s.SnmpTrapRcv.Community = "private";
    s.SnmpTrapRcv.AdoLogPassword = "SCRAMBLED";
    s.PowerShellCmd = "/usr/bin/pwsh";
    return s;
}

TEST_F(TwSettingsStore, AdvancedSettingsSavedAsTextsAndReadBack) {
    const CTwAdvancedSettings saved = SomeAdvanced();
    // Makes sure that the stamp checked after the save was set by the save itself.
    ASSERT_EQ(0, Stamp());
    ASSERT_EQ(0, m_cfg.SaveAdvancedSettings(saved));
    EXPECT_NE(0, Stamp());

    // Checks the exact stored form, which other readers of the same rows depend on. The field not
    // set in SomeAdvanced is written with its default as well, so the text is complete.
    EXPECT_EQ("UncertainAsError:=0;;UncertainAsSuccess:=1", StoredText(TwCfgKind::Advanced, 1));
    // Text 3 carries no settings, but its row is still written, with this fixed word.
    EXPECT_EQ("Reserved", StoredText(TwCfgKind::Advanced, 3));
    EXPECT_EQ("Enabled:=1;;FreqSeconds:=30;;vdir:=tarrowind", StoredText(TwCfgKind::Advanced, 5));
    EXPECT_EQ("PowerShellCmd:=/usr/bin/pwsh", StoredText(TwCfgKind::Advanced, 7));

    CTwAdvancedSettings read;
    ASSERT_EQ(0, m_cfg.GetAdvancedSettings(read));
    // Two buffers are needed: with one, the second formatting would overwrite the first result
    // before the two are compared.
    CKvcString a;
    CKvcString b;
    // Comparing the formatted texts covers all fields that are stored, without listing them again,
    // and a field added to the format is included by itself.
    for (int index = 1; index <= kTwAdvancedTexts; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(TwFormatAdvancedText(index, saved, a).str(),
                  TwFormatAdvancedText(index, read, b).str());
    }
}

// The seven texts are read first and parsed only if all of them arrived, so the caller never gets
// a mix of old and new values after an error code.
TEST_F(TwSettingsStore, AFailedAdvancedReadLeavesTheSettings) {
    ASSERT_EQ(0, m_cfg.SaveAdvancedSettings(SomeAdvanced()));
    // Set after the save, so that the store holds good data and only the read meets the fault.
    // Texts 1 to 3 are still delivered.
    m_faults.advancedIndex = 4;
    CTwAdvancedSettings settings;
    // 4242 is neither the default 162 nor the stored 1162, so either kind of overwriting would
    // show.
    settings.SnmpTrapRcv.Port = 4242;
    // The store holds 1 for this field, so a 0 afterwards proves that text 1 was not taken over.
    settings.UncertainAsSuccess = 0;
    EXPECT_EQ(m_faults.code, m_cfg.GetAdvancedSettings(settings));
    EXPECT_EQ(4242, settings.SnmpTrapRcv.Port);
    EXPECT_EQ(0, settings.UncertainAsSuccess);  // text 1 was read, but nothing is parsed
}

// An exception is treated differently from an error code: the settings are filled all the same,
// from the texts that arrived before it, and the remaining texts count as empty and give defaults.
// Callers must go by the returned code and not by the state of the settings.
TEST_F(TwSettingsStore, AnExceptionParsesTheTextsReadSoFarAndFails) {
    ASSERT_EQ(0, m_cfg.SaveAdvancedSettings(SomeAdvanced()));
    // Texts 1 to 4 are read, while 5 and those after it are not.
    m_faults.throwAtAdvanced = 5;
    CTwAdvancedSettings settings;
    EXPECT_EQ(25204, m_cfg.GetAdvancedSettings(settings));
    EXPECT_EQ(1, settings.UncertainAsSuccess);    // text 1, read
    // The store holds 1 here and 1162 for the port below, so the values expected are clearly not
    // the stored ones.
    EXPECT_EQ(0, settings.WebInterface.Enabled);  // text 5, its default
    EXPECT_EQ(162, settings.SnmpTrapRcv.Port);    // text 6, its default
    EXPECT_EQ("", settings.PowerShellCmd.str());
}

// ---- Web views -------------------------------------------------------------------------------

CTwWebViewSettings SomeViews(const std::string& tag) {
    // Builds a full set of views in which each text contains the tag, the field and the view
    // number, such as "aname0" and "astyle0.xsl" for tag "a". Two sets with different tags share
    // no text, so it is plain which save or read a value came from.
    CTwWebViewSettings s;
    s.Enabled = 1;
    s.FreqSeconds = 120;
    s.VirtualFolder = "web-" + tag;
    for (int i = 0; i < kTwWebViewCount; ++i) {
        CTwWebView& view = s.Views[static_cast<size_t>(i)];
        // Views 0, 3, 6 and so on are enabled, a pattern that shifts visibly if the views are read
        // one place off.
        view.Enabled = i % 3 == 0 ? 1 : 0;
        view.Name = tag + "name" + std::to_string(i);
        view.Stylesheet = tag + "style" + std::to_string(i) + ".xsl";
        view.XmlFile = tag + "view" + std::to_string(i) + ".xml";
        view.Description = tag + "description " + std::to_string(i);
    }
    return s;
}

// Compares only the views; the enabled flag, the interval and the virtual folder of the whole set
// are left to the caller. A smaller count limits the check to the views that were read before a
// failure.
void ExpectSameViews(const CTwWebViewSettings& expected, const CTwWebViewSettings& actual,
                     int count = kTwWebViewCount) {
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const CTwWebView& e = expected.Views[static_cast<size_t>(i)];
        const CTwWebView& a = actual.Views[static_cast<size_t>(i)];
        EXPECT_EQ(e.Enabled, a.Enabled);
        EXPECT_EQ(e.Name.str(), a.Name.str());
        EXPECT_EQ(e.Stylesheet.str(), a.Stylesheet.str());
        EXPECT_EQ(e.XmlFile.str(), a.XmlFile.str());
        EXPECT_EQ(e.Description.str(), a.Description.str());
    }
}

// The web interface fields live in advanced text 5, next to the trap receiver in text 6. Saving
// views goes through the advanced settings, so it must write the first without disturbing the
// second.
TEST_F(TwSettingsStore, WebViewsRoundTripAndKeepTheTrapReceiver) {
    ASSERT_EQ(0, m_cfg.SaveAdvancedSettings(SomeAdvanced()));
    // Taken before the views are saved, as the reference for the comparison after it.
    const std::string trapText = StoredText(TwCfgKind::Advanced, 6);
    const CTwWebViewSettings saved = SomeViews("a");
    ASSERT_EQ(0, m_cfg.SaveXmlViews(saved));
    EXPECT_EQ(trapText, StoredText(TwCfgKind::Advanced, 6));
    // SomeAdvanced had stored 30 seconds and another folder in this text, so both values were
    // really replaced.
    EXPECT_EQ("Enabled:=1;;FreqSeconds:=120;;vdir:=web-a", StoredText(TwCfgKind::Advanced, 5));

    CTwWebViewSettings read;
    ASSERT_EQ(0, m_cfg.GetXmlViews(read));
    EXPECT_EQ(1, read.Enabled);
    EXPECT_EQ(120, read.FreqSeconds);
    EXPECT_EQ("web-a", read.VirtualFolder.str());
    ExpectSameViews(saved, read);
}

// Saving views reads the advanced settings, changes the web fields and writes them back. If that
// read fails, writing would replace the stored trap receiver settings with whatever the object
// holds, so nothing at all may be written, views included.
TEST_F(TwSettingsStore, NoSaveOfViewsAfterAFailedAdvancedRead) {
    ASSERT_EQ(0, m_cfg.SaveAdvancedSettings(SomeAdvanced()));
    ASSERT_EQ(0, m_cfg.SaveXmlViews(SomeViews("old")));
    const std::string trapText = StoredText(TwCfgKind::Advanced, 6);
    // Without a port that differs from the default, the unchanged text checked later would prove
    // nothing, because a reset to defaults would look the same.
    ASSERT_NE(std::string::npos, trapText.find("Port:=1162"));

    m_faults.advancedIndex = 6;
    // The two saves above have already set the stamp. Removing the control file brings it back to
    // 0, so a stamp set by the refused save would be seen.
    const CTwIPC& ipc = *m_cfg.GetIPC();
    ::unlink((m_root + "Sys/Ctrl/control.dat").c_str());
    EXPECT_EQ(m_faults.code, m_cfg.SaveXmlViews(SomeViews("new")));
    EXPECT_EQ(0, ipc.GetGlobalSettingsStamp());

    EXPECT_EQ(trapText, StoredText(TwCfgKind::Advanced, 6));
    // The fault has to be lifted first, since GetXmlViews reads the advanced settings too and
    // would fail on text 6.
    m_faults.advancedIndex = 0;
    CTwWebViewSettings read;
    ASSERT_EQ(0, m_cfg.GetXmlViews(read));
    ExpectSameViews(SomeViews("old"), read);
    EXPECT_EQ("web-old", read.VirtualFolder.str());
}

// Views are read into the caller's object one after the other, so a failure in the middle leaves
// three zones: new values before it, a cleared view at it and old values behind it.
TEST_F(TwSettingsStore, AFailedViewReadEndsTheLoopAndIsReported) {
    ASSERT_EQ(0, m_cfg.SaveXmlViews(SomeViews("s")));
    m_faults.viewIndex = 5;
    // Filled beforehand with another tag, so that untouched views can be recognised.
    CTwWebViewSettings read = SomeViews("before");
    EXPECT_EQ(m_faults.code, m_cfg.GetXmlViews(read));
    // The count of 5 covers views 0 to 4, which were read before the fault at index 5.
    ExpectSameViews(SomeViews("s"), read, 5);
    EXPECT_EQ("", read.Views[5].Name.str());  // cleared before its read
    // The loop stopped at view 5, so view 6 was neither read nor cleared.
    EXPECT_EQ("beforename6", read.Views[6].Name.str());

    // Nor does a failed read of the advanced settings change the web interface fields.
    m_faults.viewIndex = -1;
    // Text 5 is the one that holds the web interface fields.
    m_faults.advancedIndex = 5;
    // The store holds 1 and another folder, so these two values survive only if the reader leaves
    // them alone.
    read.Enabled = 0;
    read.VirtualFolder = "mine";
    EXPECT_EQ(m_faults.code, m_cfg.GetXmlViews(read));
    EXPECT_EQ(0, read.Enabled);
    EXPECT_EQ("mine", read.VirtualFolder.str());
}

// ---- Plain values ----------------------------------------------------------------------------

TEST(TwSettingsValues, SmtpServerResetClearsEveryField) {
    CTwSmtpServerSettings server;
    // Each field gets a value other than the one Reset should leave, so a field that Reset forgets
    // is found.
    server.Enabled = server.Secure = server.Port = server.Authenticate = 1;
    server.Server = server.Login = server.Password = server.SenderAddress = server.SenderName = "x";
    server.Reset();
    EXPECT_EQ(0, server.Enabled);
    EXPECT_EQ(0, server.Secure);
    EXPECT_EQ(0, server.Port);
    EXPECT_EQ(0, server.Authenticate);
    // The loop goes over addresses, so it looks at the members themselves and makes no copies of
    // the strings.
    for (const CKvcString* text : {&server.Server, &server.Login, &server.Password,
                                   &server.SenderAddress, &server.SenderName}) {
        EXPECT_EQ("", text->str());
    }
}

TEST(TwSettingsValues, CopiesOfTheThreadSettingsTakeEveryField) {
    CTwReportSettings report;
    report.Enabled = 1;
    report.DbConnection = "c";
    report.DbPassword = "p";
    report.ExtraText1 = "1";
    report.ExtraText2 = "2";
    report.ExtraText3 = "3";
    report.ExtraFlag = 1;
    // A negative number checks that the copy takes the value as it is, without bringing it into a
    // range.
    report.MonthsToKeep = -6;
    CTwReportSettings reportCopy;
    reportCopy.CopyFrom(report);
    EXPECT_EQ(1, reportCopy.Enabled);
    EXPECT_EQ("c", reportCopy.DbConnection.str());
    EXPECT_EQ("p", reportCopy.DbPassword.str());
    EXPECT_EQ("3", reportCopy.ExtraText3.str());
    EXPECT_EQ(1, reportCopy.ExtraFlag);
    EXPECT_EQ(-6, reportCopy.MonthsToKeep);

    CTwLogSettings log;
    log.Enabled = log.ToDatabase = log.KeepOldLogs = 1;
    log.MaxSizeKB = 77;
    log.DbPassword = "p";
    log.Syslog.Server = "syslog";
    // Members of the nested Syslog part are set as well, since a copy of the outer fields alone
    // would miss them.
    log.Syslog.SeverityOther = 5;
    CTwLogSettings logCopy;
    logCopy.CopyFrom(log);
    EXPECT_EQ(1, logCopy.ToDatabase);
    EXPECT_EQ(77, logCopy.MaxSizeKB);
    EXPECT_EQ("p", logCopy.DbPassword.str());
    EXPECT_EQ("syslog", logCopy.Syslog.Server.str());
    EXPECT_EQ(5, logCopy.Syslog.SeverityOther);
}

// The priority is the facility times 8 plus the severity, as in syslog. Facility 3 gives 24, so
// the success severity 6 makes 30, the error severity 3 makes 27 and the remaining one, 4, makes
// 28.
TEST(TwSettingsValues, SyslogPriorityByState) {
    CTwLogSyslogSettings syslog;
    syslog.Facility = 3;
    syslog.SeverityError = 3;
    syslog.SeveritySuccess = 6;
    syslog.SeverityOther = 4;
    // State 1 counts as success, states 2 and 3 as errors, and 0 and 4 to 8 use the severity for
    // other states.
    const int32_t expected[] = {28, 30, 27, 27, 28, 28, 28, 28, 28};  // states 0 to 8
    for (int32_t state = 0; state <= 8; ++state) {
        SCOPED_TRACE(state);
        EXPECT_EQ(expected[state], syslog.GetPriority(state));
    }
    // Eight times this facility does not fit into 32 bits. The result has to stop at the largest
    // value instead of wrapping round to a negative or small priority.
    syslog.Facility = INT32_MAX;
    EXPECT_EQ(INT32_MAX, syslog.GetPriority(1));
}

// Covers the small decisions the pager settings make themselves: which protocol dials, how the
// number is put together and when the password counts.
TEST(TwSettingsValues, PagerDialStringAndSnppPassword) {
    CTwPagerSettings pager;
    pager.Protocol = 1;
    pager.Dtmf.DialPrefix = "0,";
    pager.Snpp.Password = "SCRAMBLED";
    CKvcString dial;
    EXPECT_TRUE(pager.IsDtmf());
    // The prefix is put before the number as it is, comma included, with no separator added.
    EXPECT_EQ("0,5551234", pager.GetDialString("5551234", dial).str());
    // A password is stored, but UsePassword is still 0, so the getter has to hold it back. Callers
    // can use the result without looking at the flag.
    EXPECT_EQ("", pager.GetSnppPassword().str());
    pager.Snpp.UsePassword = 1;
    EXPECT_EQ("SCRAMBLED", pager.GetSnppPassword().str());
    // Protocol 1 is the dialling one and 0 is not; the Dtmf values set above play no part in the
    // answer.
    pager.Protocol = 0;
    EXPECT_FALSE(pager.IsDtmf());
}

}  // namespace
