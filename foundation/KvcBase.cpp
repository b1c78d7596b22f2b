#include "foundation/KvcBase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "foundation/KvcTimeText.h"

namespace {

constexpr size_t kTraceBufferSize = 65536;
constexpr size_t kTracePrefixLength = 11;  // "[hh:mm:ss] "
constexpr size_t kTraceNMargin = 2047;
constexpr size_t kTraceToFileBufferSize = 4096;

std::atomic<const tw::platform::Clock*> g_traceClock{nullptr};

time_t TraceNow() {
    const tw::platform::Clock* clock = g_traceClock.load();
    return clock != nullptr ? clock->Now() : tw::platform::SystemClock().Now();
}

tm LocalNow() {
    const time_t now = TraceNow();
    tm local{};
    localtime_r(&now, &local);
    return local;
}

// Appends data in one write, so that lines of writers sharing the file stay whole. The file is
// created 0640 when missing. A symbolic link in its place is refused, so that these files
// cannot be pointed at others, and so is anything but a regular file (a FIFO without a reader
// would block the tracing thread).
void AppendToFile(const char* path, const std::string& data) {
    if (path == nullptr || *path == '\0') return;
    const int fd =
        open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return;
    }
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(fd);
}

std::string DebugFile(const char* name) {
    std::string path = KvcDebugFolder().str();
    path.push_back('/');
    path.append(name);
    return path;
}

// Where a trace file of that name is written: a full path as it stands, a name without one in
// the debug folder (never the working directory, which for a service or a runner is nobody's
// choice). A relative name that climbs out of the debug folder ("..") gets nowhere: "".
std::string TraceFilePath(const char* name) {
    if (name == nullptr || *name == '\0') return "";
    if (name[0] == '/') return name;
    const std::string relative(name);
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2) return "";
        start = end + 1;
    }
    return DebugFile(name);
}

// "[hh:mm:ss] " at the start of buffer; returns its length.
size_t PrintTimePrefix(char* buffer, size_t size) {
    const tm local = LocalNow();
    const int n =
        std::snprintf(buffer, size, "[%02d:%02d:%02d] ", local.tm_hour, local.tm_min, local.tm_sec);
    return n > 0 ? std::min(static_cast<size_t>(n), size - 1) : 0;
}

void WriteTraceLine(int flags, const char* path, const char* line) {
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) --length;

    // One file line per trace line: line breaks inside the text become visible marks.
    std::string out;
    out.reserve(length + 16);
    for (size_t i = 0; i < length; ++i) {
        if (line[i] == '\r' && i + 1 < length && line[i + 1] == '\n') {
            out.append(" <CRLF> ");
            ++i;
        } else if (line[i] == '\r') {
            out.append(" <CR> ");
        } else if (line[i] == '\n') {
            out.append(" <LF> ");
        } else {
            out.push_back(line[i]);
        }
    }
    out.push_back('\n');
    if (flags & 1) AppendToFile(TraceFilePath(path).c_str(), out);
}

}  // namespace

void KvcSetTraceClock(const tw::platform::Clock* clock) { g_traceClock.store(clock); }

CKvcString KvcDebugFolder() {
    const char* env = std::getenv("TARROWIND_DEBUGDIR");
    std::string folder = (env != nullptr && *env != '\0') ? env : "/var/log/kvdebug";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return CKvcString(folder);
}

// ---- CKvcBase ------------------------------------------------------------------------------

CKvcBase::CKvcBase(const char* name, long number) {
    if (name != nullptr) {
        m_name.Set(name);
        if (number != 0) m_name.Append(number);
    }
}

CKvcBase::CKvcBase(const CKvcBase& other)
    : m_traceFile(other.GetTraceFileCopy()), m_name(other.m_name) {}

CKvcBase& CKvcBase::operator=(const CKvcBase& other) {
    if (this != &other) {
        // Copy under the other's lock, store under ours: never both locks at once.
        const CKvcString path = other.GetTraceFileCopy();
        std::lock_guard<std::mutex> guard(m_traceMutex);
        m_traceFile = path;
        m_name = other.m_name;
    }
    return *this;
}

CKvcBase::~CKvcBase() = default;

