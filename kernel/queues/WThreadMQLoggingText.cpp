// CTwTextLog: the text log of the logging thread and its rotation.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/KvcFiles.h"
#include "kernel/queues/WThreadMQLogging.h"

namespace {

// Renames without ever replacing a file of the new name; errno on failure.
int RenameNoReplace(const char* from, const char* to) {
    // The kernel checks for an existing target and renames in one step, so a file that appears in
    // between cannot be lost. A taken name comes back as EEXIST, which Rotate reads as "try the
    // next number".
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // Only these two errors lead to the hard link below; others, EEXIST among them, go straight to
    // the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link cannot replace either.
    if (::link(from, to) != 0) return errno;
    // For a moment both names lead to the same file. If the old name cannot be removed, the new
    // one is taken back so that the log does not stay under two names; errno is saved first
    // because the second unlink may overwrite it.
    if (::unlink(from) != 0) {
        const int error = errno;
        ::unlink(to);
        return error;
    }
    return 0;
}

std::string Join(const CKvcString& folder, const char* name) {
    std::string path = folder.str();
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path + name;
}

}  // namespace

CKvcString CTwTextLog::Header(const char* separator) {
    const char* s = separator != nullptr ? separator : "";
    CKvcString header;
    header.FormatAny(
        "Time%sTime String%sCheckID%sCheck%sTypeID%sType%sResultID%sResult%sData%sExplanation\n", s,
        s, s, s, s, s, s, s, s);
    return header;
}

int CTwTextLog::Rotate(const CKvcString& folder) {
    for (int number = 0; number <= kLastRotatedNumber; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, kRotatedFormat, number);
        const std::string target = Join(folder, name);
        const int rc = RenameNoReplace(m_path.c_str(), target.c_str());
        if (rc == 0) return 0;
        if (rc != EEXIST) {
            m_error.Format("Renaming [%s] to [%s] failed: %s", m_path.c_str(), target.c_str(),
                           std::strerror(rc));
            return -1;
        }
    }
    m_error.Format("No free name for the full log [%s]: Log0000.txt to Log%04d.txt exist",
                   m_path.c_str(), kLastRotatedNumber);
    return -1;
}

int CTwTextLog::Open(const char* folder, const char* separator, int32_t maxSizeKB, int keepOld) {
    // A log still open is closed before its size is read, so that its buffered lines count and
    // Rotate does not move a file that this object is writing.
    Close();
    m_error = "";
    const CKvcString dir(folder != nullptr ? folder : "");
    m_path = Join(dir, kFileName).c_str();
    m_separator = separator != nullptr ? separator : "";

    uint64_t bytes = 0;
    if (KvcGetFileSize64(m_path.c_str(), bytes) == 0) {
        if (bytes < kMinUsableBytes) {
            if (::unlink(m_path.c_str()) != 0 && errno != ENOENT) {
                m_error.Format("Deleting the broken log [%s] failed: %s", m_path.c_str(),
                               std::strerror(errno));
                return -1;
            }
        } else if (maxSizeKB > 0 && bytes / 1024 >= static_cast<uint64_t>(maxSizeKB)) {
            // Whole KB are compared: with a limit of 100, 102399 bytes give 99 and the log goes
            // on, while 102400 bytes give 100 and it is full.
            if (keepOld == 0) {
                m_error.Format("The log [%s] is full (%d KB) and old logs are not kept",
                               m_path.c_str(), maxSizeKB);
                return -1;
            }
            if (Rotate(dir) != 0) return -1;
        }
    }

    struct stat info {};
    if (::stat(m_path.c_str(), &info) != 0) {
        // A new log: the header first, so that the file is whole before lines follow.
        FILE* created = std::fopen(m_path.c_str(), "wx");
        // Mode "wx" refuses an existing file, so a log that appeared since the stat is not
        // truncated; EEXIST is therefore no error, and that file is appended to.
        if (created == nullptr && errno != EEXIST) {
            m_error.Format("Creating the log [%s] failed: %s", m_path.c_str(),
                           std::strerror(errno));
            return -1;
        }
        if (created != nullptr) {
            const CKvcString header = Header(m_separator.c_str());
            const bool written = std::fputs(header.c_str(), created) >= 0;
            // fclose stands first in the condition so that it runs even after a failed fputs; its
            // result counts because buffered text may fail only at this point.
            if (std::fclose(created) != 0 || !written) {
                m_error.Format("Writing the header of [%s] failed: %s", m_path.c_str(),
                               std::strerror(errno));
                return -1;
            }
        }
    }
    m_file = std::fopen(m_path.c_str(), "a");
    if (m_file == nullptr) {
        m_error.Format("Opening the log [%s] failed: %s", m_path.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

int CTwTextLog::WriteEntry(const char* entry) {
    if (m_file == nullptr) return -1;
    const std::vector<std::string> fields = TwSplitEntry(entry != nullptr ? entry : "", 10);
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) line += m_separator.str();
        line += fields[i];
    }
    line.push_back('\n');
    return std::fputs(line.c_str(), m_file) >= 0 ? 0 : -1;
}

// Clearing the pointer makes a repeated call harmless: Open and the destructor both call this
// without asking whether a log is open.
void CTwTextLog::Close() {
    if (m_file == nullptr) return;
    std::fclose(m_file);
    m_file = nullptr;
}
