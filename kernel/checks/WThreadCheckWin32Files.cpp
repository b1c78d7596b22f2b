// The file and directory checks of CWThreadCheckWin32 and the text search of the file check.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/TwSettingsText.h"
#include "foundation/KvcFiles.h"
#include "foundation/KvcNetUse.h"
#include "kernel/checks/SchedTaskParser.h"
#include "kernel/checks/WThreadCheckWin32.h"
#include "platform/win/WinApi.h"

namespace {

// Gives '\0' for a position past the end, so a short option text equals none of the digits
// compared with below and falls to the else or default branch. With the text "01", position 2
// reads '\0' and the file check is not reversed.
char Option(const CKvcString& options, size_t i) {
    return i < options.str().size() ? options.str()[i] : '\0';
}

// Lets the unique_ptr in FileContainsText close the stream on every return path. The unique_ptr
// skips its deleter for a null pointer, so a failed open does not reach fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Bytes means UTF-8, and is also what a file without a byte order mark is taken for.
enum class Encoding { Utf16Le, Utf16Be, Bytes };

// Changes only A to Z and keeps the length. Pattern and text both go through it, which is what
// makes the search ignore case; "É" and "é" stay different.
void LowerAscii(std::u16string& text) {
    for (char16_t& unit : text) {
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + (u'a' - u'A'));
    }
}

// The bytes at the end of a block that begin a UTF-8 sequence the block does not finish.
size_t IncompleteUtf8Tail(const std::string& bytes) {
    const size_t n = bytes.size();
    // Three bytes back are enough: a UTF-8 sequence has at most four, so an unfinished one shows
    // at most three. An ASCII byte on the way means that no sequence is open.
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if (b < 0x80) return 0;
        // A lead byte tells the length of its sequence. A block ending in E2 82 gives length 3 at
        // back 2, so 2 bytes are held back; one ending in C3 A9 gives length 2 at back 2, so
        // nothing is held.
        if (b >= 0xC0) {
            const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            return length > back ? back : 0;
        }
    }
    // Reached when only continuation bytes were seen: the end of a complete four-byte sequence
    // such as F0 9F 98 80, whose lead lies further back, or malformed text. Waiting for more bytes
    // would help neither.
    return 0;
}

// Decodes the block (after what an earlier block left over) as far as it is whole; pending
// keeps the rest. ended is set at a NUL, where the text ends.
std::u16string Decode(Encoding encoding, std::string& pending, bool last, bool& ended) {
    std::u16string text;
    if (encoding == Encoding::Bytes) {
        // At the end of the file nothing can complete the tail, so it is decoded as it stands
        // instead of being held back.
        size_t keep = last ? 0 : IncompleteUtf8Tail(pending);
        std::string whole = pending.substr(0, pending.size() - keep);
        pending.erase(0, whole.size());
        // A zero byte cannot be part of a longer UTF-8 sequence, so the search on raw bytes finds
        // only real NULs. What stands before the NUL is still decoded and searched.
        const size_t nul = whole.find('\0');
        if (nul != std::string::npos) {
            whole.resize(nul);
            ended = true;
        }
        return tw::platform::Utf8ToUtf16(whole);
    }
    // An odd byte stays in pending as the first half of the next unit: 5 bytes give 2 units, 4
    // bytes are erased and 1 waits. On the last call such a byte is left undecoded.
    const size_t units = pending.size() / 2;
    text.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        const auto a = static_cast<unsigned char>(pending[2 * i]);
        const auto b = static_cast<unsigned char>(pending[2 * i + 1]);
        // The bytes 41 00 give 0x0041 in little-endian and 0x4100 in big-endian order. Surrogates
        // pass as single units; a pair cut by a block edge comes together again in the window of
        // TextSearch.
        const auto unit =
            static_cast<char16_t>(encoding == Encoding::Utf16Be ? (a << 8) | b : a | (b << 8));
        if (unit == 0) {
            ended = true;
            break;
        }
        text.push_back(unit);
    }
    pending.erase(0, units * 2);
    return text;
}

}  // namespace

namespace {

// The lower-cased search of a file's text fed block by block: the encoding from the first
// bytes, then each block decoded as far as it is whole.
class TextSearch {
public:
    // The needle must be lower-cased and not empty: only the text is lowered later, and Search
    // computes the needle's size less 1. FileContainsText sees to both.
    explicit TextSearch(std::u16string needle) : m_needle(std::move(needle)) {}