int CKvcBase::IsEqual(const CKvcBase*) const { return 0; }
int CKvcBase::IsGreater(const CKvcBase*) const { return 0; }
int CKvcBase::IsLess(const CKvcBase*) const { return 0; }
CKvcBase* CKvcBase::Clone() const { return new (std::nothrow) CKvcBase(); }

void CKvcBase::SetTraceFile(const char* path) {
    std::lock_guard<std::mutex> guard(m_traceMutex);
    m_traceFile.Set(path);
}

CKvcString& CKvcBase::GetTraceFile(CKvcString& out) const {
    out.Set(GetTraceFileCopy());
    return out;
}

CKvcString CKvcBase::GetTraceFileCopy() const {
    std::lock_guard<std::mutex> guard(m_traceMutex);
    return m_traceFile;
}

void CKvcBase::Trace(int flags, const char* format, ...) const {
    if (flags == 0 || format == nullptr || *format == '\0') return;
    const CKvcString path = GetTraceFileCopy();
    if (path.IsEmpty()) return;
    // One buffer per thread: objects traced from several threads need no lock for it.
    thread_local std::unique_ptr<char[]> t_buffer;
    if (!t_buffer) {
        t_buffer.reset(new (std::nothrow) char[kTraceBufferSize]);
        if (!t_buffer) return;
    }
    char* buffer = t_buffer.get();
    const size_t prefix = PrintTimePrefix(buffer, kTraceBufferSize);
    va_list args;
    va_start(args, format);
    // A longer text is cut at the end of the buffer.
    if (std::vsnprintf(buffer + prefix, kTraceBufferSize - prefix, format, args) < 0) {
        buffer[prefix] = '\0';
    }
    va_end(args);
    WriteTraceLine(flags, path.c_str(), buffer);
}

void CKvcBase::TraceN(int flags, unsigned expectedLength, const char* format, ...) const {
    if (flags == 0 || format == nullptr || *format == '\0') return;
    const CKvcString path = GetTraceFileCopy();
    if (path.IsEmpty()) return;
    if (expectedLength < 9) Assert(0, "KvcBase", 576);
    const size_t size = static_cast<size_t>(expectedLength) + kTraceNMargin;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) return;
    const size_t prefix = PrintTimePrefix(buffer.get(), size);
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(buffer.get() + prefix, size - prefix, format, args) < 0) {
        buffer[prefix] = '\0';
    }
    va_end(args);
    WriteTraceLine(flags, path.c_str(), buffer.get());
}

void CKvcBase::Assert(int condition, const char* sourceFile, long line) {
    if (condition != 0) return;
    const tm local = LocalNow();
    char record[1024];
    std::snprintf(record, sizeof record,
                  "[%02d:%02d:%02d] KORVANE ASSERTION FAILURE, FILE: [%s]; LINE: %ld\n",
                  local.tm_hour, local.tm_min, local.tm_sec,
                  sourceFile != nullptr ? sourceFile : "", line);
    std::string text(record);
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    AppendToFile(DebugFile("assert.txt").c_str(), text);
}

// ---- Free functions ------------------------------------------------------------------------

void KvcTraceToFile(const char* path, const char* format, ...) {
    if (path == nullptr || *path == '\0' || format == nullptr || *format == '\0') return;
    char buffer[kTraceToFileBufferSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    std::string line(buffer);
    line.push_back('\n');
    AppendToFile(TraceFilePath(path).c_str(), line);
}

void KvcWriteErrorLog(const char* kind, const char* sourceFile, int line, const char* text) {
    CKvcString when;
    KvcFormatDateTime(static_cast<int64_t>(TraceNow()), when, "", "");
    std::string record = when.str();
    record.append(" (").append(kind != nullptr ? kind : "").append("); file [");
    record.append(sourceFile != nullptr ? sourceFile : "").append(":").append(std::to_string(line));
    record.append("]; ").append(text != nullptr ? text : "").append("\n");
    AppendToFile(DebugFile("Korvane.log").c_str(), record);
}

void KvcLogError(const char* sourceFile, int line, const char* text) {
    KvcWriteErrorLog("Error", sourceFile, line, text);
}

void KvcLogWarning(const char* sourceFile, int line, const char* text) {
    KvcWriteErrorLog("Warning", sourceFile, line, text);
}
