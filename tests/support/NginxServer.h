// nginx for tests: one process (no master, no daemon) on 127.0.0.1 with free ports, plain HTTP
// and, given a certificate, HTTPS (HTTP/2 offered), both serving the same site of a folder,
// compressed (gzip) for a client that accepts it:
//   /FILE              the folder's files; a missing one is nginx's own 404
//   /basic/FILE        the folder's files behind Basic authentication (user and password given)
//   /moved             301 to /index.html
//   /slow/FILE         the folder's files sent at 2 KB a second, uncompressed
//   /silent            proxied to an upstream that accepts and never answers
// Ready once the plain port answers a request. Stopped when the object goes. One owner; not
// thread-safe.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

inline constexpr const char* kNginxProgram = "/usr/sbin/nginx";

// True when the HTTP server on the loopback port answers a request with a status line.
inline bool HttpAnswers(int port) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) return false;
    static const char kRequest[] = "HEAD / HTTP/1.0\r\n\r\n";
    const bool sent =
        ::write(fd, kRequest, sizeof kRequest - 1) == static_cast<ssize_t>(sizeof kRequest - 1);
    const std::string line = sent ? ReadFirstLine(fd, std::chrono::seconds(2)) : "";
    ::close(fd);
    return line.rfind("HTTP/1.", 0) == 0;
}

class NginxServer {
public:
    // silentPort: the upstream of /silent (a listener that never answers); cert and key: the
    // HTTPS port's ("" none).
    NginxServer(const TempFolder& work, const std::string& root, const std::string& user,
                const std::string& password, int silentPort, const std::string& cert = "",
                const std::string& key = "") {
        if (::access(kNginxProgram, X_OK) != 0) return;
        m_prefix = work / "nginx";
        const std::string& prefix = m_prefix;
        std::filesystem::create_directories(prefix + "/temp");
        // nginx's own plain-text scheme: the account needs no hashing tool.
        WriteAll(prefix + "/htpasswd", user + ":{PLAIN}" + password + "\n");
        ::chmod((prefix + "/htpasswd").c_str(), 0600);
        for (int attempt = 0; attempt < 2 && m_port == 0; ++attempt) {
            const int port = FreeLoopbackPort();
            const int tlsPort = cert.empty() ? 0 : FreeLoopbackPort();
            std::string site = "root " + root +
                               ";\n"
                               "location /basic/ { auth_basic \"test\"; auth_basic_user_file " +
                               prefix + "/htpasswd; alias " + root +
                               "/; }\n"
                               "location = /moved { return 301 /index.html; }\n"
                               "location /slow/ { gzip off; limit_rate 2k; alias " +
                               root +
                               "/; }\n"
                               "location = /silent { proxy_pass http://127.0.0.1:" +
                               std::to_string(silentPort) + "; proxy_read_timeout 120s; }\n";
            std::string conf =
                "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + prefix +
                "/nginx.pid;\nerror_log " + prefix +
                "/error.log info;\nevents { worker_connections 64; }\nhttp {\n"
                "log_format tw '$request $status gzip=$gzip_ratio';\naccess_log " +
                prefix + "/access.log tw;\nclient_body_temp_path " + prefix +
                "/temp/body;\nproxy_temp_path " + prefix + "/temp/proxy;\nfastcgi_temp_path " +
                prefix + "/temp/fastcgi;\nuwsgi_temp_path " + prefix +
                "/temp/uwsgi;\nscgi_temp_path " + prefix +
                "/temp/scgi;\ndefault_type text/html;\ngzip on;\ngzip_min_length 1;\n"
                "server { listen 127.0.0.1:" +
                std::to_string(port) + ";\n" + site + "}\n";
            if (tlsPort != 0) {
                conf += "server { listen 127.0.0.1:" + std::to_string(tlsPort) +
                        " ssl http2;\nssl_certificate " + cert + ";\nssl_certificate_key " + key +
                        ";\n" + site + "}\n";
            }
            conf += "}\n";
            WriteAll(prefix + "/nginx.conf", conf);
            if (!m_server.Start({kNginxProgram, "-e", prefix + "/error.log", "-p", prefix, "-c",
                                 prefix + "/nginx.conf"},
                                work / "nginx.out")) {
                return;
            }
            if (WaitFor([&] { return HttpAnswers(port) || !m_server.Running(); },
                        std::chrono::seconds(30)) &&
                m_server.Running()) {
                m_port = port;
                m_tlsPort = tlsPort;
            } else {
                // A port taken between the probe and the bind: one more try.
                m_server.Stop();
            }
        }
    }
    // 0 when nginx did not start.
    int Port() const { return m_port; }
    // 0 without a certificate.
    int TlsPort() const { return m_tlsPort; }
    // nginx's access log: per request a line "GET /PATH PROTOCOL STATUS gzip=RATIO" ("-"
    // when the answer was not compressed).
    std::string AccessLog() const { return ReadAll(m_prefix + "/access.log"); }

private:
    std::string m_prefix;
    ChildProcess m_server;
    int m_port = 0;
    int m_tlsPort = 0;
};

}  // namespace tw::test
