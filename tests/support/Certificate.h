// TLS certificates for test servers, made by openssl in the test's folder.
#pragma once

#include <string>

#include "tests/support/ChildProcess.h"

namespace tw::test {

// PEM files: the certificate and its private key.
struct Certificate {
    std::string Cert;
    std::string Key;
};

// A self-signed certificate (its own trust anchor) for the subject alternative names san
// ("DNS:localhost,IP:127.0.0.1").
inline bool MakeCertificate(const std::string& folder, const std::string& name,
                            const std::string& san, Certificate& out) {
    out.Cert = folder + "/" + name + ".pem";
    out.Key = folder + "/" + name + ".key";
    ChildProcess openssl;
    return openssl.Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-days", "2", "-subj", "/CN=" + name, "-addext", "subjectAltName=" + san,
                        "-keyout", out.Key, "-out", out.Cert},
                       folder + "/openssl.log") == 0;
}

}  // namespace tw::test
