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

#include "platform/dl/LazyLibrary.h"
#include "platform/ssh/SshSession.h"

namespace tw::platform::ssh {

// libssh2 is loaded and set up by the first session that connects, not by every program that
// links this layer.
struct Libssh2Api : dl::SymbolTable {
    static constexpr const char* kSoname = "libssh2.so.1";
    dl::Entry<decltype(&libssh2_channel_close)> ChannelClose{this, "libssh2_channel_close"};
    dl::Entry<decltype(&libssh2_channel_eof)> ChannelEof{this, "libssh2_channel_eof"};
    dl::Entry<decltype(&libssh2_channel_free)> ChannelFree{this, "libssh2_channel_free"};
    dl::Entry<decltype(&libssh2_channel_get_exit_signal)> ChannelGetExitSignal{
        this, "libssh2_channel_get_exit_signal"};
    dl::Entry<decltype(&libssh2_channel_get_exit_status)> ChannelGetExitStatus{
        this, "libssh2_channel_get_exit_status"};
    dl::Entry<decltype(&libssh2_channel_open_ex)> ChannelOpenEx{this, "libssh2_channel_open_ex"};
    dl::Entry<decltype(&libssh2_channel_process_startup)> ChannelProcessStartup{
        this, "libssh2_channel_process_startup"};
    dl::Entry<decltype(&libssh2_channel_read_ex)> ChannelReadEx{this, "libssh2_channel_read_ex"};
    dl::Entry<decltype(&libssh2_channel_send_eof)> ChannelSendEof{this, "libssh2_channel_send_eof"};
    dl::Entry<decltype(&libssh2_channel_wait_closed)> ChannelWaitClosed{
        this, "libssh2_channel_wait_closed"};
    dl::Entry<decltype(&libssh2_channel_write_ex)> ChannelWriteEx{this, "libssh2_channel_write_ex"};
    dl::Entry<decltype(&libssh2_exit)> Exit{this, "libssh2_exit"};
    dl::Entry<decltype(&libssh2_free)> Free{this, "libssh2_free"};
    dl::Entry<decltype(&libssh2_init)> Init{this, "libssh2_init"};
    dl::Entry<decltype(&libssh2_knownhost_addc)> KnownhostAddc{this, "libssh2_knownhost_addc"};
    dl::Entry<decltype(&libssh2_knownhost_checkp)> KnownhostCheckp{this,
                                                                   "libssh2_knownhost_checkp"};
    dl::Entry<decltype(&libssh2_knownhost_free)> KnownhostFree{this, "libssh2_knownhost_free"};
    dl::Entry<decltype(&libssh2_knownhost_init)> KnownhostInit{this, "libssh2_knownhost_init"};
    dl::Entry<decltype(&libssh2_knownhost_readfile)> KnownhostReadfile{
        this, "libssh2_knownhost_readfile"};
    dl::Entry<decltype(&libssh2_knownhost_writeline)> KnownhostWriteline{
        this, "libssh2_knownhost_writeline"};
    dl::Entry<decltype(&libssh2_session_abstract)> SessionAbstract{this,
                                                                   "libssh2_session_abstract"};
    dl::Entry<decltype(&libssh2_session_block_directions)> SessionBlockDirections{
        this, "libssh2_session_block_directions"};
    dl::Entry<decltype(&libssh2_session_disconnect_ex)> SessionDisconnectEx{
        this, "libssh2_session_disconnect_ex"};
    dl::Entry<decltype(&libssh2_session_free)> SessionFree{this, "libssh2_session_free"};
    dl::Entry<decltype(&libssh2_session_handshake)> SessionHandshake{this,
                                                                     "libssh2_session_handshake"};
    dl::Entry<decltype(&libssh2_session_hostkey)> SessionHostkey{this, "libssh2_session_hostkey"};
    dl::Entry<decltype(&libssh2_session_init_ex)> SessionInitEx{this, "libssh2_session_init_ex"};
    dl::Entry<decltype(&libssh2_session_last_errno)> SessionLastErrno{this,
                                                                      "libssh2_session_last_errno"};
    dl::Entry<decltype(&libssh2_session_last_error)> SessionLastError{this,
                                                                      "libssh2_session_last_error"};
    dl::Entry<decltype(&libssh2_session_set_blocking)> SessionSetBlocking{
        this, "libssh2_session_set_blocking"};
    dl::Entry<decltype(&libssh2_sftp_close_handle)> SftpCloseHandle{this,
                                                                    "libssh2_sftp_close_handle"};
    dl::Entry<decltype(&libssh2_sftp_fstat_ex)> SftpFstatEx{this, "libssh2_sftp_fstat_ex"};
    dl::Entry<decltype(&libssh2_sftp_init)> SftpInit{this, "libssh2_sftp_init"};
    dl::Entry<decltype(&libssh2_sftp_last_error)> SftpLastError{this, "libssh2_sftp_last_error"};
    dl::Entry<decltype(&libssh2_sftp_open_ex)> SftpOpenEx{this, "libssh2_sftp_open_ex"};
    dl::Entry<decltype(&libssh2_sftp_read)> SftpRead{this, "libssh2_sftp_read"};
    dl::Entry<decltype(&libssh2_sftp_shutdown)> SftpShutdown{this, "libssh2_sftp_shutdown"};
    dl::Entry<decltype(&libssh2_userauth_authenticated)> UserauthAuthenticated{
        this, "libssh2_userauth_authenticated"};
    dl::Entry<decltype(&libssh2_userauth_keyboard_interactive_ex)> UserauthKeyboardInteractiveEx{
        this, "libssh2_userauth_keyboard_interactive_ex"};
    dl::Entry<decltype(&libssh2_userauth_list)> UserauthList{this, "libssh2_userauth_list"};
    dl::Entry<decltype(&libssh2_userauth_password_ex)> UserauthPasswordEx{
        this, "libssh2_userauth_password_ex"};
    dl::Entry<decltype(&libssh2_userauth_publickey_fromfile_ex)> UserauthPublickeyFromfileEx{
        this, "libssh2_userauth_publickey_fromfile_ex"};

    // libssh2_init, which is not thread-safe: it runs once, before the library's first use.
    bool SetUp(std::string& error) const;
};

// The loaded library, for the code of a session that connected with it.
const Libssh2Api& Ssh();

using Steady = std::chrono::steady_clock;

// What Call and Open return when the deadline passed first.
inline constexpr int kTimedOut = LIBSSH2_ERROR_TIMEOUT;

struct SessionFree {
    void operator()(LIBSSH2_SESSION* session) const { Ssh().SessionFree(session); }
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
            rc = Ssh().SessionLastErrno(Raw());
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
