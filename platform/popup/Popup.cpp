/*
 * Delivers a message by writing it straight to the terminals of logged-in users. SendPopup splits
 * the recipient into user and computer, refuses any computer but this one, takes the matching
 * entries of ListSessions and writes the text of FormatPopupText to each distinct device. The
 * checks build on one another: ListSessions drops malformed lines and dead sessions, and
 * WriteToTerminal examines the opened device before it writes. One terminal reached is enough for
 * success; otherwise the last failure decides the code.
 */
#include "platform/popup/Popup.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/text/AsciiCase.h"

namespace tw::platform::popup {

namespace {

// utmp text fields have a fixed size and no terminating NUL when they are full, so the length must
// be bounded by the field.
std::string FixedField(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

using text::EqualsNoCase;

std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Returns an empty name when the system gives none; IsLocalComputer then accepts the loopback
// names alone.
std::string LocalHostName(const PopupOptions& options) {
    if (!options.HostName.empty()) return options.HostName;
    char name[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the name even if it
    // was cut short.
    if (::gethostname(name, sizeof(name) - 1) != 0) return "";
    return name;
}

// This computer by one of its names: its host name, with or without the domain, or one of the
// loopback names. No name is looked up.
bool IsLocalComputer(const std::string& computer, const std::string& hostName) {
    if (computer.empty()) return false;
    if (EqualsNoCase(computer, "localhost") || computer == "127.0.0.1" || computer == "::1" ||
        computer == ".") {
        return true;
    }
    if (EqualsNoCase(computer, hostName)) return true;
    const std::string shortHost = hostName.substr(0, hostName.find('.'));
    const std::string shortComputer = computer.substr(0, computer.find('.'));
    // The short form counts only if the given name has no dot. On host pc.lan, "pc" and "PC.LAN"
    // match, but "pc.other" does not, although its first label is the same.
    return computer.find('.') == std::string::npos && EqualsNoCase(shortComputer, shortHost);
}

// The line is appended to the device folder, so it must not lead out of it: "pts/3" and "tty1"
// pass, while "/etc/x", "../x" and anything with a space or control character fail.
bool ValidLine(const std::string& line) {
    if (line.empty() || line[0] == '/' || line.find("..") != std::string::npos) return false;
    for (const char c : line) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// 0 written; else kPopupAccessDenied (messages refused, or not the user's terminal) or
// kPopupWriteFailed.
int32_t WriteToTerminal(const std::string& device, const std::string& user,
                        const std::string& text) {
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, and
    // O_NONBLOCK keeps a stopped terminal from holding up the caller.
    const int fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM ? kPopupAccessDenied : kPopupWriteFailed;
    struct stat st {};
    int32_t result = 0;
    // The checks use the open descriptor, not the path, so what is checked is the very file that
    // is written, even if the path changes meanwhile. Only character devices pass.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        result = kPopupWriteFailed;
    } else if ((st.st_mode & S_IWGRP) == 0) {
        // "mesg n": the user does not take messages on this terminal.
        result = kPopupAccessDenied;
    } else {
        // A stale session entry may name a terminal that another user holds now.
        const passwd* account = ::getpwnam(user.c_str());
        if (account != nullptr && account->pw_uid != st.st_uid) result = kPopupAccessDenied;
    }
    if (result == 0) {
        size_t done = 0;
        // A write may take only part of the text, so the loop goes on from the first byte not yet
        // written.
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A terminal that does not drain (flow stopped) is not waited for.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // A text that was cut short still counts as delivered; failure means that not one byte was
        // written.
        if (done == 0) result = kPopupWriteFailed;
    }
    ::close(fd);
    return result;
}

}  // namespace

std::vector<Session> ListSessions(const std::string& utmpFile, bool& readable) {
    std::vector<Session> sessions;
    // readable tells the two empty results apart: false when the file cannot be opened, true when
    // it merely lists no usable session.
    readable = false;
    FILE* file = std::fopen(utmpFile.c_str(), "rbe");
    if (file == nullptr) return sessions;
    readable = true;
    struct utmp record {};
    // Reads whole records only; an incomplete one at the end of the file stops the loop.
    while (std::fread(&record, sizeof(record), 1, file) == 1) {
        // The file also holds boot, login-prompt and ended-session records, which have no user to
        // write to.
        if (record.ut_type != USER_PROCESS) continue;
        Session session;
        session.User = FixedField(record.ut_user, sizeof(record.ut_user));
        session.Line = FixedField(record.ut_line, sizeof(record.ut_line));
        // The process id serves the probe below. Signal 0 delivers nothing, and only ESRCH drops
        // the entry: EPERM means the process exists under another user, so that session stays.
        session.Pid = record.ut_pid;
        if (session.User.empty() || !ValidLine(session.Line)) continue;
        // An entry whose process is gone is a session that was not logged out cleanly.
        if (session.Pid > 0 && ::kill(session.Pid, 0) != 0 && errno == ESRCH) continue;
        sessions.push_back(std::move(session));
    }
    std::fclose(file);
    return sessions;
}

std::string FormatPopupText(const std::string& message, const std::string& sender,
                            const std::string& host, time_t now) {
    // The dashes remain in the banner if the time cannot be converted.
    char clock[16] = "--:--";
    struct tm local {};
    if (::localtime_r(&now, &local) != nullptr)
        std::strftime(clock, sizeof(clock), "%H:%M", &local);

    std::string body;
    body.reserve(message.size() + 16);
    for (size_t i = 0; i < message.size();) {
        const unsigned char c = static_cast<unsigned char>(message[i]);
        if (c < 0x80) {
            // Each line break becomes one CR LF. In "a\r\nb" the CR matches neither branch and is
            // dropped, then the LF writes the pair; a CR alone writes the pair itself.
            if (c == '\n' || (c == '\r' && (i + 1 >= message.size() || message[i + 1] != '\n'))) {
                body += "\r\n";
            } else if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
                body += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // Whole UTF-8 sequences only, and no C1 control characters: a stray byte could start
        // an escape sequence on a terminal that is not in UTF-8 mode.
        const size_t length = c >= 0xF0 && c <= 0xF4  ? 4
                              : c >= 0xE0             ? 3
                              : c >= 0xC2 && c < 0xE0 ? 2
                                                      : 0;
        // The length is checked before the loop reads ahead, so a sequence cut off by the end of
        // the message is never read past it. Length 0 marks a byte that cannot start a sequence.
        bool valid = length != 0 && i + length <= message.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(message[i + k]) & 0xC0) == 0x80;
        }
        if (!valid) {
            // Drops just this byte and tries again at the next one, so that the readable text
            // after a stray byte is kept: C3 followed by "A" gives "A".
            ++i;
            continue;
        }
        // U+0080 to U+009F are encoded as C2 80 to C2 9F. C2 9B, for one, is the control sequence
        // introducer, which acts like ESC [ on some terminals; C2 A0, the no-break space, is kept.
        const bool c1 = c == 0xC2 && static_cast<unsigned char>(message[i + 1]) <= 0x9F;
        if (!c1) body.append(message, i, length);
        i += length;
    }
    std::string text = "\r\n\aMessage from " + sender + " on " + host + " at " + clock +
                       " ...\r\n" + body + "\r\nEOF\r\n";
    return text;
}

// Settles the recipient fully before the sessions are read, and the sessions before anything is
// written, so the error codes up to that point mean that no terminal was touched.
int32_t SendPopup(const std::string& recipient, const std::string& message,
                  const PopupOptions& options, int& delivered, std::string& error) {
    delivered = 0;
    error.clear();
    const std::string hostName = LocalHostName(options);
    std::string name = Trimmed(recipient);
    // Blanks around the name are forgiven, blanks inside it are not.
    if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos) {
        error = "invalid recipient [" + name + "]";
        return kPopupInvalidParameter;
    }

