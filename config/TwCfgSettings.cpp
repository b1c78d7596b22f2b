// CTwCfg readers and writers of the global settings records and the advanced
// texts.

#include <array>
#include <exception>
#include <string>

#include "config/TwCfg.h"
#include "config/TwCfgSchedule.h"
#include "config/TwCfgSchema.h"
#include "config/TwIPC.h"
#include "config/TwSettings.h"
#include "config/TwSettingsText.h"

namespace {

// Moves the global settings between the configuration store and the settings objects. The public
// methods that touch the store hand a lambda to Bracketed, which opens the store, runs the lambda
// and closes it again. Inside, a store call is followed by GetLastError, and only a zero code lets
// records or texts reach the caller's object, except that an exception while the advanced texts
// are read still fills it. The web view methods combine two sources: one record per view, and
// three web interface fields kept in the advanced texts. Saves finish by setting a stamp through
// m_ipc.
constexpr const char *kRootMarker = "<TARROWROOT>";
// The source line of the error record of an exception while the advanced texts
// are read.
constexpr int kAdvancedReadErrorLine = 5394;
// An exception cut the reading of the advanced texts short ("Memory allocation
// failed").
constexpr int32_t kErrAdvancedReadAborted = 25204;

// Runs body between the store's Open and Close; after a failed Open the body is
// skipped and Close still called. The first non-zero code wins.
template <typename Body>
int32_t Bracketed(ITwCfgStore *store, Body &&body) {
    // Without a store object neither Open nor Close is attempted.
    if (store == nullptr) return kTwCfgErrNotOpened;
    int32_t code = store->Open();
    if (code == 0) code = body(*store);
    const int32_t closed = store->Close();
    // A failure of Close surfaces only when all before it went well: body 0 and Close 7 give 7,
    // body 5 and Close 7 give 5.
    return code != 0 ? code : closed;
}

// The code of a record getter that just returned: its own, or 25001 when it
// gave no record.
int32_t RecordCode(const ITwCfgStore &store, const TwCfgRecordPtr &record) {
    const int32_t code = store.GetLastError();
    // Success without a record becomes an error, so a caller that sees 0 may dereference the
    // record without a further check.
    if (code == 0 && !record) return kTwCfgErrNoRecordObject;
    return code;
}

}  // namespace

// ---- Notification channels
// -------------------------------------------------------------------

int32_t CTwCfg::GetSmtpSettings(CTwSmtpSettings &settings) {
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        // Both servers are read before either is filled, so a failure changes
        // nothing.
        TwCfgRecordPtr primary;
        TwCfgRecordPtr secondary;
        store.GetSmtpSettings(-1, primary);
        // Checked before the secondary server is asked for, because the next store call may
        // replace the last error.
        int32_t code = RecordCode(store, primary);
        if (code != 0) return code;
        store.GetSmtpSettings(0, secondary);
        code = RecordCode(store, secondary);
        if (code != 0) return code;
        settings.Primary.ReadFrom(*primary);
        settings.Secondary.ReadFrom(*secondary);
        // The first argument is the channel number: 1 here, then 2, 3, 4 and 6 in the getters
        // below. The call sits inside the bracket, while the store is open, and has no part in the
        // returned code.
        LoadDistributionGroups(1, settings.Groups);
        return 0;
    });
}

int32_t CTwCfg::GetNetPopupSettings(CTwNetPopupSettings &settings) {
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        int32_t enabled = 0;
        store.GetNetPopupSettings(enabled);
        // This setting arrives as a plain number, not a record, so the last error alone decides
        // and RecordCode is not needed.
        const int32_t code = store.GetLastError();
        if (code != 0) return code;
        // Any non-zero value is brought to 1, so a stored -1 reads as 1.
        settings.Enabled = enabled != 0 ? 1 : 0;
        LoadDistributionGroups(2, settings.Groups);
        return 0;
    });
}

int32_t CTwCfg::GetSmsSettings(CTwSmsSettings &settings) {
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        TwCfgRecordPtr record;
        store.GetSmsSettings(record);
        const int32_t code = RecordCode(store, record);
        if (code != 0) return code;
        settings.ReadFrom(*record);
        LoadDistributionGroups(3, settings.Groups);
        return 0;
    });
}

int32_t CTwCfg::GetPagerSettings(CTwPagerSettings &settings) {
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        TwCfgRecordPtr record;
        store.GetPagerSettings(record);
        const int32_t code = RecordCode(store, record);
        if (code != 0) return code;
        settings.ReadFrom(*record);
        LoadDistributionGroups(4, settings.Groups);
        return 0;
    });
}

