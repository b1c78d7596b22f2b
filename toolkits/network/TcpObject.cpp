// The real TCP object over the stream of platform/net.
#include "toolkits/network/TcpObject.h"

#include <algorithm>
#include <string>

#include "platform/net/TcpStream.h"
#include "toolkits/network/BrennixObjectBase.h"

namespace {

namespace net = tw::platform::net;

// Codes of the object's own failures.
constexpr int32_t kErrAddressNotValid = 10049;  // a port outside 1 to 65535
// Answers SendString and ReceiveString when no stream is open; the codes of failures on an open
// stream come from the stream itself.
constexpr int32_t kErrNotConnected = 10057;

// Connect, SendString and ReceiveString return or store their outcome through Result, and the
// stream is the only record of whether a connection exists.
class BrennixTcpObject final : public BrennixObjectBase<BrennixTcp> {
public:
    BrennixTcpObject() : BrennixObjectBase("TCP") {}

    void Clear() override {
        Disconnect();
        Result(0);
    }
    // The blocking and non-blocking modes of other socket libraries mean nothing here: every
    // operation has its own deadline.
    void SetMode(int32_t mode) override { static_cast<void>(mode); }

    // Drops the old connection before the port is checked, so a refused port also leaves the
    // object disconnected. A null host is treated as an empty one.
    int32_t Connect(const char* host, int32_t port) override {
        Disconnect();
        CKvcString target(host != nullptr ? host : "");
        target.Trim();
        if (port < 1 || port > 65535) {
            Log("connect [%s:%d]: no such port", target.c_str(), port);
            return Result(kErrAddressNotValid);
        }
        net::TcpError error;
        m_stream.Connect(target.str(), port, kTcpObjectConnectTimeoutMs, error);
        // The outcome is read from error, not from the call's return value; code 0 stands for
        // connected here.
        const int32_t code = net::SocketErrorCode(error);
        Log("connect [%s:%d]: %d %s", target.c_str(), port, code,
            code == 0 ? "connected" : error.Text.c_str());
        return Result(code);
    }

    int32_t SendString(const char* text) override {
        const std::string_view data(text != nullptr ? text : "");
        if (!m_stream.IsOpen()) return Result(kErrNotConnected);
        const net::StreamResult sent = m_stream.SendAll(data, kTcpObjectSendTimeoutMs);
        const int32_t code =
            sent == net::StreamResult::Data ? 0 : net::SocketErrorCode(m_stream.LastErrno());
        Log("send %zu bytes: %d", data.size(), code);
        if (sent == net::StreamResult::Failed) m_stream.Close();
        return Result(code);
    }

    // Empties out first, so an empty text with code 0 means that nothing came in time or that the
    // peer closed. GetConnectionState tells the two apart, since only the second closes the
    // stream.
    CKvcString& ReceiveString(CKvcString& out, int32_t maxWaitMs) override {
        out.Set("");
        if (!m_stream.IsOpen()) {
            Result(kErrNotConnected);
            return out;
        }
        // The caller can shorten the wait but not extend it: -5 becomes 0 and 5000 becomes 1000.
        const int wait = std::clamp(maxWaitMs, 0, kTcpObjectReceiveWaitMs);
        std::string piece;
        switch (m_stream.Receive(piece, kTcpObjectReceiveMaxBytes, wait)) {
            case net::StreamResult::Data:
                Log("received %zu bytes", piece.size());
                out = CKvcString(piece);
                Result(0);
                break;
            case net::StreamResult::Timeout:
                Result(0);
                break;
            case net::StreamResult::Closed:
                Log("closed by the peer");
                m_stream.Close();
                Result(0);
                break;
            case net::StreamResult::Failed:
                // The code is stored before the stream is closed, and the log line reads it back
                // through GetLastError.
                Result(net::SocketErrorCode(m_stream.LastErrno()));
                Log("receive: %d", GetLastError());
                m_stream.Close();
                break;
        }
        return out;
    }

    int32_t GetConnectionState() const override {
        return m_stream.IsOpen() ? kTcpStateConnected : 0;
    }
    // Leaves the last stored code alone, which is why Clear sets it to 0 itself.
    void Disconnect() override { m_stream.Close(); }

private:
    net::TcpStream m_stream;
};

}  // namespace

std::unique_ptr<BrennixTcp> CreateBrennixTcpObject() {
    return std::make_unique<BrennixTcpObject>();
}
