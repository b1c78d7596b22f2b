// A python3 web server for tests, on a loopback address with a port it picks itself, optionally
// over TLS. It serves the files of a folder and a few paths that misbehave on purpose:
//   /status/N          answers status N with a short body
//   /slow/MS/PATH      waits MS milliseconds, then serves PATH
//   /silent            accepts and never answers
//   /basic/PATH        serves PATH only with the Basic account given at the start, else 401
//   /gzip/PATH         serves PATH gzip-compressed (Content-Encoding: gzip)
//   /redirect?to=URL   302 to URL
//   /loop              302 to itself
// Every request is logged with its Authorization header (to prove what was sent). Stopped
// when the object goes. One owner; not thread-safe.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

inline constexpr const char* kHttpTestServerScript = R"PY(
import base64, gzip, http.server, os, ssl, sys, time, urllib.parse
root, port_file, user, password, cert, key, address = sys.argv[1:8]
class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, format, *args):
        sys.stderr.write("%s auth=[%s] %s\n" % (self.path, self.headers.get("Authorization", ""), format % args))
        sys.stderr.flush()
    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        if path.startswith("/status/"):
            return self.reply(int(path.split("/")[2]), b"status page")
        if path.startswith("/slow/"):
            _, _, ms, rest = path.split("/", 3)
            time.sleep(int(ms) / 1000.0)
            self.path = "/" + rest
            return super().do_GET()
        if path == "/silent":
            time.sleep(3600)
            return
        if path.startswith("/basic/"):
            wanted = "Basic " + base64.b64encode((user + ":" + password).encode()).decode()
            if self.headers.get("Authorization", "") != wanted:
                return self.reply(401, b"denied", [("WWW-Authenticate", 'Basic realm="test"')])
            self.path = path[len("/basic"):]
            return super().do_GET()
        if path.startswith("/gzip/"):
            with open(os.path.join(root, path[len("/gzip/"):]), "rb") as f:
                body = gzip.compress(f.read())
            return self.reply(200, body, [("Content-Encoding", "gzip"), ("Content-Type", "text/html")])
        if path == "/loop":
            return self.reply(302, b"", [("Location", "/loop")])
        if path == "/redirect":
            to = urllib.parse.parse_qs(parts.query)["to"][0]
            return self.reply(302, b"", [("Location", to)])
        return super().do_GET()
server = http.server.ThreadingHTTPServer((address, 0), Handler)
server.daemon_threads = True
if cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

class HttpTestServer {
public:
    // Serves folder (which must exist) on the loopback address; cert and key: TLS with that
    // certificate ("" plain). The account is the one /basic/ accepts.
    HttpTestServer(const TempFolder& work, const std::string& folder, std::string user = "webuser",
                   std::string password = "webpass", const std::string& cert = "",
                   const std::string& key = "", const std::string& address = "127.0.0.1")
        : m_log(work / ("http" + std::to_string(++Counter()) + ".log")) {
        const std::string script = work / "http_server.py";
        const std::string portFile = m_log + ".port";
        WriteAll(script, kHttpTestServerScript);
        if (!m_server.Start(
                {"/usr/bin/python3", script, folder, portFile, user, password, cert, key, address},
                m_log)) {
            return;
        }
        if (WaitFor([&] { return !ReadAll(portFile).empty() || !m_server.Running(); },
                    std::chrono::seconds(30))) {
            m_port = std::atoi(ReadAll(portFile).c_str());
        }
    }

    // 0 when the server did not start.
    int Port() const { return m_port; }
    // What the server logged: one line per request.
    std::string Log() const { return ReadAll(m_log); }

private:
    static int& Counter() {
        static int counter = 0;
        return counter;
    }

    std::string m_log;
    ChildProcess m_server;
    int m_port = 0;
};

}  // namespace tw::test
