/*
 * Two ways for a check thread to log: CheckLogAppend for text files, CheckLogWriteRow for a
 * database table. A caller passes outside text through CheckLogField first and joins the results
 * with the separator itself, since CheckLogAppend writes its line as given. Likewise
 * CheckLogWriteRow runs its statements unchecked, so CheckLogIsTableName must come before they are
 * built. Nothing is kept between calls; files and connections are opened and closed within one
 * call.
 */
#include "kernel/checks/CheckLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "config/TwNotification.h"
#include "config/TwStatsTables.h"

namespace {

// The whole text with one write; false with errno set.
bool WriteAll(int fd, const std::string& text) {
    // No loop for the rest: a second write could land behind another writer's line and tear this
    // one in two.
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written == static_cast<ssize_t>(text.size())) return true;
    // A short write leaves errno unset, so it is given a value here for Reason to report.
    if (written >= 0) errno = ENOSPC;
    return false;
}

// Reads errno, so it must run before any other call that can change it.
std::string Reason(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

}  // namespace

CKvcString CheckLogField(const char* text, const char* separator) {
    const std::string_view in(text != nullptr ? text : "");
    const std::string_view cut(separator != nullptr ? separator : "");
    std::string out;
    out.reserve(in.size());
    for (size_t at = 0; at < in.size();) {
        // The separator is tested before the control characters, so a tab separator gives a blank,
        // not a '.'. With ";" the text "a;b\n" becomes "a b.".
        if (!cut.empty() && in.substr(at, cut.size()) == cut) {
            out.push_back(' ');
            at += cut.size();
            continue;
        }
        const auto byte = static_cast<unsigned char>(in[at++]);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole.
        out.push_back(byte < 0x20 || byte == 0x7F ? '.' : static_cast<char>(byte));
    }
    return CKvcString(out);
}

int CheckLogAppend(const char* path, const std::string& header, const std::string& line,
                   std::string& error) {
    error.clear();
    const std::string file(path != nullptr ? path : "");
    if (file.empty()) {
        error = "no log file given";
        return -1;
    }
    // A link in the last component is never followed: not to test, not to append.
    if (::faccessat(AT_FDCWD, file.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
        // The temporary file stands in the log's own folder because link cannot cross file
        // systems.
        std::string temporary = file + ".XXXXXX";
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0) {
            error = Reason("mkstemp");
            return -1;
        }
        ::fchmod(fd, 0640);
        const bool written = WriteAll(fd, header);
        // close and unlink may overwrite errno before the failed write is reported.
        const int savedErrno = errno;
        ::close(fd);
        // Another writer that made the file first wins: its header stands, this one goes.
        if (written && ::link(temporary.c_str(), file.c_str()) != 0 && errno != EEXIST) {
            error = Reason("link");
            ::unlink(temporary.c_str());
            return -1;
        }
        ::unlink(temporary.c_str());
        if (!written) {
            errno = savedErrno;
            error = Reason("write");
            return -1;
        }
    }
    // The open has no O_CREAT: a file removed since the test above gives an error, not a log
    // without its header.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        error = Reason("open");
        return -1;
    }
    const bool written = WriteAll(fd, line);
    if (!written) error = Reason("write");
    ::close(fd);
    return written ? 0 : -1;
}

bool CheckLogTextFile(const char* configured, const char* root, CKvcString& file) {
    return TwCheckRequestLogFile(configured, root, file) != 0;
}

bool CheckLogIsTableName(const char* name) {
    if (name == nullptr) return false;
    const size_t length = std::strlen(name);
    // 64 characters pass and 65 do not; "_t1" passes and "1t" fails on its leading digit.
    if (length == 0 || length > 64) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

CheckLogRowResult CheckLogWriteRow(CKvcAdo& ado, const char* connection, long commandTimeout,
                                   const std::string& createSql, const std::string& insertSql,
                                   const KvcAdoParams& params) {
    CheckLogRowResult result;
    result.Connected = ado.Connect(connection, 0);
    if (result.Connected == 0) {
        ado.SetCommandTimeout(commandTimeout);
        if (TwIsDbFileConnection(connection, nullptr)) {
            result.CreateRun = true;
            result.Created = ado.Execute(createSql.c_str(), nullptr);
        }
        // Created is still 0 when no CREATE was run, so a server connection goes straight to the
        // INSERT. A failed CREATE skips it and leaves Inserted at -1, so createSql has to succeed
        // on a table that already exists.
        if (result.Created == 0) {
            result.InsertRun = true;
            result.Inserted = ado.Execute(insertSql.c_str(), params, nullptr);
        }
    }
    ado.Disconnect();
    return result;
}
