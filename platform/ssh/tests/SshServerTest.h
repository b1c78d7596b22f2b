// The base of the tests that talk to a real sshd: one server for all tests of a suite, with an
// account of its own (password, the client key authorised, /bin/sh without start-up files),
// and sessions logged on to that account.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ssh/SshSession.h"
#include "tests/support/SshdFixture.h"
#include "tests/support/UnderCi.h"

namespace sshtest {

namespace ssh = tw::platform::ssh;
using wmitest::ReadFile;

class SshServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = std::make_unique<wmitest::SshServer>();
        s_why.clear();
        if (!s_server->Start(s_why, true)) {
            s_server.reset();
            return;
        }
        s_server->AuthoriseKey(s_server->User(), ReadFile(s_server->ClientKey() + ".pub"));
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override {
        if (!s_server) {
            if (tw::test::UnderCi()) FAIL() << s_why;
            GTEST_SKIP() << s_why;
        }
    }

    static wmitest::SshServer& Server() { return *s_server; }

    static ssh::SshEndpoint Endpoint(int timeoutMs = 20000) {
        ssh::SshEndpoint endpoint;
        endpoint.Host = "127.0.0.1";
        endpoint.Port = Server().Port();
        endpoint.KnownHostsFile = Server().KnownHostsFile();
        endpoint.TimeoutMs = timeoutMs;
        return endpoint;
    }

    // A session logged on to the account with the client key; a failure fails the test.
    static std::unique_ptr<ssh::SshSession> UserSession(int timeoutMs = 20000) {
        auto session = std::make_unique<ssh::SshSession>();
        ssh::SshStatus status = session->Connect(Endpoint(timeoutMs));
        if (status.Ok()) status = session->LogOnWithKey(Server().User(), Server().ClientKey());
        EXPECT_TRUE(status.Ok()) << ssh::SshErrorName(status.Error) << ": " << status.Text;
        return session;
    }

private:
    static inline std::unique_ptr<wmitest::SshServer> s_server;
    static inline std::string s_why;
};

}  // namespace sshtest
