// The dispatcher's timer round and its periodic duties: settings and tree reloads, the settings
// packages and the credentials cache, the automatic backup, the database and queue maintenance,
// the web interface requests and the kept results of a later "-restart".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/TwCfgStoreSecrets.h"
#include "config/TwDependencies.h"
#include "config/TwIPC.h"
#include "config/TwNames.h"
#include "config/TwNode.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcFiles.h"
#include "foundation/KvcGuard.h"
#include "foundation/KvcPath.h"
#include "foundation/KvcProfile.h"
#include "foundation/KvcThread.h"
#include "foundation/KvcValidate.h"
#include "kernel/dispatch/KeptResultsWriter.h"
#include "kernel/dispatch/MQClient.h"
#include "kernel/dispatch/WThreadDispatcher.h"
#include "platform/db/SqliteConnection.h"
#include "platform/fs/Directory.h"

namespace {

constexpr const char* kTextBackupStarted = "SYSTEM INFO: Auto-backup started";
constexpr const char* kTextBackupCompleted = "SYSTEM INFO: Auto-backup completed";
constexpr const char* kTextBackupFailed = "SYSTEM INFO: Auto-backup failed";
constexpr int32_t kErrNoDatabaseInConnection = 25500;
// A backup holds the configuration and its scrambled passwords.
constexpr mode_t kBackupFolderMode = 0750;
constexpr mode_t kBackupDatabaseMode = 0600;
// A bar inside a kept text is written as a broken bar (U+00A6), so that it cannot form or
// touch the "||" between two fields.
constexpr const char* kKeptBar = "\xC2\xA6";

// The folders of the root that a backup copies, by their part.
struct BackupFolder {
    TwBackupPart Part;
    const char* Name;
};
constexpr BackupFolder kBackupFolders[] = {
    {TW_BACKUP_SCRIPTS, "scripts"},
    {TW_BACKUP_LOGS, "Logs"},
    {TW_BACKUP_REPORT_DEFINITIONS, "Report Definitions"},
    {TW_BACKUP_WEB, "web"},
};

// Two 64-bit hashes of the fields the three kept values are made of, laid end to end (each
// number as its four bytes, each text after its length): equal digests stand for equal fields,
// and so for equal values, without formatting the values of a check that did not change. The
// library's string hash is one; the other takes the same bytes eight at a time with its own
// seed and multiplier, so that a collision of one is not one of the other.
template <class Digest>
Digest DigestOfKeptFields(const CTwNodeSrvc& kept) {
    thread_local std::string fields;
    fields.clear();
    const auto number = [](int32_t value) {
        fields.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    const auto text = [](const CKvcString& value) {
        const std::string& t = value.str();
        const uint64_t size = t.size();
        fields.append(reinterpret_cast<const char*>(&size), sizeof size);
        fields.append(t);
    };
    const CTwNodeSrvcResult& raw = kept.Result;
    const CTwNodeSrvcResultHistory& past = kept.History;
    for (const int32_t value : {kept.FirstFailureTime, raw.Result, raw.StartTime, raw.EndTime,
                                past.State, past.Duration, past.Time, past.ErrorCount}) {
        number(value);
    }
    for (const CKvcString* value : {&kept.FirstFailureText, &raw.Data, &raw.Explanation, &past.Data,
                                    &past.Explanation, &past.Remark}) {
        text(*value);
    }

    uint64_t words = 0x243f6a8885a308d3ull ^ fields.size();
    const auto mixWord = [&words](uint64_t word) {
        words = (words ^ word) * 0xff51afd7ed558ccdull;
        words ^= words >> 32;
    };
    const char* data = fields.data();
    size_t left = fields.size();
    for (; left >= sizeof(uint64_t); data += sizeof(uint64_t), left -= sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, data, sizeof word);
        mixWord(word);
    }
    if (left > 0) {
        uint64_t word = 0;
        std::memcpy(&word, data, left);
        mixWord(word);
    }
    Digest digest;
    digest.First = std::hash<std::string_view>()(fields);
    digest.Second = words;
    return digest;
}

// Runs one step inside its own guard: anything thrown becomes an error record and the caller
// goes on.
template <class Step>
void Guarded(int line, const char* text, Step&& step) {
    KvcGuardAt(kDispatcherSourceName, line, text, std::forward<Step>(step));
}

// A period has passed when at least period seconds lie between last and now, or when the wall
// clock was stepped back behind last: else the duty would stop until the clock caught up.
bool PeriodPassed(time_t now, time_t last, time_t period) {
    const time_t elapsed = now - last;
    return elapsed >= period || elapsed < 0;
}

// The running threads of a null-terminated table.
template <class Visit>
void ForEachRunning(CWThread** table, Visit&& visit) {
    for (CWThread** entry = table; entry != nullptr && *entry != nullptr; ++entry) {
        if ((*entry)->IsRunning() != 0) visit(**entry);
    }
}

// ---- Kept results ----------------------------------------------------------------------------

// A text as one field of a kept-results key.
std::string KeptText(const CKvcString& text) {
    std::string out;
    out.reserve(text.str().size());
    const std::string& in = text.str();
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '|') {
            out += kKeptBar;
        } else if (c == '\r' || c == '\n') {
            // The profile writer would store a line break as "||".
            if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The fields of a key split at "||".
std::vector<std::string_view> KeptFields(std::string_view value) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t bar = value.find("||");
        if (bar == std::string_view::npos) {
            fields.push_back(value);
            return fields;
        }
        fields.push_back(value.substr(0, bar));
        value.remove_prefix(bar + 2);
    }
}

