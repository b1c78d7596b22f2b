// What every runner program shares: its init text, read from standard input to its end (a
// runner started by hand may give it as its one argument instead), the fields of that text,
// and the files a runner leaves for the kernel. Used by the runner's single thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The exit status of a command line the runner does not take.
inline constexpr int kRunnerExitUsage = 64;

// The init text of the command line. Without an argument (the check threads' form) it is all
// of standard input. One argument is the init text itself, taken only when it is no option
// (its first character not "-") and holds exactly fieldCount fields: a text with its fields
// shifted would name the wrong files. Anything else writes usage to errors and returns false,
// before the runner touches a file or the network.
bool ReadRunnerCommandLine(int argc, char** argv, size_t fieldCount, const char* usage,
                           FILE* errors, std::string& text);

// The fields of an init text; a missing field reads as "".
class CRunnerFields {
public:
    explicit CRunnerFields(const std::string& initText);
    const std::string& Get(size_t index) const;
    size_t Count() const { return m_fields.size(); }
    const std::vector<std::string>& All() const { return m_fields; }

private:
    std::vector<std::string> m_fields;
};

// The numeric value of a field ("" or not a number: 0); like atol.
long RunnerFieldNumber(const std::string& field);

// The runner result file: deleted, then written as the code ("%ld"), "||" and the message when
// there is one, and a line end. Nothing is written when the file cannot be created (an empty
// path included).
void WriteRunnerResultFile(const std::string& path, long code, const std::string& message);
// A file created or truncated and filled with the text, no terminator; nothing when it cannot
// be created.
void WriteRunnerTextFile(const std::string& path, const std::string& text);
// Removes the file; a missing file or an empty path is no error.
void DeleteRunnerFile(const std::string& path);
