/*
 * Decides what the first page says: whether the configuration is refused to this user, and
 * otherwise what the start code, the reporting flag and the row count mean. TfConfigurationRefused
 * finds the group that TfConfigurationRefusedText then puts into its message. TfEvaluateWelcome
 * takes the first condition that applies, from the most basic failure down to plain information.
 */
#include "reports/tallyforge/logic/TfWelcomeStatus.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/KvcErrorCatalogue.h"
#include "platform/registry/Registry.h"
#include "reports/tallyforge/logic/TfText.h"

namespace {

// The text with its "%ld" replaced by the row count.
std::string WithCount(const char* text, long rows) {
    std::string out(text);
    const size_t at = out.find("%ld");
    if (at != std::string::npos) out.replace(at, 3, std::to_string(rows));
    return out;
}

constexpr const char kDefaultGroup[] = "tarrowind";

}  // namespace

bool TfConfigurationRefused(const std::string& root, std::string& group) {
    const std::vector<std::string> paths = {tw::platform::reg::StorePath(HKEY_LOCAL_MACHINE),
                                            root + "Configuration",
                                            root + "Configuration/Config.mdb"};
    for (const std::string& path : paths) {
        // errno counts only after access has failed, hence this order of tests. A missing file
        // gives ENOENT, which is not a refusal, so the search goes on.
        if (path.empty() || ::access(path.c_str(), R_OK) == 0 || errno != EACCES) continue;
        group = kDefaultGroup;
        struct stat info {};
        // The file's group is named only if membership would help: mode 0640 with group "ops"
        // gives "ops", while 0600, group 0 or a failed stat keeps the default.
        if (::stat(path.c_str(), &info) == 0 && info.st_gid != 0 && (info.st_mode & S_IRGRP)) {
            // getgrgid_r: another thread may look up groups at the same time.
            std::vector<char> buffer(16384);
            struct group entry {};
            struct group* found = nullptr;
            // getgrgid_r also returns 0 when the group has no entry, so found must be checked too.
            // The name lies in buffer and is copied before that goes away.
            if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
                found != nullptr)
                group = found->gr_name;
        }
        return true;
    }
    return false;
}

std::string TfConfigurationRefusedText(int32_t initializeCode, const std::string& group) {
    return "Error #" + std::to_string(initializeCode) + ": " + TfText::kConfigurationRefused1 +
           group + TfText::kConfigurationRefused2;
}

TfWelcomeStatus TfEvaluateWelcome(int32_t initializeCode, int32_t statsEnabled,
                                  const TwRpDatabaseInfo& info, const CTwStatsSettings& limits) {
    TfWelcomeStatus status;
    // A failed start is settled first, so the flag, the row count and the limits are not looked
    // at.
    if (initializeCode != 0) {
        CKvcString text;
        KvcDescribeErrorWithCode(initializeCode, text);
        text.AddPeriod();
        status.Icon = TfStatusIcon::Error;
        status.ButtonsEnabled = false;
        status.Text = text.str() + TfText::kInitFailedTail;
        return status;
    }
    if (statsEnabled == 0) {
        status.Icon = TfStatusIcon::Warning;
        status.Text = TfText::kDisabled;
        return status;
    }
    const long rows = info.ReportDataCount;
    // The limit is tested before the warning, since a count beyond both must give the error. With
    // 50000 and 100000, 49999 rows give information, 50000 a warning and 100000 an error.
    if (rows >= limits.RpTblSqlRecordLimit) {
        status.Icon = TfStatusIcon::Error;
        status.ButtonsEnabled = false;
        status.Text = WithCount(TfText::kSqlLimit, rows);
    } else if (rows >= limits.RpTblSqlRecordWarning) {
        status.Icon = TfStatusIcon::Warning;
        status.Text = WithCount(TfText::kSqlWarning, rows);
    } else {
        status.Text = info.Kind == 0 ? TfText::kSqliteInformation : TfText::kServerInformation;
    }
    return status;
}
