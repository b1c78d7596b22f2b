// An SNPP server (RFC 1861, level 1) for tests, in python3 on 127.0.0.1: greets with 220,
// answers PAGE, MESS and SEND with 250 and QUIT with 221, and logs every line it gets (the
// password as it came). It can refuse every PAGE with 550, or stay silent after a command.
// Stopped when the object goes. One owner; not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "tests/support/PythonServer.h"

namespace tw::test {

inline constexpr const char* kSnppServerScript = R"PY(
cfg = json.loads(sys.argv[3])
def handle(conn):
    f = conn.makefile("rb")
    conn.sendall(b"220 SNPP Gateway Ready\r\n")
    for raw in f:
        line = raw.decode(errors="replace").rstrip("\r\n")
        log(line)
        word = line.split(" ", 1)[0].upper()
        if word == cfg.get("silent_after"):
            time.sleep(3600)
        if word == "PAGE":
            conn.sendall(b"550 Error, Invalid Pager ID\r\n" if cfg.get("refuse_page") else b"250 Pager ID Accepted\r\n")
        elif word == "MESS": conn.sendall(b"250 Message OK\r\n")
        elif word == "SEND": conn.sendall(b"250 Message Sent Successfully\r\n")
        elif word == "QUIT": conn.sendall(b"221 OK, Goodbye\r\n"); break
        else: conn.sendall(b"500 Command Not Implemented\r\n")
    conn.close()
serve(handle)
)PY";

class SnppServer {
public:
    // config: {"refuse_page": true} answers PAGE with 550; {"silent_after": "PAGE"} never
    // answers that command.
    explicit SnppServer(const TempFolder& work, const std::string& config = "{}")
        : m_server(work, "snpp", Script().c_str(), {config}) {}

    int Port() const { return m_server.Port(); }
    std::vector<std::string> Lines() const { return m_server.Lines(); }
    bool AwaitLines(size_t count) const { return m_server.AwaitLines(count); }

private:
    static const std::string& Script() {
        static const std::string script = std::string(kPythonServerPrelude) + kSnppServerScript;
        return script;
    }
    PythonServer m_server;
};

}  // namespace tw::test
