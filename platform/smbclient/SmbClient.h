// SMB client sessions over libsmbclient: one log-on to a computer's IPC$ share with an account
// (or none, anonymous), kept for the session's life, then the entries, folder listings,
// contents and free space of paths on that computer's shares, each bounded by the session's
// time limit. A session is used by one thread at a time; separate sessions may run on separate
// threads at once. No call throws; no result, text or trace carries the password.
// libsmbclient is loaded by the first session that opens (see Error for when it cannot be).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw::platform::smbclient {

enum class SmbStatus {
    Ok,
    LogonRefused,  // the computer answered and refused the account or password
    Unreachable,   // no SMB service answered at the computer and port in time
    NotFound,      // no such share, folder or file
    AccessDenied,  // logged on, but the account may not read it
    Failed,        // anything else (a bad name, a protocol error)
};

// "ok", "log-on refused", "unreachable", "not found", "access denied", "failed".
const char* SmbStatusText(SmbStatus status);

struct SmbEndpoint {
    std::string Host;  // a name or a literal IPv4 address: letters, digits, '.', '-', '_'
    int Port = 445;
    int TimeoutMs = 30000;  // the connection and each later request
};

struct SmbAccount {
    std::string Domain;  // "" for the server's own accounts
    std::string User;    // "" for an anonymous log-on
    std::string Password;
};

struct SmbEntry {
    std::string Name;  // the last component; "" for the entry of a Stat
    bool Directory = false;
    uint64_t Size = 0;  // bytes; 0 for a folder
    int64_t Mtime = 0;  // seconds since 1970
};

struct SmbSpace {
    uint64_t TotalBytes = 0;
    uint64_t FreeBytes = 0;  // what the account may fill
};

class SmbSession {
public:
    SmbSession();
    ~SmbSession();  // logs off and closes every connection
    SmbSession(const SmbSession&) = delete;
    SmbSession& operator=(const SmbSession&) = delete;

    // Connects and logs on to the computer's IPC$ share. Ok, LogonRefused, Unreachable or
    // Failed; on any but Ok the session stays closed. The account is kept (in memory only,
    // wiped on close) for the further shares the session connects to.
    SmbStatus Open(const SmbEndpoint& endpoint, const SmbAccount& account);
    bool IsOpen() const;
    void Close();
    // Why the last Open gave Failed when the status alone does not tell: the text naming the
    // client library and the loader's reason when it cannot be loaded; "" otherwise.
    const std::string& Error() const;

    // Paths are relative to the share, '/' separated; "" or "/" is the share's top folder.
    SmbStatus Stat(const std::string& share, const std::string& path, SmbEntry& out);
    // The folder's entries without "." and "..".
    SmbStatus List(const std::string& share, const std::string& path, std::vector<SmbEntry>& out);
    // Hands the file's bytes to sink block by block; sink returns false to stop early (Ok).
    SmbStatus Read(const std::string& share, const std::string& path,
                   const std::function<bool(const char* data, size_t size)>& sink);
    // The size and free space of the disk that holds the share.
    SmbStatus Space(const std::string& share, const std::string& path, SmbSpace& out);

    struct State;

private:
    std::unique_ptr<State> m_state;
};

}  // namespace tw::platform::smbclient
