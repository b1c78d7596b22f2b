#include "kernel/dispatch/CommandLine.h"

#include <algorithm>

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

CKvcString& TwQuoteCommandArgument(const char* value, CKvcString& out) {
    const std::string_view in(value ? value : "");
    std::string quoted;
    quoted.reserve(in.size() + 2);
    quoted.push_back('"');
    size_t backslashes = 0;
    for (char c : in) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before the quote doubled, then one more for the quote itself.
            quoted.append(backslashes * 2 + 1, '\\');
            quoted.push_back('"');
        } else {
            quoted.append(backslashes, '\\');
            quoted.push_back(c);
        }
        backslashes = 0;
    }
    // Trailing backslashes stand before the closing quote: doubled, so that it closes.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    out.Set(quoted.c_str());
    return out;
}

std::vector<std::string> TwSplitCommandLine(const char* line) {
    std::vector<std::string> args;
    const std::string_view in(line ? line : "");
    size_t pos = 0;
    while (pos < in.size()) {
        while (pos < in.size() && IsSeparator(in[pos])) ++pos;
        if (pos >= in.size()) break;

        std::string arg;
        bool quoted = false;
        while (pos < in.size()) {
            const char c = in[pos];
            if (!quoted && IsSeparator(c)) break;
            if (c == '\\') {
                size_t count = 0;
                while (pos < in.size() && in[pos] == '\\') {
                    ++count;
                    ++pos;
                }
                if (pos < in.size() && in[pos] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg.push_back('"');
                        ++pos;
                    }
                    // An even count leaves the quote to act as a delimiter below.
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && pos + 1 < in.size() && in[pos + 1] == '"') {
                    arg.push_back('"');
                    pos += 2;
                    continue;
                }
                quoted = !quoted;
                ++pos;
                continue;
            }
            arg.push_back(c);
            ++pos;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

CKvcString& TwQuoteProgram(const char* text, CKvcString& out) {
    const std::string in(text ? text : "");
    const size_t start = in.find_first_not_of(" \t\r\n");
    size_t split = std::string::npos;
    CKvcString program;
    if (start != std::string::npos && in[start] == '"') {
        // An administrator who quoted the program himself: the program is the quoted part,
        // blanks included; the rest (if any) follows. An unclosed quote runs to the end.
        const size_t close = in.find('"', start + 1);
        program.Set(
            in.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1)
                .c_str());
        if (close != std::string::npos) split = in.find_first_not_of(" \t\r\n", close + 1);
    } else {
        // The program ends at the first variable or the first double quote, whichever comes
        // first: a quote can never be part of the program's path.
        split = std::min(in.find("<%"), in.find('"'));
        program.Set(in.substr(0, split == std::string::npos ? in.size() : split).c_str());
        program.Trim();
    }
    CKvcString result;
    TwQuoteCommandArgument(program, result);
    if (split != std::string::npos) {
        result.Append(" ");
        result.Append(in.substr(split).c_str());
    }
    out.Set(result);
    return out;
}
