// Network pop-up messages on Linux: the text is written to the terminals of the recipient's
// sessions on this computer, as the sessions database (utmp) lists them. Another computer is
// not reachable this way and answers as an unknown recipient. Stateless; any thread may send.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tw::platform::popup {

// Result codes (the pop-up component's codes of the error catalogue).
inline constexpr int32_t kPopupOk = 0;
inline constexpr int32_t kPopupAccessDenied = 26000;      // no session takes messages
inline constexpr int32_t kPopupInvalidParameter = 26001;  // empty or malformed recipient
inline constexpr int32_t kPopupNotSupported = 26002;      // no sessions database here
inline constexpr int32_t kPopupNotFound = 26003;          // no session, or another computer
inline constexpr int32_t kPopupWriteFailed = 26004;       // every terminal write failed
inline constexpr int32_t kPopupUnknown = 26005;

struct Session {
    std::string User;
    std::string Line;  // the terminal below the device folder ("pts/3", "tty1")
    pid_t Pid = 0;
};

struct PopupOptions {
    std::string UtmpFile = "/run/utmp";
    std::string DeviceFolder = "/dev";
    std::string HostName;  // this computer; "" reads it from the system
    std::string Sender = "Tarrowind";
    time_t Now = 0;  // the time in the banner; 0 the current time
};

// The user sessions that have a terminal; empty when the database cannot be read (then
// readable is false).
std::vector<Session> ListSessions(const std::string& utmpFile, bool& readable);

// Recipients: "user", "computer\user" or "user@computer" (computer must be this one), or
// this computer's own name ("\\computer" too), which reaches every session. User and computer
// names compare without letter case. The message's control characters (except line breaks
// and tabs) are dropped, so that no escape sequence reaches a terminal. delivered counts the
// terminals written. 0 when at least one terminal got the message, else a code with a text
// in error.
int32_t SendPopup(const std::string& recipient, const std::string& message,
                  const PopupOptions& options, int& delivered, std::string& error);

// The message as it is written to a terminal: a banner line, the text with CR LF line ends
// and without control characters, and an end line.
std::string FormatPopupText(const std::string& message, const std::string& sender,
                            const std::string& host, time_t now);

}  // namespace tw::platform::popup
