// FreeRADIUS for tests: a private copy of the packaged configuration in the test's folder,
// one site with an authentication listener on the given loopback address and port, clients
// from the whole loopback network with the secret kSecret, and the user kUser with the
// password kPassword (rejects without delay). clients, when given, replaces the clients
// file; users goes before the packaged users. Started in debug mode (-X); stopped when the
// object goes.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

class RadiusServer {
public:
    static constexpr const char* kSecret = "testing123";
    static constexpr const char* kUser = "bob";
    static constexpr const char* kPassword = "hello";

    bool Start(const std::string& folder, const std::string& address, int port, std::string& why,
               const std::string& clients = "", const std::string& users = "") {
        namespace fs = std::filesystem;
        if (::access("/usr/sbin/freeradius", X_OK) != 0 || !fs::exists("/etc/freeradius/3.0")) {
            why = "freeradius is not installed";
            return false;
        }
        const std::string raddb = folder + "/raddb";
        std::error_code ec;
        fs::copy("/etc/freeradius/3.0", raddb,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        fs::create_directories(folder + "/log");
        fs::create_directories(folder + "/run");
        if (ec) {
            why = "copying the configuration: " + ec.message();
            return false;
        }
        // The main file names its folders itself; the default sites and eap (which wants
        // certificates never made here) go.
        std::istringstream lines(ReadAll(raddb + "/radiusd.conf"));
        std::string main;
        for (std::string line; std::getline(lines, line);) {
            const std::string item =
                line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
            if (item.rfind("raddbdir = ", 0) == 0) {
                line = "raddbdir = " + raddb;
            } else if (item.rfind("logdir = ", 0) == 0) {
                line = "logdir = " + folder + "/log";
            } else if (item.rfind("run_dir = ", 0) == 0) {
                line = "run_dir = " + folder + "/run";
            } else if (item == "user = freerad" || item == "group = freerad") {
                line = "#" + item;
            } else if (item.rfind("reject_delay = ", 0) == 0) {
                line = "reject_delay = 0";
            }
            main += line + "\n";
        }
        WriteAll(raddb + "/radiusd.conf", main);
        for (const auto& entry : fs::directory_iterator(raddb + "/sites-enabled", ec)) {
            fs::remove(entry.path(), ec);
        }
        fs::remove(raddb + "/mods-enabled/eap", ec);
        WriteAll(raddb + "/clients.conf",
                 !clients.empty() ? clients
                                  : "client loopback {\n  ipaddr = 127.0.0.0/8\n  secret = " +
                                        std::string(kSecret) + "\n  shortname = test\n}\n");
        WriteAll(raddb + "/sites-enabled/test",
                 "server default {\n  listen {\n    type = auth\n    ipaddr = " + address +
                     "\n    port = " + std::to_string(port) +
                     "\n  }\n  authorize {\n    preprocess\n    files\n    pap\n  }\n"
                     "  authenticate {\n    Auth-Type PAP {\n      pap\n    }\n  }\n"
                     "  post-auth {\n    ok\n  }\n}\n");
        const std::string authorize = raddb + "/mods-config/files/authorize";
        WriteAll(authorize, users + std::string(kUser) + "\tCleartext-Password := \"" + kPassword +
                                "\"\n\n" + ReadAll(authorize));
        m_log = folder + "/radiusd.log";
        if (!m_process.Start({"/usr/sbin/freeradius", "-X", "-d", raddb}, m_log)) {
            why = "freeradius could not be started";
            return false;
        }
        const bool ready = WaitFor(
            [&] {
                return ReadAll(m_log).find("Ready to process requests") != std::string::npos ||
                       !m_process.Running();
            },
            std::chrono::seconds(30));
        if (!ready || !m_process.Running()) {
            why = "freeradius did not start: " + ReadAll(m_log);
            return false;
        }
        return true;
    }

    // What the server logged, for a failing test's message.
    std::string Log() const { return ReadAll(m_log); }

private:
    ChildProcess m_process;
    std::string m_log;
};

}  // namespace tw::test