int32_t CTwCfg::GetMsnSettings(CTwMsnSettings &settings) {
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        TwCfgRecordPtr record;
        store.GetMsnSettings(record);
        const int32_t code = RecordCode(store, record);
        if (code != 0) return code;
        settings.ReadFrom(*record);
        LoadDistributionGroups(6, settings.Groups);
        return 0;
    });
}

int32_t CTwCfg::GetMessageTemplate(CTwMessageTemplateSettings &messageTemplate) {
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        TwCfgRecordPtr record;
        // NotificationType is input as well: the caller sets it beforehand to choose the template.
        // After a failed read the object stays as it was.
        store.GetMessageTemplate(messageTemplate.NotificationType, record);
        const int32_t code = RecordCode(store, record);
        if (code == 0) messageTemplate.ReadFrom(*record);
        return code;
    });
}

// ---- Logs, statistics, traps
// -----------------------------------------------------------------

int32_t CTwCfg::GetLogSettings(CTwLogSettings &settings) {
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        TwCfgRecordPtr record;
        store.GetLogSettings(record);
        const int32_t code = RecordCode(store, record);
        if (code != 0) return code;
        settings.ReadFrom(*record);
        // The order matters: trimming first makes a value of blanks count as empty, and the
        // default goes in before the marker is replaced, so a marker in the default is resolved
        // too.
        settings.DbConnection.Trim();
        if (settings.DbConnection.IsEmpty()) settings.DbConnection = kTwDefaultLogDbConnection;
        settings.DbConnection.Replace(kRootMarker, m_rootFolder, 0);
        return 0;
    });
}

int32_t CTwCfg::GetReportSettings(CTwReportSettings &settings) {
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        TwCfgRecordPtr record;
        store.GetReportSettings(record);
        const int32_t code = RecordCode(store, record);
        if (code != 0) return code;
        settings.ReadFrom(*record);
        // Pointers are used so that the replacement edits the fields of settings themselves. An
        // empty connection stays empty here; no default is filled in as for the log.
        for (CKvcString *text : {&settings.DbConnection, &settings.ExtraText1, &settings.ExtraText2,
                                 &settings.ExtraText3}) {
            text->Replace(kRootMarker, m_rootFolder, 0);
        }
        return 0;
    });
}

int32_t CTwCfg::GetSnmpTrapsSettings(CTwSnmpTrapSettings &settings) {
    // Cleared before the store is opened, so after any failure, even a missing store, the caller
    // holds disabled traps with no destinations and not the previous values.
    settings.Enabled = 0;
    settings.Destinations = "";
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        TwCfgRecordPtr record;
        store.GetSnmpTrapsSettings(record);
        const int32_t code = RecordCode(store, record);
        if (code == 0) settings.ReadFrom(*record);
        return code;
    });
}

// ---- Settings texts
// --------------------------------------------------------------------------

int32_t CTwCfg::GetDateTimeSettings(CTwDateTimeSettings &settings) {
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        std::string text;
        store.GetDateTimeSettings(text);
        const int32_t code = store.GetLastError();
        // Parsed only after a good read; a failed one leaves the caller's settings alone.
        if (code == 0) TwParseDateTimeText(text.c_str(), settings);
        return code;
    });
}

int32_t CTwCfg::GetMaintenanceSettings(CTwCfgScheduleList &schedules) {
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        std::string text;
        store.GetMaintenanceSettings(text);
        const int32_t code = store.GetLastError();
        // The text is handed over unparsed.
        if (code == 0) schedules.Text = text;
        return code;
    });
}

int32_t CTwCfg::GetAutoBackupSettings(CTwAutoBackupSettings &settings) {
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        std::string text;
        store.GetAutoBackupSettings(text);
        const int32_t code = store.GetLastError();
        if (code == 0) TwParseAutoBackupText(text.c_str(), settings);
        return code;
    });
}

int32_t CTwCfg::GetAdvancedSettings(CTwAdvancedSettings &settings) {
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        // Texts are numbered from 1 and the array from 0, so text 1 sits in slot 0. Slots not
        // reached stay empty.
        std::array<CKvcString, kTwAdvancedTexts> texts;
        int32_t code = 0;
        bool parse = false;
        // Caught within the body so that Bracketed still gets to Close.
        try {
            std::string text;
            // The code is part of the loop condition: the first store error ends the reading.
            for (int index = 1; index <= kTwAdvancedTexts && code == 0; ++index) {
                store.GetAdvancedSettings(index, text);
                code = store.GetLastError();
                texts[static_cast<size_t>(index - 1)] = text;
                texts[static_cast<size_t>(index - 1)].Trim();
            }
            // An error code from the store leaves settings untouched; only an exception leads to
            // parsing an incomplete set.
            parse = code == 0;
        } catch (const std::exception &e) {
            KvcLogError("TwCfg", kAdvancedReadErrorLine, e.what());
            // The texts read so far count; the others give their defaults. The code
            // says the read was cut short, so that nobody saves these values over the
            // stored ones.
            parse = true;
            code = kErrAdvancedReadAborted;
        }
        if (parse) {
            // Runs over all texts, read or not. If reading text 4 throws, texts 1 to 3 come from
            // the store and the rest are parsed from empty strings.
            for (int index = 1; index <= kTwAdvancedTexts; ++index) {
                TwParseAdvancedText(index, texts[static_cast<size_t>(index - 1)], settings);
            }
        }
        // Can be non-zero although settings was filled, so callers must test the code before they
        // write the values back.
        return code;
    });
}

