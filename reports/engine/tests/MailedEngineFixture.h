// Test fixture of the report engine with mail: the engine fixture with two event rows, the
// aiosmtpd sink of the suite as primary server (its certificate as the engine's CA file, an
// account to log on with), and a recording xdg-open to put first on PATH. Tests skip without the
// sink (fail under CI=true).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/TwScramble.h"
#include "reports/engine/tests/EngineFixture.h"
#include "tests/support/SmtpSink.h"

namespace twrptest {

class MailedEngineFixture : public EngineFixture {
protected:
    static void SetUpTestSuite() { s_sink.Start("mailed-engine-sink"); }
    static void TearDownTestSuite() { s_sink.Stop(); }

    void SetUp() override {
        if (s_sink.Missing()) GTEST_SKIP() << s_sink.Why();
        EngineFixture::SetUp();
        if (HasFatalFailure()) return;
        InsertRows(*m_stats, {{1000100, 3, 1, "ok"}, {1003600, 3, 3, "time-out"}});
        m_stats->Disconnect();
        // The sink's certificate as the engine's CA file: STARTTLS and implicit TLS verify.
        std::filesystem::copy_file(s_sink->Cert.Cert, m_root + "Configuration/ca.pem");
        PutServer(1, 1, s_sink->PlainPort, 0, "report@example.com", "Reports");
    }

    void PutServer(int primary, int enabled, int port, int secure, const char* sender,
                   const char* name) {
        PutSmtpServer(primary, enabled, port, secure, sender, name, tw::test::SmtpSink::kUser,
                      TwScramblePassword(tw::test::SmtpSink::kPassword));
    }

    // An xdg-open first on PATH that writes its first argument to the returned file, with a
    // display set, for the rest of the test. The file appears whole (written aside, then
    // renamed): a test may read it as soon as it exists.
    std::string RecordXdgOpen() {
        const std::string bin = m_base / "bin";
        std::filesystem::create_directories(bin);
        const std::string record = m_base / "opened";
        tw::test::WriteAll(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record +
                                                  ".part' && mv '" + record + ".part' '" + record +
                                                  "'\n");
        ::chmod((bin + "/xdg-open").c_str(), 0755);
        m_path.emplace("PATH", bin + ":/usr/bin:/bin");
        m_display.emplace("DISPLAY", ":99");
        return record;
    }

    static tw::test::SuiteSmtpSink s_sink;

private:
    std::optional<ScopedEnv> m_path;
    std::optional<ScopedEnv> m_display;
};

inline tw::test::SuiteSmtpSink MailedEngineFixture::s_sink;

}  // namespace twrptest
