// The mail layer loads OpenSSL by its first use: this program links no OpenSSL of its own, so
// that a library mapped after a use was mapped by it.
#include <gtest/gtest.h>

#include <string>

#include "platform/mail/MailMessage.h"
#include "platform/mail/SmtpClient.h"
#include "tests/support/MappedLibrary.h"
#include "tests/support/SilentListener.h"

namespace {

using tw::platform::MailBuildMessage;
using tw::platform::MailMessage;
using tw::platform::SmtpClient;
using tw::platform::SmtpSecurity;

std::string Mapping(const char* soname, const char* what) {
    return std::string(what) + (tw::test::LibraryMapped(soname) ? " maps it" : " does not");
}

// A message's Message-ID and boundaries take libcrypto's random bytes.
TEST(MailLoading, AMessageBuiltLoadsLibcrypto) {
    tw::test::ExpectLoadedByFirstUse(
        "libcrypto.so.3",
        [] {
            MailMessage m;
            m.FromAddress = "monitor@example.com";
            m.To.push_back({"ops@example.com", "Ops"});
            m.Subject = "Check failed";
            m.PlainBody = "Ping 127.0.0.1 failed.";
            const std::string made = Mapping("libcrypto.so.3", "a message made");
            std::string text;
            std::string detail;
            const int32_t code = MailBuildMessage(m, 1765855239, text, detail);
            return made + ", built " + std::to_string(code) + detail;
        },
        "a message made does not, built 0");
}

// A client made loads nothing; its first TLS session loads libssl, even one whose peer never
// answers the handshake.
TEST(MailLoading, TheFirstTlsSessionLoadsLibssl) {
    tw::test::ExpectLoadedByFirstUse(
        "libssl.so.3",
        [] {
            tw::test::SilentListener silent(8);
            SmtpClient client;
            const std::string made = Mapping("libssl.so.3", "a client made");
            client.Options().Port = silent.Port();
            client.Options().Security = SmtpSecurity::Implicit;
            client.Options().ConnectTimeoutMs = 1000;
            const int32_t code = client.Connect("127.0.0.1", "", "");
            return made + ", connected " + std::to_string(code) + " " + client.Detail();
        },
        "a client made does not, connected " + std::to_string(tw::platform::kSmtpErrNoResponse) +
            " poll: timed out");
}

}  // namespace