// The leading decimal number of a field; 0 when it has none (or one beyond 32 bits).
int32_t KeptNumber(const std::vector<std::string_view>& fields, size_t index) {
    if (index >= fields.size()) return 0;
    std::string_view field = fields[index];
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t'))
        field.remove_prefix(1);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    static_cast<void>(end);
    return error == std::errc() ? value : 0;
}

void KeptTextField(const std::vector<std::string_view>& fields, size_t index, CKvcString& out) {
    out.Set(index < fields.size() ? std::string(fields[index]).c_str() : "");
}

// ---- Automatic backup ------------------------------------------------------------------------

// Creates the folder and any missing parents, each new level private to the engine's group.
bool CreateFolders(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return false;
    if (KvcDirectoryExists(folder.c_str()) != 0) return true;
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !CreateFolders(folder.substr(0, slash))) {
        return false;
    }
    if (::mkdir(folder.c_str(), kBackupFolderMode) == 0) return true;
    return errno == EEXIST && KvcDirectoryExists(folder.c_str()) != 0;
}

// One try of CopySqliteDatabase; busy is set when trying again may succeed.
int CopySqliteOnce(const std::string& source, const std::string& target, mode_t mode,
                   std::string& error, bool& busy) {
    namespace db = tw::platform::db;
    busy = false;
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        error = std::string("cannot replace the old copy: ") + std::strerror(errno);
        return -1;
    }
    // VACUUM INTO writes into an empty file, which keeps the mode it was given.
    const int fd = ::open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        error = std::string("cannot create the copy: ") + std::strerror(errno);
        return -1;
    }
    static_cast<void>(::fchmod(fd, mode));
    ::close(fd);
    db::OpenOptions options;
    options.readOnly = true;
    db::Error openError;
    std::unique_ptr<db::Connection> connection =
        db::SqliteConnection::Open(source, options, openError);
    int result = -1;
    if (!connection) {
        error = openError.Text();
        busy = openError.busy;
    } else if (connection->Execute("VACUUM INTO ?1", {db::Value::MakeText(target)}, nullptr) != 0) {
        error = connection->LastError().Text();
        busy = connection->LastError().busy;
    } else {
        result = 0;
    }
    if (connection) connection->Close();
    if (result != 0) ::unlink(target.c_str());
    return result;
}

// A consistent copy of a live SQLite database (its write-ahead log included) with the given
// mode from its first byte, taken by SQLite in one read transaction, so that writers may go
// on meanwhile; a target left from an earlier attempt is replaced. 0, or -1 with the reason
// in error.
int CopySqliteDatabase(const std::string& source, const std::string& target, mode_t mode,
                       std::string& error) {
    // A reader waits only while a writer checkpoints or closes the database.
    constexpr int kBusyTries = 40;
    constexpr uint32_t kBusyPauseMs = 50;
    bool busy = false;
    for (int attempt = 1;; ++attempt) {
        if (CopySqliteOnce(source, target, mode, error, busy) == 0) return 0;
        if (!busy || attempt == kBusyTries) return -1;
        // The dispatcher's clock: its tests run the backups in virtual time.
        KvcThreadClock().SleepMs(kBusyPauseMs);
    }
}

// The header every SQLite database file begins with, its NUL included.
constexpr char kSqliteHeader[] = "SQLite format 3";
static_assert(sizeof kSqliteHeader == 16);

bool IsSqliteFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char head[sizeof kSqliteHeader] = {};
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::pread(fd, head, sizeof head, 0) : -1;
    ::close(fd);
    return got == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, kSqliteHeader, sizeof head) == 0;
}

