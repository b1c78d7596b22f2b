#include "kernel/checks/SnmpTrapLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The whole text with one write; false with errno set.
bool WriteAll(int fd, const std::string& text) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written == static_cast<ssize_t>(text.size())) return true;
    if (written >= 0) errno = ENOSPC;
    return false;
}

CKvcString TableText(const char* text) {
    CKvcString out(text != nullptr ? text : "");
    out.Truncate(kSnmpTrapLogTextMax, "...");
    out.ReplaceSingleQuotes(0);
    return out;
}

}  // namespace

CKvcString SnmpTrapLogField(const char* text, const char* separator) {
    const std::string in(text != nullptr ? text : "");
    const std::string cut(separator != nullptr ? separator : "");
    // Each separator in the text becomes one blank, from left to right.
    std::string out;
    out.reserve(in.size());
    for (size_t at = 0; at < in.size();) {
        if (!cut.empty() && in.compare(at, cut.size(), cut) == 0) {
            out.push_back(' ');
            at += cut.size();
        } else {
            out.push_back(in[at++]);
        }
    }
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '.';
    }
    CKvcString field(out.c_str());
    field.Truncate(kSnmpTrapLogTextMax, "...");
    return field;
}

std::string SnmpTrapLogHeader(const char* separator) {
    const std::string s(separator != nullptr ? separator : "");
    return std::string("TimeSecs") + s + "TimeString" + s + "RemoteAgent" + s + "OID" + s +
           "SnmpDataType" + s + "SnmpDataString\n";
}

std::string SnmpTrapLogLine(int64_t time, const char* timeText, const CSnmpTrapRecord& record,
                            const char* separator) {
    const std::string s(separator != nullptr ? separator : "");
    return std::to_string(time) + s + SnmpTrapLogField(timeText, separator).str() + s +
           SnmpTrapLogField(record.Agent.c_str(), separator).str() + s +
           SnmpTrapLogField(record.Oid.c_str(), separator).str() + s +
           std::to_string(record.DataType) + s +
           SnmpTrapLogField(record.Data.c_str(), separator).str() + "\n";
}

int SnmpTrapLogAppend(const char* path, const char* separator, const std::string& line,
                      std::string& error) {
    error.clear();
    const std::string file(path != nullptr ? path : "");
    if (file.empty()) {
        error = "no log file given";
        return -1;
    }
    if (::access(file.c_str(), F_OK) != 0) {
        std::string temporary = file + ".XXXXXX";
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0) {
            error = "mkstemp: " + std::string(std::strerror(errno));
            return -1;
        }
        ::fchmod(fd, 0640);
        const bool written = WriteAll(fd, SnmpTrapLogHeader(separator));
        const int savedErrno = errno;
        ::close(fd);
        // Another writer that made the file first wins: its header stands, this one goes.
        if (written && ::link(temporary.c_str(), file.c_str()) != 0 && errno != EEXIST) {
            error = "link: " + std::string(std::strerror(errno));
            ::unlink(temporary.c_str());
            return -1;
        }
        ::unlink(temporary.c_str());
        if (!written) {
            error = "write: " + std::string(std::strerror(savedErrno));
            return -1;
        }
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        error = "open: " + std::string(std::strerror(errno));
        return -1;
    }
    const bool written = WriteAll(fd, line);
    if (!written) error = "write: " + std::string(std::strerror(errno));
    ::close(fd);
    return written ? 0 : -1;
}

bool SnmpTrapLogIsTableName(const char* name) {
    if (name == nullptr) return false;
    const size_t length = std::strlen(name);
    if (length == 0 || length > 64) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

std::string SnmpTrapLogCreateSql(const char* table) {
    return std::string("CREATE TABLE IF NOT EXISTS ") + table +
           " ( TimeSecs INTEGER, TimeString VARCHAR(255), RemoteAgent VARCHAR(255), OID "
           "VARCHAR(255), SnmpDataType INTEGER, SnmpDataString VARCHAR(255) )";
}

std::string SnmpTrapLogInsertSql(const char* table) {
    return std::string("INSERT INTO ") + table +
           " ( TimeSecs, TimeString, RemoteAgent, OID, SnmpDataType, SnmpDataString ) VALUES ( "
           "?, ?, ?, ?, ?, ? )";
}

KvcAdoParams SnmpTrapLogInsertParams(int64_t time, const char* timeText,
                                     const CSnmpTrapRecord& record) {
    return {KvcAdoValue::MakeInteger(time),
            KvcAdoValue::MakeText(TableText(timeText).str()),
            KvcAdoValue::MakeText(TableText(record.Agent.c_str()).str()),
            KvcAdoValue::MakeText(TableText(record.Oid.c_str()).str()),
            KvcAdoValue::MakeInteger(record.DataType),
            KvcAdoValue::MakeText(TableText(record.Data.c_str()).str())};
}
