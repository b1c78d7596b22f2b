/*
 * Builds and splits command lines by one set of quoting rules, so that arguments joined here come
 * back unchanged when split. Joining quotes each argument and puts a blank between them; splitting
 * walks the line once, undoing quotes and backslashes. A caller may also supply a marker function
 * that replaces stretches of the line with values of its own.
 */
#include "kernel/dispatch/CommandLine.h"

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

CKvcString& TwQuoteCommandArgument(const char* value, CKvcString& out) {
    const std::string_view in(value ? value : "");
    std::string quoted;
    quoted.reserve(in.size() + 2);
    quoted.push_back('"');
    // Counts backslashes not yet written, because how many to write depends on what follows them:
    // a\b keeps its one, while a\"b becomes a\\\"b.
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
    // The empty marker makes markerAt return 0 throughout, which leaves plain splitting.
    return TwSplitCommandLine(line, {});
}

std::vector<std::string> TwSplitCommandLine(const char* line, const TwCommandLineMarker& marker) {
    std::vector<std::string> args;
    const std::string_view in(line ? line : "");
    // The length of a marker at pos, its value appended to arg; 0 when none begins there.
    const auto markerAt = [&](size_t pos, std::string& arg) -> size_t {
        return marker ? marker(in.substr(pos), arg) : 0;
    };
    size_t pos = 0;
    while (pos < in.size()) {
        while (pos < in.size() && IsSeparator(in[pos])) ++pos;
        if (pos >= in.size()) break;

        std::string arg;
        bool quoted = false;
        while (pos < in.size()) {
            // Tried before blanks, quotes and backslashes are looked at, also inside quotes, so a
            // value with blanks or quotes goes into the argument as it is. A marker that returns 0
            // must leave arg untouched, since arg is the argument being built.
            if (const size_t length = markerAt(pos, arg)) {
                pos += length;
                continue;
            }
            const char c = in[pos];
            if (!quoted && IsSeparator(c)) break;
            if (c == '\\') {
                size_t count = 0;
                while (pos < in.size() && in[pos] == '\\') {
                    ++count;
                    ++pos;
                }
                if (pos < in.size() && in[pos] == '"') {
                    // Two backslashes before a quote give one and leave the quote as a delimiter;
                    // three give one and a literal quote.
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
                // Inside quotes a doubled quote stands for one literal quote and the quoting goes
                // on.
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
        // Reached for "" as well, which yields an empty argument; an unclosed quote simply runs to
        // the end of the line.
        args.push_back(std::move(arg));
    }
    return args;
}

CKvcString& TwJoinCommandLine(const std::vector<std::string>& args, CKvcString& out) {
    std::string line;
    CKvcString quoted;
    for (const std::string& arg : args) {
        // Even an empty argument adds its two quotes, so an empty line here means the first
        // argument.
        if (!line.empty()) line.push_back(' ');
        line += TwQuoteCommandArgument(arg.c_str(), quoted).str();
    }
    out.Set(line.c_str());
    return out;
}