// The write-ahead log, the shared-memory index and the rollback journal of a database beside
// it: their content is in the database's copy, and beside that copy they would be taken for
// its own (a stale log replayed into it).
bool IsSqliteSideFile(const std::string& path) {
    for (const std::string_view suffix : {"-wal", "-shm", "-journal"}) {
        if (path.size() > suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return IsSqliteFile(path.substr(0, path.size() - suffix.size()));
        }
    }
    return false;
}

// One file of a backed-up folder: a database, known by its header whatever its name, copied
// through SQLite (a byte copy taken while it is written can be torn), its side files left
// out, any other file copied as it is.
bool CopyBackupFile(const std::string& from, const std::string& to, std::string& error) {
    if (IsSqliteSideFile(from)) return true;
    if (IsSqliteFile(from)) {
        struct stat st {};
        const mode_t mode = ::stat(from.c_str(), &st) == 0 ? st.st_mode & 0666 : 0600;
        return CopySqliteDatabase(from, to, mode, error) == 0;
    }
    return KvcCopyFile(from.c_str(), to.c_str(), 0) == 1;
}

}  // namespace

// ---- The round -------------------------------------------------------------------------------

int CWThreadDispatcher::OnTimer(int value) {
    if (IsRunning() == 0) {
        Trace(1, "Thread not initialized yet/anymore.\n");
        return 0;
    }
    // The control file is read once for the round; what the round and the results since the
    // last round changed is written at its end, each file once.
    CTwIPC* ipc = m_pCfg->GetIPC();
    if (ipc != nullptr)
        Guarded(__LINE__, "Control file read failed", [&] { ipc->BeginControlRound(); });
    const int result = RoundSteps(value);
    PublishRound();
    return result;
}

void CWThreadDispatcher::PublishRound() {
    if (m_pMQClient) Guarded(__LINE__, "Publication failed", [&] { m_pMQClient->Publish(); });
    if (CTwIPC* ipc = m_pCfg->GetIPC()) {
        Guarded(__LINE__, "Control file write failed", [&] { ipc->EndControlRound(); });
    }
}

int CWThreadDispatcher::RoundSteps(int value) {
    Guarded(__LINE__, "Global settings update failed", [&] {
        if (ReloadGlobalSettings(0) != 1) return;
        UpdateDependencies();
        PostGlobalSettingsToThreads();
        WriteCredentialsCache();
    });
    Guarded(__LINE__, "AutoBackup failed", [&] { RunAutoBackup(); });
    Guarded(__LINE__, "Database maintenance failed", [&] { RunDatabaseMaintenance(); });
    Guarded(__LINE__, "Queue maintenance failed", [&] { CountQueuedRequests(); });
    Guarded(__LINE__, "Response processing failed", [&] { ProcessResponses(); });
    Guarded(__LINE__, "Web interface update failed", [&] { UpdateWebInterface(0); });

    bool stopped = false;
    Guarded(__LINE__, "Tree reload failed", [&] {
        if (ReloadTreeIfChanged() != 1) return;
        int clearAll = 0;
        int monitorAll = 0;
        if (CTwIPC* ipc = m_pCfg->GetIPC()) {
            clearAll = ipc->TakeClearAllFailuresRequest();
            monitorAll = ipc->TakeMonitorAllRequest();
        }
        BuildScanList(monitorAll, clearAll, 1);
        if (GetState() != STARTED) {
            stopped = true;
            return;
        }
        UpdateDependencies();
        InitTrapChecks(m_pTree.get(), 0);
    });
    if (stopped) return 0;

    Guarded(__LINE__, "Tree test failed",
            [&] { Assert(m_pTree != nullptr ? 1 : 0, kDispatcherSourceName, __LINE__); });
    Guarded(__LINE__, "CheckAllNodes failed", [&] { CheckAllNodes(); });
    Guarded(__LINE__, "SaveResults failed", [&] { SaveResults(); });
    return CKvcThread::OnTimer(value);
}

// ---- Global settings -------------------------------------------------------------------------

