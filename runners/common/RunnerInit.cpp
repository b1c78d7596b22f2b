/*
 * Takes a runner's init text from standard input or its one argument, hands out the fields by
 * index, and does the plain file work of a runner. The text that the command line reader fills
 * goes into CRunnerFields, whose strings callers copy or turn into numbers. Both writers share one
 * helper, which returns without a report when the file cannot be opened.
 */
#include "runners/common/RunnerInit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/KvcRunnerFields.h"

namespace {

std::string ReadStandardInput() {
    std::string text;
    char buffer[16384];
    for (;;) {
        // A signal can interrupt the read with EINTR, and then it is tried again; end of input or
        // another error ends the loop.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

}  // namespace

bool ReadRunnerCommandLine(int argc, char** argv, size_t fieldCount, const char* usage,
                           FILE* errors, std::string& text) {
    text.clear();
    if (argc <= 1) {
        // The field count is not checked in this form, unlike that of an argument.
        text = ReadStandardInput();
        return true;
    }
    const char* argument = argv[1];
    if (argc == 2 && argument != nullptr && argument[0] != '-' &&
        KvcSplitRunnerFields(argument).size() == fieldCount) {
        text = argument;
        return true;
    }
    std::fputs(usage, errors);
    std::fflush(errors);
    return false;
}

CRunnerFields::CRunnerFields(const std::string& initText)
    : m_fields(KvcSplitRunnerFields(initText)) {}

const std::string& CRunnerFields::Get(size_t index) const {
    // Static because a reference to it is returned and must outlive the call.
    static const std::string empty;
    return index < m_fields.size() ? m_fields[index] : empty;
}

// Digits are read up to the first other character, so "12ab" gives 12.
long RunnerFieldNumber(const std::string& field) { return std::strtol(field.c_str(), nullptr, 10); }

namespace {

// Writes all of text to a new or truncated file; the kernel reads it once the runner is gone.
void WriteWhole(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is repeated from the same offset. One that takes 6 of 10 bytes
        // moves done to 6, and the next call sends the other 4.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace

void WriteRunnerResultFile(const std::string& path, long code, const std::string& message) {
    // With the old file unlinked first, a create that then fails does not leave the last run's
    // result in place.
    DeleteRunnerFile(path);
    std::string text = std::to_string(code);
    if (!message.empty()) text += "||" + message;
    text += "\n";
    WriteWhole(path, text);
}

void WriteRunnerTextFile(const std::string& path, const std::string& text) {
    WriteWhole(path, text);
}

void DeleteRunnerFile(const std::string& path) {
    if (!path.empty()) ::unlink(path.c_str());
}