    // False once the text is found or has ended: no more blocks are needed.
    bool Feed(const char* data, size_t size) {
        // New bytes go behind the left-over ones, so a character cut by the block edge is whole
        // again before it is decoded.
        m_pending.append(data, size);
        // The longest byte order mark has three bytes, so the encoding is not decided on fewer. A
        // file of one or two bytes is searched in Finish.
        if (m_first && m_pending.size() < 3) return true;
        return Search(false);
    }
    // To be called once after the last block. It searches what Feed held back, or a whole file too
    // short for Feed, unless a match or a NUL has already settled the answer.
    bool Finish() {
        if (!m_found && !m_ended) Search(true);
        return m_found;
    }

private:
    bool Search(bool last) {
        if (m_first) {
            // Done once, since the same bytes later in the file are text. A mark that is found is
            // erased so that it does not become part of the searched text.
            m_first = false;
            const auto* p = reinterpret_cast<const unsigned char*>(m_pending.data());
            if (m_pending.size() >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
                m_encoding = Encoding::Utf16Le;
                m_pending.erase(0, 2);
            } else if (m_pending.size() >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
                m_encoding = Encoding::Utf16Be;
                m_pending.erase(0, 2);
            } else if (m_pending.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
                m_pending.erase(0, 3);
            }
        }
        std::u16string text = Decode(m_encoding, m_pending, last, m_ended);
        LowerAscii(text);
        // After a miss the window keeps the needle's size less 1: for "error" the last 4 units, so
        // "err" at the end of one block and "or" at the start of the next are still found.
        m_window += text;
        if (m_window.find(m_needle) != std::u16string::npos) {
            m_found = true;
            return false;
        }
        // A match across the edge needs at most the pattern's length - 1 units of this block.
        if (m_window.size() >= m_needle.size())
            m_window.erase(0, m_window.size() - (m_needle.size() - 1));
        // A NUL asks for no more blocks just as a match does, but leaves m_found false.
        return !m_ended;
    }

