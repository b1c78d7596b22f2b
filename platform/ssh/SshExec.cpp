// SshSession::Exec: one command in a channel of its own, its input written and both output
// streams read in one loop, so that neither side can stall on a full window.
#include <algorithm>

#include "platform/ssh/SshSession.h"
#include "platform/ssh/SshSessionState.h"

namespace tw::platform::ssh {

namespace {

void Keep(std::string& out, bool& cut, size_t cap, const char* data, size_t size) {
    const size_t room = out.size() < cap ? cap - out.size() : 0;
    out.append(data, std::min(room, size));
    if (size > room) cut = true;
}

}  // namespace

SshStatus SshSession::Exec(const ExecRequest& request, ExecResult& result) {
    result = ExecResult();
    if (!IsLoggedOn()) return SshStatus::Fail(SshError::NotLoggedOn, "not logged on");
    State& s = *m_state;

    // ---- Start
    long long rc = 0;
    ChannelPtr channel(s.Open<LIBSSH2_CHANNEL>(
                           [&] {
                               return Ssh().ChannelOpenEx(s.Raw(), "session", sizeof("session") - 1,
                                                          LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                                          LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr,
                                                          0);
                           },
                           s.Deadline(), rc),
                       ChannelFree{&s});
    if (!channel) return s.Failure(rc, SshError::Channel, "no session channel");
    LIBSSH2_CHANNEL* ch = channel.get();
    rc = s.Call(
        [&] {
            return Ssh().ChannelProcessStartup(ch, "exec", 4, request.Command.data(),
                                               static_cast<unsigned>(request.Command.size()));
        },
        s.Deadline());
    if (rc != 0) return s.Failure(rc, SshError::Channel, "command not started");
    result.Started = true;

    // ---- Input and output until the command's end of output. The time-out counts from the
    // last sign of life, so a long command that keeps talking is not cut off.
    const std::string& input = request.Stdin;
    size_t written = 0;
    bool eofSent = false;
    char buffer[16384];
    const Steady::time_point runEnd =
        request.RunLimitMs > 0 ? Steady::now() + std::chrono::milliseconds(request.RunLimitMs)
                               : Steady::time_point::max();
    auto nextWaitEnd = [&] { return std::min(s.Deadline(), runEnd); };
    Steady::time_point idleEnd = nextWaitEnd();
    for (;;) {
        bool progress = false;
        // The reads below overwrite the directions libssh2 reports: a blocked write keeps its own.
        int writeDirections = 0;
        if (!eofSent && written < input.size()) {
            const ssize_t n =
                Ssh().ChannelWriteEx(ch, 0, input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
                progress = true;
            } else if (n == LIBSSH2_ERROR_EAGAIN) {
                writeDirections = Ssh().SessionBlockDirections(s.Raw());
            } else if (n < 0) {
                // The command no longer takes input; what it made of it shows in its output.
                written = input.size();
            }
        }
        if (!eofSent && written >= input.size()) {
            const int e = Ssh().ChannelSendEof(ch);
            if (e == LIBSSH2_ERROR_EAGAIN) {
                writeDirections = Ssh().SessionBlockDirections(s.Raw());
            } else {
                eofSent = true;
            }
        }
        const struct {
            int Stream;
            std::string& Out;
            bool& Cut;
            size_t Cap;
        } streams[] = {
            {0, result.Stdout, result.StdoutCut, request.MaxStdout},
            {SSH_EXTENDED_DATA_STDERR, result.Stderr, result.StderrCut, request.MaxStderr}};
        for (const auto& stream : streams) {
            const ssize_t n = Ssh().ChannelReadEx(ch, stream.Stream, buffer, sizeof buffer);
            if (n > 0) {
                Keep(stream.Out, stream.Cut, stream.Cap, buffer, static_cast<size_t>(n));
                progress = true;
            } else if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) {
                return s.Failure(n, SshError::Lost, "the command's output not read");
            }
        }
        // Only true once no data of the channel is left unread.
        if (Ssh().ChannelEof(ch) != 0) break;
        if (Steady::now() >= runEnd) return s.Failure(kTimedOut, SshError::Timeout, "the command");
        if (progress) {
            idleEnd = nextWaitEnd();
        } else if (!s.WaitSocket(idleEnd, writeDirections)) {
            return s.Failure(kTimedOut, SshError::Timeout, "the command's output");
        }
    }

    // ---- The end: the exit status and signal come with the channel's close.
    const Steady::time_point end = nextWaitEnd();
    rc = s.Call([&] { return Ssh().ChannelClose(ch); }, end);
    if (rc == 0) rc = s.Call([&] { return Ssh().ChannelWaitClosed(ch); }, end);
    if (rc != 0) return s.Failure(rc, SshError::Lost, "the command's end not seen");
    char* signal = nullptr;
    size_t signalLength = 0;
    Ssh().ChannelGetExitSignal(ch, &signal, &signalLength, nullptr, nullptr, nullptr, nullptr);
    if (signal != nullptr) {
        result.ExitSignal.assign(signal, signalLength);
        Ssh().Free(s.Raw(), signal);
    }
    result.ExitStatus = result.ExitSignal.empty() ? Ssh().ChannelGetExitStatus(ch) : -1;
    return SshStatus::Success();
}

}  // namespace tw::platform::ssh
