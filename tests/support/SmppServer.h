// An SMPP 3.4 server (an SMSC's log-on side) for tests, in python3 on 127.0.0.1: answers
// bind_transmitter, bind_receiver and bind_transceiver with status 0 for its one account and
// ESME_RINVPASWD (0x0E) for any other, or with a status the test forces; answers unbind and
// enquire_link. Logs "bind <command id> <system_id> <password> <system_type> <version>" and
// "unbind". Usable from a test program too: python3 <script> PORTFILE LOG CONFIG. Stopped when
// the object goes. One owner; not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "tests/support/PythonServer.h"

namespace tw::test {

inline constexpr const char* kSmppServerScript = R"PY(
cfg = json.loads(sys.argv[3])
def cstrings(body, count):
    out = []
    for _ in range(count):
        end = body.index(b"\0"); out.append(body[:end].decode(errors="replace")); body = body[end + 1:]
    return out, body
def pdu(command, status, seq, body=b""):
    return struct.pack(">IIII", 16 + len(body), command, status, seq) + body
def handle(conn):
    data = b""
    while True:
        chunk = conn.recv(4096)
        if not chunk: break
        data += chunk
        while len(data) >= 16:
            length, command, status, seq = struct.unpack(">IIII", data[:16])
            if len(data) < length: break
            body, data = data[16:length], data[length:]
            if command in (1, 2, 9):
                (system_id, password, system_type), rest = cstrings(body, 3)
                log("bind %d %s %s %s %d" % (command, system_id, password, system_type, rest[0]))
                if "status" in cfg: answer = cfg["status"]
                elif system_id == cfg.get("system_id", "tarrow") and password == cfg.get("password", "secret"): answer = 0
                else: answer = 0x0E
                conn.sendall(pdu(0x80000000 | command, answer, seq, b"SMSC\0"))
            elif command == 6:
                log("unbind"); conn.sendall(pdu(0x80000006, 0, seq))
            elif command == 0x15: conn.sendall(pdu(0x80000015, 0, seq))
            else: conn.sendall(pdu(0x80000000, 3, seq))
    conn.close()
serve(handle)
)PY";

class SmppServer {
public:
    // config: {"system_id": "tarrow", "password": "secret"} the account (these by default);
    // {"status": N} answers every bind with N.
    explicit SmppServer(const TempFolder& work, const std::string& config = "{}")
        : m_server(work, "smpp", Script().c_str(), {config}) {}

    int Port() const { return m_server.Port(); }
    std::vector<std::string> Lines() const { return m_server.Lines(); }
    bool AwaitLines(size_t count) const { return m_server.AwaitLines(count); }
    static const std::string& Script() {
        static const std::string script = std::string(kPythonServerPrelude) + kSmppServerScript;
        return script;
    }

private:
    PythonServer m_server;
};

}  // namespace tw::test