    std::u16string m_needle;
    // Bytes not decoded yet. After a search these are at most 3 of a UTF-8 sequence or 1 of a
    // UTF-16 unit, so the buffer does not pile up over the file.
    std::string m_pending;
    std::u16string m_window;  // the end of the text searched so far, then the new block
    Encoding m_encoding = Encoding::Bytes;
    bool m_first = true;
    bool m_ended = false;
    // Kept apart from m_ended: both stop the feeding, but only this one is the answer of Finish.
    bool m_found = false;
};

// The file and folder queries of the checks for a local path or a network path read over
// SMB; "" is a drive that has no place here and reads as missing.
int FileExists(const CKvcString& path) {
    if (path.IsEmpty()) return 0;
    return KvcIsNetworkPath(path.c_str()) != 0 ? KvcRemoteFileExists(path.c_str())
                                               : KvcFileExists(path.c_str());
}

int DirectoryExists(const CKvcString& path) {
    if (path.IsEmpty()) return 0;
    return KvcIsNetworkPath(path.c_str()) != 0 ? KvcRemoteDirectoryExists(path.c_str())
                                               : KvcDirectoryExists(path.c_str());
}

// Returns 0 with the size on success. CheckFile calls it only after FileExists has said yes, so no
// empty path arrives here.
int FileSizeKB(const CKvcString& path, uint32_t& kb) {
    if (KvcIsNetworkPath(path.c_str()) == 0) return KvcGetFileSizeKB(path.c_str(), kb);
    uint64_t bytes = 0;
    kb = 0;
    if (KvcRemoteGetFileSize64(path.c_str(), bytes) != 0) return -1;
    // Rounds down, 1535 bytes being 1 KB, and stops at 4294967295 instead of wrapping to a small
    // size that would pass a limit.
    kb = static_cast<uint32_t>(std::min<uint64_t>(bytes / 1024, UINT32_MAX));
    return 0;
}

// Sizes and counts keep to the directory's own file system: "/" is not /proc and /sys.
void DirectoryTotals(const CKvcString& path, int recursive, KvcDirTotals& totals) {
    if (KvcIsNetworkPath(path.c_str()) != 0) {
        KvcRemoteGetDirectoryTotals(path.c_str(), recursive, totals);
    } else {
        KvcGetDirectoryTotals(path.c_str(), recursive, 1, totals);
    }
}

// Narrows a 64-bit total without wrapping. A plain cast would turn 4294967296 into 0, which passes
// a maximum; this gives 4294967295.
uint32_t Clamp32(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

void DirectorySizeKB(const CKvcString& path, int recursive, uint32_t& kb) {
    if (KvcIsNetworkPath(path.c_str()) == 0) {
        KvcGetDirectorySizeKB(path.c_str(), recursive, kb, 1);
        return;
    }
    KvcDirTotals totals;
    KvcRemoteGetDirectoryTotals(path.c_str(), recursive, totals);
    kb = Clamp32(totals.KB);
}

// 3 files and 2 folders count as 5 with countFolders set and as 3 without.
uint32_t CountDirEntries(const CKvcString& path, int countFolders, int recursive) {
    if (KvcIsNetworkPath(path.c_str()) == 0)
        return KvcCountDirEntries(path.c_str(), countFolders, recursive, 1);
    KvcDirTotals totals;
    KvcRemoteGetDirectoryTotals(path.c_str(), recursive, totals);
    return Clamp32(totals.Files + (countFolders != 0 ? totals.Folders : 0));
}

}  // namespace

// The result 0 also stands for a file that cannot be opened and for a read error; the caller
// cannot tell these from a text without the pattern.
int CWThreadCheckWin32::FileContainsText(const char* file, const char* pattern) {
    if (file == nullptr || pattern == nullptr || *pattern == '\0') return 0;
    std::u16string needle = tw::platform::Utf8ToUtf16(pattern);
    LowerAscii(needle);
    // With an empty needle, its size less 1 would wrap around in Search, so none may get past this
    // line.
    if (needle.empty()) return 0;
    TextSearch search(std::move(needle));
    if (KvcIsNetworkPath(file) != 0) {
        // Feed's result goes back to the reader, false meaning that no more blocks are needed. A
        // failed read counts as no match, whatever was searched before.
        if (KvcRemoteReadFile(file, [&](const char* data, size_t size) {
                return search.Feed(data, size);
            }) != 0) {
            return 0;
        }
        return search.Finish() ? 1 : 0;
    }
    std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(file, "rb"));
    if (!stream) return 0;
    std::vector<char> block(kCheckWin32SearchBlockBytes);
    // A short read is the end of the file. When the size is an exact multiple of the block, as
    // with 65536 bytes, one more round reads 0 bytes and feeds nothing new.
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), stream.get());
        // Tested before the short-read test below, which would otherwise take a failed read for
        // the end of the file.
        if (std::ferror(stream.get())) return 0;
        if (!search.Feed(block.data(), got)) break;
        if (got < block.size()) break;
    }
    return search.Finish() ? 1 : 0;
}

// Option 1 picks the test (existence, pattern or size), option 2 reverses it and option 0 is the
// unit of the size. Reversing swaps success and error only; an uncertain result stays uncertain.
void CWThreadCheckWin32::CheckFile(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const CKvcString& options = function.Text6;
    const bool reverse = Option(options, 2) == '1';
    CKvcString path;
    LocalPath(function.Text7.c_str(), path);
    if (FileExists(path) == 0) {
        // A share that refuses the account tells nothing of the file: neither missing nor there.
        if (KvcIsNetworkPath(path.c_str()) != 0 && KvcRemoteFileFound(path.c_str()) < 0) {
            WriteResultF(node, kCheckStateUncertain, "",
                         "File [%s] cannot be read: access is denied", function.Text7.c_str());
            return;
        }
        // A missing file settles the pattern and size tests too: an error normally, a success when
        // reversed.
        WriteResult(node, reverse ? kCheckStateSuccess : kCheckStateError, "",
                    "File does not exist");
        return;
    }
    switch (Option(options, 1)) {
        case '0':
            WriteResult(node, reverse ? kCheckStateError : kCheckStateSuccess, "", "File exists");
            return;
        case '2': {
            uint32_t kb = 0;
            if (FileSizeKB(path, kb) != 0) {
                WriteResult(node, kCheckStateUncertain, "", "Unable to retrieve file size");
                return;
            }
            const uint32_t limit = static_cast<uint32_t>(TwKeyValueToInt(function.Text9.c_str()));
            const bool inKB = Option(options, 0) == '0';
            // MB are rounded down before the comparison. With a limit of 10 MB a file of 10751 KB
            // counts as 10 and passes; 11264 KB count as 11 and are too big.
            const uint32_t size = inKB ? kb : kb / 1024;
            const bool tooBig = size > limit;
            CKvcString data;
            data.Format("%u", size);
            // The inequality applies the reversal: too big is an error normally and a success when
            // reversed, and a file within the limit the other way round.
            WriteResultF(node, tooBig != reverse ? kCheckStateError : kCheckStateSuccess,
                         data.c_str(), "Current file size=[%u %s], maximum file size=[%u %s]", size,
                         inKB ? "KB" : "MB", limit, inKB ? "KB" : "MB");
            return;
        }
        case '1':
            if (FileContainsText(path.c_str(), function.Text8.c_str()) != 0) {
                WriteResult(node, reverse ? kCheckStateError : kCheckStateSuccess, "",
                            "File exists, pattern matched");
            } else {
                WriteResult(node, reverse ? kCheckStateSuccess : kCheckStateError, "",
                            "File exists, pattern not matched");
            }
            return;
        default:
            // Without a result an earlier one would stand.
            WriteResult(node, kCheckStateUncertain, "", "Internal error: unknown file check type");
            return;
    }
}

