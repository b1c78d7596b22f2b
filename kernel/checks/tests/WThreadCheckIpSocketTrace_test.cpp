// The socket thread's trace, written by the check and its network object, never shows the
// secrets of a check: the SNMP community, the RADIUS password and shared secret.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcRegistry.h"
#include "kernel/checks/tests/SocketCheckFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UdpResponder.h"

namespace {

using checktest::MakeCheck;
using checktest::SocketCheckTest;

TEST_F(SocketCheckTest, TheTraceNeverShowsACheckSecret) {
    const std::string trace = m_environment.Dir() + "/socket-trace.txt";
    ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwTraceKey, 1));
    ASSERT_EQ(
        0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwTraceKey, "ThreadSocket000", trace.c_str(), 1));
    // A peer that never answers: the checks fail, after writing their trace lines.
    tw::test::UdpResponder silent(
        [](const uint8_t*, size_t) { return std::vector<std::vector<uint8_t>>{}; });
    const std::string port = std::to_string(silent.Port());
    // Made after the trace value: a thread reads it when it is made.
    checktest::SocketThread thread;
    thread.SetToolkitFactory(&m_factory);
    StartThread(thread);

    CTwNode snmp = MakeCheck(37, TW_CHECK_SNMP_GET);
    snmp.Cfg.Function.Text5.Set("127.0.0.1");
    snmp.Cfg.Function.Text7.Set("Snmp-C0mmunity");
    snmp.Cfg.Function.Text12.Set(port.c_str());
    snmp.Cfg.Function.Text8.Set(".1.3.6.1.2.1.1.5.0");
    CTwNode radius = MakeCheck(300, TW_CHECK_RADIUS);
    radius.Cfg.Function.Text5.Set("127.0.0.1");
    radius.Cfg.Function.Text7.Set(port.c_str());
    radius.Cfg.Function.Text9.Set("1");
    radius.Cfg.Function.Text1.Set("bob");
    radius.Cfg.Function.Text3.Set(TwScramblePassword("Radius-Pa55").c_str());
    radius.Cfg.Function.Text8.Set("Radius-Shared-S3cret");

    const struct {
        const char* check;
        CTwNode node;
        const char* traced;  // a line of its object, so that the trace was written
        std::vector<std::string> secrets;
    } cases[] = {
        {"SNMP GET", snmp, "SNMP GET", {"Snmp-C0mmunity"}},
        {"RADIUS", radius, "authenticate [bob]", {"Radius-Pa55", "Radius-Shared-S3cret"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        std::unique_ptr<CTwNode> result = HandOff(thread, c.node);
        ASSERT_NE(result, nullptr);
        const std::string text = tw::test::ReadAll(trace);
        EXPECT_NE(std::string::npos, text.find(c.traced)) << text;
        for (const std::string& secret : c.secrets) {
            EXPECT_EQ(std::string::npos, text.find(secret)) << text;
        }
    }
}

}  // namespace
