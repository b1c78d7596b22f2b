// An HTTP SMS provider for tests: the python3 web server of HttpTestServer.h on 127.0.0.1,
// plain or over TLS with a certificate of its own, answering "/send" (any query) with the
// answer the test gives and "/basic/send" only with its account; "/status/N" answers status N.
// Requests() gives every request line as it arrived, query included. Stopped when the object
// goes. One owner; not thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Certificate.h"
#include "tests/support/HttpTestServer.h"

namespace tw::test {

class SmsProvider {
public:
    SmsProvider(const TempFolder& work, const std::string& answer, bool tls,
                const std::string& user = "smsuser", const std::string& password = "smspass")
        : m_tls(tls) {
        const std::string folder = work / "provider";
        std::filesystem::create_directories(folder);
        WriteAll(folder + "/send", answer);
        if (tls && !MakeCertificate(work.Path(), "provider", "IP:127.0.0.1", m_certificate)) return;
        m_server = std::make_unique<HttpTestServer>(work, folder, user, password,
                                                    m_certificate.Cert, m_certificate.Key);
    }

    int Port() const { return m_server ? m_server->Port() : 0; }
    // "http[s]://127.0.0.1:port/" + path.
    std::string Url(const std::string& path) const {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()) +
               "/" + path;
    }
    // The certificate to trust ("" plain).
    const std::string& CaFile() const { return m_certificate.Cert; }
    // The path and query of each request, in order.
    std::vector<std::string> Requests() const {
        std::vector<std::string> requests;
        std::istringstream in(m_server ? m_server->Log() : "");
        for (std::string line; std::getline(in, line);) {
            const size_t end = line.find(" auth=[");
            if (end != std::string::npos) requests.push_back(line.substr(0, end));
        }
        return requests;
    }
    std::string Log() const { return m_server ? m_server->Log() : ""; }

private:
    bool m_tls;
    Certificate m_certificate;
    std::unique_ptr<HttpTestServer> m_server;
};

}  // namespace tw::test