// Option 0 picks the test: existence, size, number of entries or change. The messages show the
// path as configured, while the queries use its local form.
void CWThreadCheckWin32::CheckDirectory(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const CKvcString& options = function.Text6;
    const char* shown = function.Text7.c_str();
    CKvcString path;
    LocalPath(function.Text7.c_str(), path);
    const bool exists = DirectoryExists(path) != 0;
    const char test = Option(options, 0);
    if (test == '0') {
        if (exists) {
            WriteResultF(node, kCheckStateSuccess, "", "Directory [%s] exists", shown);
        } else {
            WriteResultF(node, kCheckStateError, "",
                         "Directory [%s] does not exist or access is denied", shown);
        }
        return;
    }
    // Only the existence test reports a missing directory as an error. For the others there is
    // nothing to measure, so the result is uncertain.
    if (!exists) {
        WriteResultF(node, kCheckStateUncertain, "",
                     "Directory [%s] does not exist or access is denied", shown);
        return;
    }
    // Here '0' switches the recursion on; an option text too short for position 3 leaves it off.
    const int recursive = Option(options, 3) == '0' ? 1 : 0;
    switch (test) {
        case '1': {
            uint32_t kb = 0;
            DirectorySizeKB(path, recursive, kb);
            const bool inGB = Option(options, 5) == '1';
            // Rounds down to whole units: 1572864 KB are 1 GB or 1536 MB. With a maximum of 1 GB
            // the check therefore fails only from 2097152 KB on.
            const uint32_t size = inGB ? kb / 1048576 : kb / 1024;
            const char* unit = inGB ? "GB" : "MB";
            const uint32_t limit = static_cast<uint32_t>(TwKeyValueToInt(function.Text8.c_str()));
            CKvcString data;
            data.Format("%u", size);
            // Option 1 makes the limit a minimum, anything else a maximum. A size equal to the
            // limit passes either way.
            if (Option(options, 1) == '1') {
                WriteResultF(node, size < limit ? kCheckStateError : kCheckStateSuccess,
                             data.c_str(), "Size of directory=[%u %s], minimum required=[%u %s]",
                             size, unit, limit, unit);
            } else {
                WriteResultF(node, size > limit ? kCheckStateError : kCheckStateSuccess,
                             data.c_str(), "Size of directory=[%u %s], maximum allowed=[%u %s]",
                             size, unit, limit, unit);
            }
            return;
        }
        case '2': {
            // Folders join the count when option 4 is '0'. Option 2 below chooses between minimum
            // and maximum as option 1 does for the size.
            const uint32_t count =
                CountDirEntries(path, Option(options, 4) == '0' ? 1 : 0, recursive);
            const uint32_t limit = static_cast<uint32_t>(TwKeyValueToInt(function.Text9.c_str()));
            CKvcString data;
            data.Format("%u", count);
            if (Option(options, 2) == '1') {
                WriteResultF(node, count < limit ? kCheckStateError : kCheckStateSuccess,
                             data.c_str(), "Number of files=[%u], minimum required=[%u]", count,
                             limit);
            } else {
                WriteResultF(node, count > limit ? kCheckStateError : kCheckStateSuccess,
                             data.c_str(), "Number of files=[%u], maximum allowed=[%u]", count,
                             limit);
            }
            return;
        }
        case '3': {
            KvcDirTotals totals;
            DirectoryTotals(path, recursive, totals);
            // The stamp below is a sum cut to 32 bits: 10 KB, 3 entries and a newest time of
            // 1700000000 give 1700000013. It is compared for equality only, so its size has no
            // meaning.
            const uint64_t entries = totals.Files + totals.Folders;
            // The modification time joins size and count, so that a same-size edit counts; an
            // empty directory keeps the stamp 0.
            const uint32_t stamp =
                entries == 0 ? 0
                             : static_cast<uint32_t>(totals.KB + entries +
                                                     static_cast<uint64_t>(totals.NewestMtime));
            // ID and path together keep checks apart: check 12 on "/srv/in box" uses the name
            // "12__srv_in_box". A check whose path is edited starts with a new stamp.
            CKvcString valueName;
            DirChangeValueName(node.Cfg.ID, shown, valueName);
            // The old stamp must be read before the new one is stored, or the two would be equal
            // on every run. As each run stores its stamp, a change is reported once and the next
            // run compares with the new state.
            const uint32_t previous = GetDirChangeStamp(valueName.c_str());
            SetDirChangeStamp(valueName.c_str(), stamp);
            // 0 stands for no stored stamp and also for a directory that was empty at the last
            // check; both count as a first look and succeed.
            if (previous == 0) {
                WriteResultF(node, kCheckStateSuccess, "", "Directory [%s] was not checked before",
                             shown);
            } else if (previous == stamp) {
                WriteResultF(node, kCheckStateSuccess, "",
                             "Directory [%s] has not changed since last check", shown);
            } else {
                WriteResultF(node, kCheckStateError, "",
                             "Directory [%s] has changed since last check", shown);
            }
            return;
        }
        default:
            WriteResult(node, kCheckStateUncertain, "",
                        "Internal error: unknown directory check type");
            return;
    }
}