    // ---- Whom: a user of this computer, or this computer's every session
    std::string user;
    bool everyone = false;
    std::string computer;
    // The literal is two backslashes. This form must be tested first: the next branch would split
    // "\\pc" at its first backslash, into an empty computer and the user "\pc".
    if (name.rfind("\\\\", 0) == 0) {
        computer = name.substr(2);
        everyone = true;
    } else if (const size_t slash = name.find('\\'); slash != std::string::npos) {
        computer = name.substr(0, slash);
        user = name.substr(slash + 1);
    } else if (const size_t at = name.find('@'); at != std::string::npos) {
        user = name.substr(0, at);
        computer = name.substr(at + 1);
    } else {
        user = name;
    }
    // An empty computer means that none was named, and the user is then looked for here.
    if (!computer.empty() && !IsLocalComputer(computer, hostName)) {
        error =
            "[" + computer + "] is not this computer; pop-up messages reach local sessions only";
        return kPopupNotFound;
    }
    // Catches forms such as "pc\" and "@pc", which name a computer but no user.
    if (!everyone && user.empty()) {
        error = "invalid recipient [" + name + "]";
        return kPopupInvalidParameter;
    }

    bool readable = false;
    const std::vector<Session> sessions = ListSessions(options.UtmpFile, readable);
    if (!readable) {
        error = "the sessions database [" + options.UtmpFile + "] cannot be read";
        return kPopupNotSupported;
    }
    // The pointers refer to elements of sessions, which must stay unchanged until the writes are
    // done.
    std::vector<const Session*> targets;
    for (const Session& session : sessions) {
        if (everyone || EqualsNoCase(session.User, user)) targets.push_back(&session);
    }
    // Tried only after the search by user, so a logged-in user named like the computer gets the
    // message alone. A recipient with a computer part does not come here: "pc\pc" can only mean
    // the user.
    if (targets.empty() && !everyone && computer.empty() && IsLocalComputer(user, hostName)) {
        // A bare name that is no user with a session but this computer's name.
        for (const Session& session : sessions) targets.push_back(&session);
    }
    if (targets.empty()) {
        error = "[" + name + "] has no session on this computer";
        return kPopupNotFound;
    }

    // ---- Write to each terminal once
    const time_t now = options.Now != 0 ? options.Now : ::time(nullptr);
    const std::string text = FormatPopupText(message, options.Sender, hostName, now);
    int32_t lastFailure = kPopupUnknown;
    std::vector<std::string> written;
    for (const Session* session : targets) {
        const std::string device = options.DeviceFolder + "/" + session->Line;
        bool seen = false;
        // Several entries can name the same line. The device is noted before the write, so it is
        // tried once, whatever the outcome.
        for (const std::string& w : written) seen = seen || w == device;
        if (seen) continue;
        written.push_back(device);
        const int32_t result = WriteToTerminal(device, session->User, text);
        if (result == 0) {
            ++delivered;
        } else {
            lastFailure = result;
        }
    }
    // Terminals that failed are not reported once another one got the text; delivered shows how
    // many did.
    if (delivered > 0) return kPopupOk;
    error = lastFailure == kPopupAccessDenied
                ? "[" + name + "] takes no messages on any of its terminals"
                : "no terminal of [" + name + "] could be written";
    return lastFailure;
}

}  // namespace tw::platform::popup
