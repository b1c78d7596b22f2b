// The outcome of an SSH call: an error kind that a caller can act on and a text for its trace.
// Texts name hosts, users, files and the server's words, never a password. Plain values,
// usable from any thread.
#pragma once

#include <string>
#include <utility>

namespace tw::platform::ssh {

enum class SshError {
    None,
    Connect,         // the host was not reached: no such name, refused, unreachable
    Timeout,         // no answer within the session's time-out (connect, banner, any later wait)
    Handshake,       // no SSH session could be set up with the server
    NoKnownHosts,    // the known-hosts file is missing or unreadable
    HostKeyUnknown,  // the file has no key of the server's type for host:port
    HostKeyChanged,  // the file has another key of that type for host:port
    KeyFile,         // the private key file is missing, unreadable, or its passphrase is wrong
    AuthRefused,     // the server refused the account, its password or its key
    NotLoggedOn,     // the call needs a session that is connected and logged on
    Channel,         // the server refused a channel, the command or the SFTP subsystem
    Lost,            // the connection failed or the server ended the session
    RemoteMissing,   // SFTP: the remote file does not exist
    Remote,          // SFTP: the server refused the file (permission, not a file)
    LocalFile,       // the local file could not be created
    LocalWrite,      // the local file could not be written to
    TooBig,          // SFTP: the file is larger than the caller's cap
};

// A short name of the kind ("host key changed").
const char* SshErrorName(SshError error);

struct SshStatus {
    SshError Error = SshError::None;
    std::string Text;  // what failed ("" on success)
    // The server's SFTP status (LIBSSH2_FX_...) behind RemoteMissing and Remote; 0 otherwise.
    unsigned long SftpStatus = 0;

    bool Ok() const { return Error == SshError::None; }
    static SshStatus Success() { return {}; }
    static SshStatus Fail(SshError error, std::string text) { return {error, std::move(text), 0}; }
};

}  // namespace tw::platform::ssh
