// The insides of an SshSession, shared by the files that implement it: the socket and the
// libssh2 session, run non-blocking so that every wait for the server is a poll bounded by the
// session's time-out, and the owning types of the channels and SFTP handles made on it. Used by
// the session's thread only.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/ssh/SshSession.h"

namespace tw::platform::ssh {

using Steady = std::chrono::steady_clock;

// What Call and Open return when the deadline passed first.
inline constexpr int kTimedOut = LIBSSH2_ERROR_TIMEOUT;

struct SessionFree {
    void operator()(LIBSSH2_SESSION* session) const { libssh2_session_free(session); }
};

struct SshSession::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();  // goodbye, then the session freed before its socket closes

    int Fd = -1;
    std::unique_ptr<LIBSSH2_SESSION, SessionFree> Session;
    int TimeoutMs = 0;
    bool Established = false;  // the handshake is done
    bool LoggedOn = false;
    // A call timed out or the connection failed: libssh2 may be stuck inside a half-done
    // exchange, so the session takes no further calls and its socket is shut.
    bool Broken = false;

    LIBSSH2_SESSION* Raw() const { return Session.get(); }
    Steady::time_point Deadline() const;
    // The deadline of a goodbye: the time-out, at most a few seconds.
    Steady::time_point GoodbyeDeadline() const;
    // Waits until the socket is ready the way libssh2 last blocked, or in the extra
    // directions (LIBSSH2_SESSION_BLOCK_ flags) of an earlier call still to be repeated;
    // false once end has passed.
    bool WaitSocket(Steady::time_point end, int extraDirections = 0) const;
    // libssh2's text of its last error.
    std::string LastError() const;
    // The status of a failed call with return code rc: Timeout for kTimedOut, Lost for a
    // connection failure, else error; what says what failed. Marks the session broken where
    // it can no longer be used.
    SshStatus Failure(long long rc, SshError error, const std::string& what);
    void MarkBroken();

    // Calls step until it no longer returns LIBSSH2_ERROR_EAGAIN; kTimedOut once end passes.
    template <class Step>
    long long Call(Step&& step, Steady::time_point end) const {
        for (;;) {
            const long long rc = step();
            if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
            if (!WaitSocket(end)) return kTimedOut;
        }
    }
    // The same for a call that makes a handle: the handle, or null with rc set.
    template <class T, class Step>
    T* Open(Step&& step, Steady::time_point end, long long& rc) const {
        for (;;) {
            T* handle = step();
            if (handle != nullptr) {
                rc = 0;
                return handle;
            }
            rc = libssh2_session_last_errno(Raw());
            if (rc != LIBSSH2_ERROR_EAGAIN) return nullptr;
            if (!WaitSocket(end)) {
                rc = kTimedOut;
                return nullptr;
            }
        }
    }
};

// Handles made on a session, freed through it within the goodbye deadline. A handle that
// cannot be freed in time stays with the session, which frees it last.
struct ChannelFree {
    SshSession::State* State;
    void operator()(LIBSSH2_CHANNEL* channel) const;
};
using ChannelPtr = std::unique_ptr<LIBSSH2_CHANNEL, ChannelFree>;

struct SftpFree {
    SshSession::State* State;
    void operator()(LIBSSH2_SFTP* sftp) const;
};
using SftpPtr = std::unique_ptr<LIBSSH2_SFTP, SftpFree>;

struct SftpHandleFree {
    SshSession::State* State;
    void operator()(LIBSSH2_SFTP_HANDLE* handle) const;
};
using SftpHandlePtr = std::unique_ptr<LIBSSH2_SFTP_HANDLE, SftpHandleFree>;

}  // namespace tw::platform::ssh