int32_t CTwCfg::SaveAdvancedSettings(const CTwAdvancedSettings &settings) {
    // The result covers Close as well, so 0 means that the writes and the closing both succeeded.
    const int32_t code = Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        CKvcString text;
        for (int index = 1; index <= kTwAdvancedTexts; ++index) {
            TwFormatAdvancedText(index, settings, text);
            store.SetAdvancedSettings(index, text.str());
            const int32_t stored = store.GetLastError();
            // The first failed write ends the loop: if text 3 fails, text 4 and later are not
            // sent.
            if (stored != 0) return stored;
        }
        return 0;
    });
    // Stamped once the texts are committed: a kernel that reloads on the stamp
    // must find them.
    if (code == 0 && m_ipc) m_ipc->SetGlobalSettingsStamp();
    return code;
}

// ---- Web views
// -------------------------------------------------------------------------------

int32_t CTwCfg::GetXmlViews(CTwWebViewSettings &settings) {
    CTwAdvancedSettings advanced;
    // Has its own Open and Close, finished before the views are read below, so the two brackets
    // follow each other and do not nest.
    const int32_t code = GetAdvancedSettings(advanced);
    // Also stops on an aborted read, so defaults parsed from missing texts do not reach settings.
    if (code != 0) return code;
    settings.Enabled = advanced.WebInterface.Enabled;
    settings.FreqSeconds = advanced.WebInterface.FreqSeconds;
    settings.VirtualFolder = advanced.WebInterface.vdir;
    return Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        TwCfgRecordPtr record;
        // Views count from 0, unlike the advanced texts.
        for (int index = 0; index < kTwWebViewCount; ++index) {
            CTwWebView &view = settings.Views[static_cast<size_t>(index)];
            // Reset comes before the read. If view 5 fails, views 0 to 4 are new, view 5 is blank
            // and view 6 onwards keeps its old content.
            view.Reset();
            store.GetXmlView(index, record);
            const int32_t viewCode = RecordCode(store, record);
            if (viewCode != 0) return viewCode;
            view.ReadFrom(*record);
        }
        return 0;
    });
}

int32_t CTwCfg::SaveXmlViews(const CTwWebViewSettings &settings) {
    // The advanced texts are written back with the web interface fields: from a
    // failed read they would put defaults over the stored trap receiver settings.
    CTwAdvancedSettings advanced;
    // Done before any view is written, so a failure here returns with the store unchanged and no
    // stamp needed.
    int32_t code = GetAdvancedSettings(advanced);
    if (code != 0) return code;

    code = Bracketed(m_store.get(), [&](ITwCfgStore &store) {
        TwCfgRecordPtr record;
        for (int index = 0; index < kTwWebViewCount; ++index) {
            // The stored record is fetched first and WriteTo changes it in place, so whatever
            // WriteTo does not set keeps its stored value.
            store.GetXmlView(index, record);
            const int32_t viewCode = RecordCode(store, record);
            if (viewCode != 0) return viewCode;
            if (!settings.Views[static_cast<size_t>(index)].WriteTo(*record)) {
                // WriteTo reports only true or false, so the table's own write error stands in for
                // a code.
                return TwCfgTableOf(TwCfgKind::XmlView).updateError;
            }
            store.SetXmlView(*record);
            const int32_t stored = store.GetLastError();
            if (stored != 0) return stored;
        }
        return 0;
    });
    // Skipped when a view failed; the advanced texts then stay as stored.
    if (code == 0) {
        advanced.WebInterface.Enabled = settings.Enabled;
        advanced.WebInterface.FreqSeconds = settings.FreqSeconds;
        advanced.WebInterface.vdir = settings.VirtualFolder;
        code = SaveAdvancedSettings(advanced);  // stamps on success
        // Returns here because SaveAdvancedSettings has already set the stamp; falling through
        // would set it twice.
        if (code == 0) return 0;
    }
    // Some views may stand changed all the same: the kernel is to reload what is
    // stored.
    if (m_ipc) m_ipc->SetGlobalSettingsStamp();
    // Still the code of the failed step; setting the stamp does not turn it into success.
    return code;
}
