// The remote shell check through the real remote shell object against rshd under inetd on
// port 514 of a private loopback address.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "config/TwNames.h"
#include "foundation/KvcErrorCatalogue.h"
#include "kernel/checks/tests/SocketCheckFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/RshServer.h"
#include "tests/support/TempFolder.h"

namespace {

using checktest::MakeCheck;
using checktest::SocketCheckTest;

// Takes the text after the fixed prefix from the error catalogue, so the failure cases in the
// table name only a code and follow the catalogue's wording.
std::string Failed(int code) {
    CKvcString described;
    KvcDescribeErrorWithCode(code, described);
    return std::string("Failed to execute script; ") + described.c_str();
}

TEST_F(SocketCheckTest, RshCheckAgainstRshd) {
    if (::geteuid() != 0) GTEST_SKIP() << tw::test::MissingPeer("rshd needs root");
    tw::test::TempFolder folder("socket-rsh");
    tw::test::RshServer server;
    std::string why;
    if (!server.Start(folder.Path(), why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    // Looks for a loopback address for the "no listener" case, apart from the one rshd answers on.
    // An empty result means the search failed and leaves the reason in why.
    const std::string nobody = tw::test::PrivateLoopbackAddress(514, {SOCK_STREAM}, 15, why);
    ASSERT_NE("", nobody) << why;
    // States are 1 for success, 2 for error and 8 for uncertain. The first word of the output
    // decides: 'success: all fine data: 42' gives state 1, explanation "all fine" and data "42",
    // while plain "hello" gives 8 and is quoted back. The same text on standard error turns a
    // success into state 2 under options "012", but is only appended to the explanation under
    // "000".
    const struct {
        const char* behaviour;
        std::string host;
        std::string user;
        const char* command;
        const char* options;
        const char* timeout;
        int32_t state;
        const char* data;
        std::string explanation;
    } cases[] = {
        {"head word, note and data", server.Address, server.User,
         "echo 'success: all fine data: 42'", "000", "", 1, "42", "all fine"},
        {"no head word", server.Address, server.User, "echo hello", "000", "", 8, "",
         "StdOut=[hello]"},
        {"only the word error", server.Address, server.User, "echo error", "000", "", 2, "", ""},
        {"standard error judged", server.Address, server.User, "echo success; echo bad >&2", "012",
         "", 2, "", "StdErr=[bad]"},
        {"standard error appended", server.Address, server.User, "echo success: ok; echo bad >&2",
         "000", "", 1, "", "ok; StdErr=[bad]"},
        {"unknown user", server.Address, "twrsh-nobody", "echo success", "000", "", 8, "",
         "StdOut=[Authentication failure]"},
        {"time-out", server.Address, server.User, "sleep 30", "000", "1", 8, "", Failed(29238)},
        {"no listener", nobody, server.User, "echo success", "000", "", 8, "", Failed(29231)},
        {"no host", "", server.User, "echo success", "000", "", 8, "", Failed(29230)},
        {"no command", server.Address, server.User, "", "000", "", 8, "", Failed(29244)},
    };
    // Each case gets a fresh node, so no field carries over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = MakeCheck(35, TW_CHECK_RSH);
        node.Cfg.Function.Text5.Set(c.host.c_str());
        node.Cfg.Function.Text1.Set(c.user.c_str());
        node.Cfg.Function.Text8.Set(c.command);
        node.Cfg.Function.Text6.Set(c.options);
        node.Cfg.Function.Text11.Set(c.timeout);
        std::unique_ptr<CTwNode> result = Run(node);
        // An assertion rather than an expectation, because the lines below dereference the result.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        EXPECT_STREQ(c.data, result->Srvc.Result.Data.c_str());
        EXPECT_STREQ(c.explanation.c_str(), result->Srvc.Result.Explanation.c_str());
    }
}

}  // namespace