void CWThreadCheckWin32::CheckScheduledTask(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CKvcString traceFile;
    GetTraceFile(traceFile);
    CSchedTaskParser parser(traceFile.c_str());
    CKvcString path;
    LocalPath(function.Text7.c_str(), path);
    // The log is read from local files only: a share of another computer is never opened as
    // the local path Linux would make of it.
    if (path.IsEmpty() || KvcIsNetworkPath(path.c_str()) != 0 || parser.Open(path.c_str()) != 0) {
        WriteResultF(node, kCheckStateUncertain, "",
                     "Scheduled Tasks Log File [%s] does not exist or access is denied",
                     function.Text7.c_str());
        return;
    }
    // Two flags separate three outcomes: no such job, a job without a matching entry for today,
    // and an entry whose text can be tested. Only the last can give success or error.
    int jobFound = 0;
    int matched = 0;
    CKvcString entry;
    parser.FindJob(function.Text8.c_str(), function.Text9.c_str(), function.Text10.c_str(),
                   jobFound, matched, entry, NowSeconds());
    // The log is needed no longer: everything below works on the entry in this function's own
    // string.
    parser.Close();
    if (jobFound == 0) {
        WriteResultF(node, kCheckStateUncertain, "",
                     "Job [%s] not found in scheduled tasks log file", function.Text8.c_str());
        return;
    }
    if (matched == 0) {
        WriteResultF(node, kCheckStateUncertain, "",
                     "Job exists [%s] in scheduled tasks log file, but it did not complete today",
                     function.Text8.c_str());
        return;
    }
    // Trimming and upper-casing are done on copies, so the message still shows the entry as it was
    // found.
    CKvcString pattern = function.Text11;
    pattern.Trim();
    pattern.MakeUpper();
    CKvcString upper = entry;
    upper.Trim();
    upper.MakeUpper();
    // A pattern that is empty after trimming is found at position 0 and counts as matched, unlike
    // in FileContainsText.
    const bool found = upper.str().find(pattern.str()) != std::string::npos;
    // With '0' the pattern must be in the entry; with anything else, a missing option included, it
    // must not be.
    const bool present = Option(function.Text6, 0) == '0';
    CKvcString explanation;
    // The room grows with the entry, so a long one is not cut; the 256 extra are for the fixed
    // words and the job name.
    explanation.FormatN(static_cast<size_t>(entry.GetLength()) + 256,
                        found ? "Job [%s] found in today's list, pattern matched successfully in "
                                "entry [%s]"
                              : "Job [%s] found in today's list, but pattern not matched in "
                                "entry [%s]",
                        function.Text8.c_str(), entry.c_str());
    // Success when finding and expectation agree: found and wanted, or not found and not wanted.
    WriteResult(node, found == present ? kCheckStateSuccess : kCheckStateError, "",
                explanation.c_str());
}