int CWThreadDispatcher::ReloadGlobalSettings(int bForce) {
    if (bForce == 0) {
        const time_t now = Now();
        if (!PeriodPassed(now, m_lastGlobalSettingsCheck, kGlobalSettingsCheckSecs)) return 0;
        m_lastGlobalSettingsCheck = now;
        CTwIPC* ipc = m_pCfg->GetIPC();
        const int32_t stamp = ipc != nullptr ? ipc->GetGlobalSettingsStamp() : 0;
        if (m_globalSettingsStampSeen && stamp == m_lastGlobalSettingsStamp) return 0;
        m_globalSettingsStampSeen = true;
        m_lastGlobalSettingsStamp = stamp;
    }

    Trace(1, "Global Settings Update: Starting...\n");
    CTwCfg& cfg = *m_pCfg;
    // A record that cannot be read keeps the values read before.
    const auto check = [this](const char* what, int32_t code) {
        if (code != 0) Trace(1, "Global Settings Update: %s not read (code %d).\n", what, code);
    };
    Guarded(__LINE__, "Date-time settings failed",
            [&] { check("date-time settings", cfg.GetDateTimeSettings(m_dateTimeSettings)); });
    Guarded(__LINE__, "Advanced settings failed",
            [&] { check("advanced settings", cfg.GetAdvancedSettings(m_advancedSettings)); });
    check("auto-backup settings", cfg.GetAutoBackupSettings(m_autoBackupSettings));
    check("maintenance schedule", cfg.GetMaintenanceSettings(m_globalMaintenance));
    check("log settings", cfg.GetLogSettings(m_logSettings));
    CKvcString root;
    cfg.GetRootFolder(root);
    m_logSettings.TextLogFolder.Replace("<TARROWROOT>", root, 0);
    m_logSettings.DbConnection.Replace("<TARROWROOT>", root, 0);
    check("web views", cfg.GetXmlViews(m_webViewSettings));
    check("report settings", cfg.GetReportSettings(m_reportSettings));
    check("SMTP settings", cfg.GetSmtpSettings(m_smtpSettings));
    check("e-mail template", cfg.GetMessageTemplate(m_emailTemplate));
    check("SMS settings", cfg.GetSmsSettings(m_smsSettings));
    check("SMS template", cfg.GetMessageTemplate(m_smsTemplate));
    check("pager settings", cfg.GetPagerSettings(m_pagerSettings));
    check("pager template", cfg.GetMessageTemplate(m_pagerTemplate));
    check("messenger settings", cfg.GetMsnSettings(m_msnSettings));
    check("messenger template", cfg.GetMessageTemplate(m_msnTemplate));
    check("pop-up settings", cfg.GetNetPopupSettings(m_netPopupSettings));
    check("pop-up template", cfg.GetMessageTemplate(m_netPopupTemplate));
    check("SNMP trap settings", cfg.GetSnmpTrapsSettings(m_snmpTrapSettings));
    check("server credentials", cfg.GetServerCredentials(m_serverCredentials));
    Trace(1, "Global Settings Update: Finished.\n");
    return 1;
}

void CWThreadDispatcher::UpdateDependencies() {
    Trace(1, "Dependecies: Update starting...\n");
    if (m_pDependencyCalculator && m_pTree != nullptr) {
        m_pDependencyCalculator->Calculate(m_pCfg.get(), m_pTree.get());
    }
    Trace(1, "Dependecies: Update finished.\n");
}

void CWThreadDispatcher::PostGlobalSettingsToThreads() {
    Trace(1, "Propagating Global Settings to Threads: Starting...\n");
    CTwGlobalSettings2Thread package;
    package.AdvancedSettings.CopyFrom(m_advancedSettings);
    package.LogSettings.CopyFrom(m_logSettings);
    package.ReportSettings.CopyFrom(m_reportSettings);
    // Passwords travel in their stored scrambled form.
    m_serverCredentials.ToString(package.ServerCredentials);
    const auto post = [&package](CWThread& thread) { thread.PostGlobalSettings(package); };
    ForEachRunning(CheckTable(), post);
    ForEachRunning(QueueTable(), post);
    Trace(1, "Propagating Global Settings to Threads: Finished.\n");
}

void CWThreadDispatcher::WriteCredentialsCache() {
    Trace(1, "Propagating Global Settings to Registry: Starting...\n");
    // Into the configuration's root-only secrets file: the registry file is the desktop
    // group's to read.
    CKvcString root, dbPath;
    m_pCfg->GetRootFolder(root);
    TwGetConfigDbOdbcString(root, dbPath);
    if (TwWriteCredentialsCache(dbPath, m_serverCredentials) != 0) {
        Trace(1, "Propagating Global Settings to Registry: the cache cannot be written.\n");
    }
    Trace(1, "Propagating Global Settings to Registry: Finished.\n");
}

// ---- Automatic backup ------------------------------------------------------------------------

