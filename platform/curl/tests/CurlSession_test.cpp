// Transfers of a session against a python3 web server on the loopback address.
#include "platform/curl/CurlSession.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/CGuard.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/MappedLibrary.h"
#include "tests/support/TempFolder.h"

namespace {

using tw::platform::CurlResult;
using tw::platform::CurlSession;
using tw::platform::CurlSink;

// The body goes to a sink that takes it, one that refuses it and one that throws: a throw ends
// the transfer as a refusal does, with what was thrown as the failure's text, and the next
// transfer of the session goes on as usual.
TEST(CurlSession, SinkThatRefusesOrThrowsEndsTheTransfer) {
    tw::test::TempFolder work("curl");
    ASSERT_FALSE(work.Path().empty());
    tw::test::WriteAll(work / "page.html", std::string(64 << 10, 'x'));
    tw::test::HttpTestServer server(work, work.Path());
    if (server.Port() == 0) GTEST_SKIP() << tw::test::MissingPeer("python3 web server");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/page.html";

    struct Case {
        const char* name;
        CurlSink sink;
        int curl;
        bool stopped;
        std::string detail;  // "" any
    };
    const Case cases[] = {
        {"a sink that takes the body", [](const char*, size_t) { return true; }, CURLE_OK, false,
         ""},
        {"a sink that refuses", [](const char*, size_t) { return false; }, CURLE_WRITE_ERROR, true,
         ""},
        {"a sink that throws",
         [](const char*, size_t) -> bool { throw std::runtime_error("disk on fire"); },
         CURLE_WRITE_ERROR, true, "disk on fire"},
        {"a sink that throws no std::exception", [](const char*, size_t) -> bool { throw 7; },
         CURLE_WRITE_ERROR, true, tw::platform::kCGuardUnknownThrow},
    };
    CurlSession session;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (round == 0 ? "" : ", again"));
            const CurlResult result = session.Perform(url, tw::platform::CurlOptions(), c.sink);
            EXPECT_EQ(c.curl, result.Curl) << result.Detail;
            EXPECT_EQ(c.stopped, result.SinkStopped);
            EXPECT_EQ(200, result.Response);
            if (!c.detail.empty()) {
                EXPECT_EQ(c.detail, result.Detail);
            }
        }
    }
}

// A session made loads nothing; its first URL or transfer loads libcurl, and with it libssl,
// whose entry point adds the engine's CA file.
TEST(CurlSession, TheLibraryIsLoadedByTheFirstUseAlone) {
    for (const char* soname : {"libcurl.so.4", "libssl.so.3"}) {
        SCOPED_TRACE(soname);
        tw::test::ExpectLoadedByFirstUse(
            soname,
            [soname] {
                CurlSession session;
                const bool mappedBySession = tw::test::LibraryMapped(soname);
                std::string url;
                const int32_t code =
                    tw::platform::CurlMakeUrl(tw::platform::CurlScheme::Http, "h", 80, "/", url);
                return std::string(mappedBySession ? "a session maps it" : "a session does not") +
                       ", URL " + std::to_string(code) + " " + url;
            },
            "a session does not, URL 0 http://h:80/");
    }
}

}  // namespace
