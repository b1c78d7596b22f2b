// SSH client sessions over libssh2: a connection made within a time limit, the server's host
// key checked against a known-hosts file, log-on with a password or a private key file, then
// commands run in exec channels and files downloaded over SFTP. A session belongs to the thread
// that uses it; separate sessions may run on separate threads at once (libssh2 is loaded and set
// up once per process, by the first Connect of any thread; when it cannot be, Connect fails as
// a handshake with the reason). No call throws, and no result or text carries a password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ssh/SshError.h"

namespace tw::platform::ssh {

// libssh2's process-wide clean-up, when a first Connect loaded and set it up: for the program's
// end, after its last session.
void SshCleanUpLibrary();

struct SshEndpoint {
    std::string Host;  // a name or a literal address
    int Port = 22;
    std::string KnownHostsFile;  // the host keys accepted (OpenSSH format); others are refused
    int TimeoutMs = 120000;      // the connection, and each later wait for the server
    // A host without a key of the server's type in the file is added to it (the file created
    // 0600 when missing, the line appended under an exclusive lock); a changed key is still
    // refused.
    bool AcceptNewHostKey = false;
};

struct ExecRequest {
    std::string Command;         // one line for the remote shell; quote its arguments
    std::string Stdin;           // written to the command's standard input, then end of file
    size_t MaxStdout = 1 << 20;  // bytes kept of each stream; the rest is read and dropped
    size_t MaxStderr = 64 << 10;
    // The whole run from the start of the channel, in ms; 0: only each wait is bounded.
    int RunLimitMs = 0;
};

struct ExecResult {
    bool Started = false;  // the server ran the command
    std::string Stdout;
    std::string Stderr;
    bool StdoutCut = false;  // the stream was longer than its cap
    bool StderrCut = false;
    int ExitStatus = -1;     // -1 when the command ended by a signal or its end is unknown
    std::string ExitSignal;  // the signal's name without "SIG" ("KILL"); "" when it exited
};

struct DownloadRequest {
    std::string RemotePath;
    std::string LocalPath;  // written 0600 under a temporary name beside it, renamed when whole
    uint64_t MaxBytes = 0;  // larger files fail with TooBig; 0 for no cap
};

class SshSession {
public:
    SshSession();
    ~SshSession();  // says goodbye to the server, waiting a few seconds at most
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Connects, runs the SSH handshake and checks the host key; any earlier connection ends
    // first. On failure the session stays unconnected.
    SshStatus Connect(const SshEndpoint& endpoint);
    // By the "password" method, or by "keyboard-interactive" with the password as the answer
    // to its hidden prompts when the server takes only that one of the two.
    SshStatus LogOnWithPassword(const std::string& user, const std::string& password);
    // The public key is derived from the private key. passphrase "" for a key without one.
    SshStatus LogOnWithKey(const std::string& user, const std::string& privateKeyFile,
                           const std::string& passphrase = "");
    void Disconnect();
    // The bound of each later wait for the server of a connected session, in ms.
    void SetTimeoutMs(int timeoutMs);
    bool IsConnected() const;
    bool IsLoggedOn() const;

    // Runs request.Command to its end. Ok when it ran, whatever its exit status; on failure the
    // result keeps what was read so far. Each wait for the server is bounded by the time-out.
    SshStatus Exec(const ExecRequest& request, ExecResult& result);
    // Copies the remote file to the local path; bytes is the number written. On failure no
    // local file is left behind (an existing one stays as it was).
    SshStatus Download(const DownloadRequest& request, uint64_t& bytes);

    struct State;

private:
    std::unique_ptr<State> m_state;  // libssh2 handles and the socket; null when unconnected
};

}  // namespace tw::platform::ssh