int CWThreadDispatcher::RunAutoBackup() {
    const time_t now = Now();
    if (!PeriodPassed(now, m_lastAutoBackupCheck, kAutoBackupCheckSecs)) return 0;
    m_lastAutoBackupCheck = now;
    const CTwAutoBackupSettings& settings = m_autoBackupSettings;
    if (settings.Enabled == 0) return 0;

    Trace(1, "AutoBackup: Starting...\n");
    struct tm local {};
    localtime_r(&now, &local);
    if (settings.Days[static_cast<size_t>(local.tm_wday)] == 0) {
        Trace(1, "AutoBackup: Finished (no Auto Backup scheduled for today).\n");
        return 0;
    }
    const time_t backupTime = settings.Time;
    struct tm at {};
    localtime_r(&backupTime, &at);
    const int nowSeconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const int atSeconds = at.tm_hour * 3600 + at.tm_min * 60 + at.tm_sec;
    if (nowSeconds < atSeconds) {
        const int left = atSeconds - nowSeconds;
        Trace(1, "AutoBackup: Finished (Backup is scheduled for today; still %02dh:%02dm to go).\n",
              left / 3600, left % 3600 / 60);
        return 0;
    }

    CKvcString root;
    m_pCfg->GetRootFolder(root);
    CKvcString target;
    KvcToLocalPath(settings.Folder, root, target);
    target.AddSlash();
    CKvcString day;
    day.Format("AutoBackup%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    target.Append(day);
    if (KvcDirectoryExists(target) != 0) {
        Trace(1, "AutoBackup: Directory '%s' already exists.\n", target.c_str());
        return 0;
    }

    if (m_pMQClient) m_pMQClient->AddSystemMessage(kTextBackupStarted);
    bool ok = CreateFolders(target.str());
    Trace(1, "AutoBackup: Creating Directory '%s', result: %s\n", target.c_str(),
          ok ? "SUCCESS" : "ERROR");
    if (KvcDirectoryExists(target) == 0) {
        Trace(1, "AutoBackup: Directory '%s' does not exists.\n", target.c_str());
        return 0;
    }
    target.AddSlash();

    if (settings.What[TW_BACKUP_CONFIGURATION] != 0) {
        const CKvcString& connection = m_pCfg->GetConfigOdbcString();
        CKvcString source;
        if (KvcGetDbFileFromConnString(connection, source) != 0 &&
            connection.Contains("=", 1) == 0) {
            // This build names the configuration database by its file path alone.
            source = connection;
            source.Trim();
        }
        if (source.IsEmpty()) {
            CKvcString error;
            KvcDescribeErrorWithCode(kErrNoDatabaseInConnection, error);
            if (!error.EndsWith(".", 1)) error.Append(".");
            Trace(1, "AutoBackup: failed to copy the configuration file. %s\n", error.c_str());
            ok = false;
        } else {
            CKvcString file;
            KvcToLocalPath(source, root, file);
            if (KvcFileExists(file) == 0) {
                Trace(1, "AutoBackup: File [%s] does not exist\n", file.c_str());
                ok = false;
            } else {
                std::string folder = target.str() + "Configuration";
                const std::string copy = folder + "/Config.mdb";
                std::string error;
                bool copied = CreateFolders(folder) &&
                              CopySqliteDatabase(file.str(), copy, kBackupDatabaseMode, error) == 0;
                // The secrets live in a companion file beside the database: a copy without
                // them could not be put back.
                const std::string secrets = TwCfgSecretsPath(file.str());
                if (copied && KvcFileExists(secrets.c_str()) != 0) {
                    copied = CopySqliteDatabase(secrets, TwCfgSecretsPath(copy),
                                                kBackupDatabaseMode, error) == 0;
                }
                Trace(1, "Auto Backup '%s' => '%s': %s\n", file.c_str(), copy.c_str(),
                      copied ? "SUCCESS" : "FAILED");
                if (!copied && !error.empty()) {
                    Trace(1, "AutoBackup: %s\n", error.c_str());
                }
                ok = ok && copied;
            }
        }
    }

    for (const BackupFolder& part : kBackupFolders) {
        if (settings.What[static_cast<size_t>(part.Part)] == 0) continue;
        const std::string source = root.str() + part.Name;
        const std::string copy = target.str() + part.Name;
        std::vector<std::string> errors;
        const bool copied =
            KvcCopyDirectory(source.c_str(), copy.c_str(), 0,
                             [&errors](const std::string& from, const std::string& to) {
                                 std::string error;
                                 if (CopyBackupFile(from, to, error)) return true;
                                 if (!error.empty()) errors.push_back(from + ": " + error);
                                 return false;
                             }) == 1;
        Trace(1, "TmrAutoBackup '%s' => '%s': %s\n", source.c_str(), copy.c_str(),
              copied ? "SUCCESS" : "FAILED");
        for (const std::string& error : errors) Trace(1, "AutoBackup: %s\n", error.c_str());
        ok = ok && copied;
        if (part.Part != TW_BACKUP_WEB) continue;
        // The XML views are written anew from the results; they are not worth keeping.
        std::vector<tw::platform::fs::DirEntry> views;
        tw::platform::fs::FindMatches(copy + "/*.xml", views);
        for (const tw::platform::fs::DirEntry& view : views) {
            if (view.isDir) continue;
            const std::string path = copy + "/" + view.name;
            Trace(1, "TmrAutoBackup: Delete '%s'...\n", path.c_str());
            ::unlink(path.c_str());
        }
    }

    Trace(1, "AutoBackup: Finished...\n");
    if (m_pMQClient) m_pMQClient->AddSystemMessage(ok ? kTextBackupCompleted : kTextBackupFailed);
    return 1;
}

// ---- Maintenance and the queue ---------------------------------------------------------------

void CWThreadDispatcher::RunDatabaseMaintenance() {
    const time_t now = Now();
    if (!PeriodPassed(now, m_lastDatabaseMaintenance, kDatabaseMaintenanceSecs)) return;
    m_lastDatabaseMaintenance = now;
    Trace(1, "Database Maintenance: Starting...\n");
    const int32_t code = m_pCfg->PurgeOrphanNodes();
    // The purge gives the store's end-of-records code when it found nothing to delete.
    if (code != 0 && code != kTwCfgErrNodesEnd) {
        Trace(1, "Database Maintenance: the purge failed (code %d).\n", code);
    }
    Trace(1, "Database Maintenance: Finished\n");
}

void CWThreadDispatcher::CountQueuedRequests() {
    const time_t now = Now();
    if (!PeriodPassed(now, m_lastQueueCount, kQueueCountSecs)) return;
    m_lastQueueCount = now;
    Trace(1, "Queue Maintenance: Starting...\n");
    if (m_pMQClient) m_pMQClient->CountQueuedRequests();
    Trace(1, "Queue Maintenance: Finished\n");
}

void CWThreadDispatcher::ProcessResponses() {
    if (m_pMQClient) m_pMQClient->ProcessResponses();
}

// ---- Web interface ---------------------------------------------------------------------------

int CWThreadDispatcher::UpdateWebInterface(int bClosing) {
    // Only the web interface thread takes these requests; a run without one skips them.
    std::vector<WebInterfaceTarget*> targets;
    ForEachRunning(QueueTable(), [&targets](CWThread& thread) {
        if (auto* web = dynamic_cast<WebInterfaceTarget*>(&thread)) targets.push_back(web);
    });

    if (bClosing != 0) {
        Trace(1, "Web Interface: Service stopping, request thread to write closing page...\n");
        for (WebInterfaceTarget* web : targets) web->PostClosingPages();
        Trace(1, "Web Interface: Service stopping, request thread to write closing done.\n");
        return 0;
    }

    const time_t now = Now();
    if (!PeriodPassed(now, m_lastWebInterface, m_webViewSettings.FreqSeconds)) {
        Trace(1, "Web Interface: Not time yet (%ld - %ld = %ld)\n", static_cast<long>(now),
              static_cast<long>(m_lastWebInterface), static_cast<long>(now - m_lastWebInterface));
        return 0;
    }
    m_lastWebInterface = now;
    if (m_webViewSettings.Enabled != 0) {
        Trace(1, "Web Interface: Request thread to refresh...\n");
        // The tree is borrowed for the call: the web thread copies it before it returns.
        for (WebInterfaceTarget* web : targets) {
            const int posted = web->PostWriteFiles(m_pTree.get());
            // Refused while the previous run is queued or running: the next interval asks again.
            if (posted != 0) Trace(1, "Web Interface: Request not taken (%d).\n", posted);
        }
        Trace(1, "Web Interface: Request done.\n");
    } else {
        Trace(1, "Web Interface: Disabled, request thread to write info page...\n");
        for (WebInterfaceTarget* web : targets) web->PostDisabledPages();
        Trace(1, "Web Interface: Disabled, request done.\n");
    }
    return 1;
}

// ---- The tree --------------------------------------------------------------------------------

int CWThreadDispatcher::ReloadTreeIfChanged() {
    CTwIPC* ipc = m_pCfg->GetIPC();
    const int32_t stamp = ipc != nullptr ? ipc->GetUpdateStamp(1) : 0;
    if (m_treeLoaded && m_pTree != nullptr && stamp == m_lastTreeStamp) return 0;

    Trace(1, "Reload Tree: Starting...\n");
    TwTreePtr fresh;
    const int32_t code = m_pCfg->LoadTree(fresh, 1, 1);
    Assert(fresh != nullptr ? 1 : 0, kDispatcherSourceName, __LINE__);
    if (code != 0) {
        // The stamp is not recorded: the load is tried again next round.
        Trace(1, "Reload Tree: the configuration could not be loaded (code %d).\n", code);
        if (!m_treeLoadFailing) {
            CKvcString text;
            text.Format("The monitoring tree could not be loaded (code %d)%s", code,
                        m_pTree != nullptr && m_treeLoaded ? "; the previous tree stays" : "");
            KvcLogError(kDispatcherSourceName, __LINE__, text.c_str());
            m_treeLoadFailing = true;
        }
        // Nothing better to show than the one-node tree that names the failure.
        if (m_pTree == nullptr || !m_treeLoaded) ReplaceTree(std::move(fresh));
        return 0;
    }
    m_treeLoadFailing = false;

    if (m_pTree != nullptr) m_pCfg->CopyResults(fresh.get(), m_pTree.get(), 0);
    // The scan list, which points into the old tree, is emptied before that tree is freed.
    ReplaceTree(std::move(fresh));
    Trace(1, "Reload Tree: Finished; new config has %d folders and %d checks.\n",
          m_pCfg->CountFolders(m_pTree.get(), 0), m_pCfg->CountChecks(m_pTree.get(), 0));

    if (m_restart != 0 && !m_treeLoaded && ipc != nullptr) {
        Trace(1, "Reload results from a previous (killed) instance: Starting...\n");
        const CKvcString& file = ipc->GetKeptResultsFile();
        for (CTwNode* check : TreeChecks()) LoadSavedNodeResults(*check, file);
        Trace(1, "Reload results from a previous (killed) instance: Finished.\n");
    }
    if (ipc != nullptr) ipc->ClearResults();  // lines of nodes that left the tree go
    StageTreeResults();
    m_treeLoaded = true;
    m_lastTreeStamp = stamp;
    return 1;
}

// ---- Kept results ----------------------------------------------------------------------------

void CWThreadDispatcher::FormatKeptResults(const CTwNode& node, CKvcString& srvc,
                                           CKvcString& result, CKvcString& history) {
    KeptRecord record;
    CopyKeptFields(node, record);
    FormatKeptResults(record, srvc, result, history);
}

void CWThreadDispatcher::CopyKeptFields(const CTwNode& node, KeptRecord& record) {
    record.ID = node.Cfg.ID;
    record.FirstFailureTime = node.Srvc.FirstFailureTime;
    record.FirstFailureText = node.Srvc.FirstFailureText;
    record.Result = node.Srvc.Result;
    record.History = node.Srvc.History;
}

void CWThreadDispatcher::FormatKeptResults(const KeptRecord& kept, CKvcString& srvc,
                                           CKvcString& result, CKvcString& history) {
    srvc.FormatAny("%d||%s", kept.FirstFailureTime, KeptText(kept.FirstFailureText).c_str());
    const CTwNodeSrvcResult& raw = kept.Result;
    result.FormatAny("%d||%s||%d||%d||%s", raw.Result, KeptText(raw.Data).c_str(), raw.StartTime,
                     raw.EndTime, KeptText(raw.Explanation).c_str());
    const CTwNodeSrvcResultHistory& past = kept.History;
    history.FormatAny("%d||%s||%d||%s||%s||%d||%d", past.State, KeptText(past.Data).c_str(),
                      past.Duration, KeptText(past.Explanation).c_str(),
                      KeptText(past.Remark).c_str(), past.Time, past.ErrorCount);
}

int CWThreadDispatcher::LoadSavedNodeResults(CTwNode& node, const char* file) {
    if (file == nullptr || *file == '\0') return 0;
    CKvcString section;
    section.Format("%d", node.Cfg.ID);
    CKvcString srvc;
    CKvcString result;
    CKvcString history;
    KvcGetProfileString(section, kKeptKeySrvc, "", srvc, file);
    KvcGetProfileString(section, kKeptKeyResult, "", result, file);
    KvcGetProfileString(section, kKeptKeyHistory, "", history, file);

    CTwNodeSrvc& kept = node.Srvc;
    std::vector<std::string_view> fields = KeptFields(srvc.str());
    kept.FirstFailureTime = KeptNumber(fields, 0);
    KeptTextField(fields, 1, kept.FirstFailureText);

    fields = KeptFields(result.str());
    CTwNodeSrvcResult& raw = kept.Result;
    raw.Result = KeptNumber(fields, 0);
    KeptTextField(fields, 1, raw.Data);
    raw.StartTime = KeptNumber(fields, 2);
    raw.EndTime = KeptNumber(fields, 3);
    KeptTextField(fields, 4, raw.Explanation);

    fields = KeptFields(history.str());
    CTwNodeSrvcResultHistory& past = kept.History;
    past.State = KeptNumber(fields, 0);
    KeptTextField(fields, 1, past.Data);
    past.Duration = KeptNumber(fields, 2);
    KeptTextField(fields, 3, past.Explanation);
    KeptTextField(fields, 4, past.Remark);
    past.Time = KeptNumber(fields, 5);
    past.ErrorCount = KeptNumber(fields, 6);
    // A state the file cannot have come from this system leaves the node as loaded.
    if (past.Time != 0 && past.State >= TW_STATE_NONE && past.State <= TW_STATE_UNCERTAIN) {
        CTwNodeResult& published = node.Result;
        published.State = past.State;
        published.Busy = 0;
        published.Data.Set(past.Data);
        published.Explanation.Set(past.Explanation);
        published.Remark.Set(past.Remark);
        published.Duration = past.Duration > 0 ? past.Duration : 0;
        published.Time = past.Time;
    }
    return srvc.IsEmpty() && result.IsEmpty() && history.IsEmpty() ? 0 : 1;
}

void CWThreadDispatcher::SaveResults() {
    if (m_keptResultsIntervalSecs <= 0) m_keptResultsIntervalSecs = TwGetResultRcvrIntervalSecs();
    const time_t now = Now();
    if (m_keptResultsSaved &&
        !PeriodPassed(now, m_lastKeptResultsSave, m_keptResultsIntervalSecs)) {
        return;
    }
    m_keptResultsSaved = true;
    m_lastKeptResultsSave = now;
    std::vector<KeptRecord> records;
    CKeptResultsWriter* writer = CollectKeptResults(records);
    if (writer == nullptr) return;
    // The file grows with the tree: the writer's thread formats and writes it, the round goes
    // on.
    if (writer->TakeFailure()) {
        m_keptWritten.clear();
        Trace(1, "Kept results: '%s' could not be written.\n", writer->File().c_str());
    }
    SubmitKeptRecords(*writer, std::move(records));
}

void CWThreadDispatcher::WriteKeptResults() {
    std::vector<KeptRecord> records;
    CKeptResultsWriter* writer = CollectKeptResults(records);
    if (writer == nullptr) return;
    SubmitKeptRecords(*writer, std::move(records));
    // One change of the file: other sections and keys (the statistics' "StatsReport") stay.
    if (writer->Flush() != 1) {
        m_keptWritten.clear();
        Trace(1, "Kept results: '%s' could not be written.\n", writer->File().c_str());
    }
}

int CWThreadDispatcher::FlushKeptResults() { return m_keptWriter ? m_keptWriter->Flush() : 1; }

void CWThreadDispatcher::SubmitKeptRecords(CKeptResultsWriter& writer,
                                           std::vector<KeptRecord> records) {
    if (records.empty()) return;
    writer.Submit(CKeptResultsWriter::BatchMaker([records = std::move(records)] {
        CKeptResultsWriter::Batch writes;
        writes.reserve(records.size() * 3);
        CKvcString srvc;
        CKvcString result;
        CKvcString history;
        for (const KeptRecord& record : records) {
            FormatKeptResults(record, srvc, result, history);
            std::string section = std::to_string(record.ID);
            writes.push_back({section, kKeptKeySrvc, srvc.str()});
            writes.push_back({section, kKeptKeyResult, result.str()});
            writes.push_back({std::move(section), kKeptKeyHistory, history.str()});
        }
        return writes;
    }));
}

CKeptResultsWriter* CWThreadDispatcher::CollectKeptResults(std::vector<KeptRecord>& records) {
    CTwIPC* ipc = m_pCfg->GetIPC();
    if (ipc == nullptr || m_pTree == nullptr) return nullptr;
    const CKvcString& file = ipc->GetKeptResultsFile();
    if (!m_keptWriter || m_keptWriter->File() != file.str()) {
        m_keptWriter.reset();  // writes what the last file still had to get
        m_keptWriter = std::make_unique<CKeptResultsWriter>(file.str());
        m_keptWritten.clear();
    }
    // Only this dispatcher writes the checks' keys: what it wrote is what the file holds,
    // unless the file went.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) m_keptWritten.clear();

    const std::vector<CTwNode*>& checks = TreeChecks();
    records.reserve(checks.size());
    for (const CTwNode* check : checks) {
        const CTwNode& node = *check;
        const KeptDigest digest = DigestOfKeptFields<KeptDigest>(node.Srvc);
        const auto [kept, added] = m_keptWritten.try_emplace(node.Cfg.ID, digest);
        if (!added) {
            if (kept->second == digest) continue;
            kept->second = digest;
        }
        CopyKeptFields(node, records.emplace_back());
    }
    return m_keptWriter.get();
}
