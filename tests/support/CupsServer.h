// A private CUPS server for the printer tests: cupsd in the foreground on a free 127.0.0.1
// port with its configuration, spool and logs in a temporary folder, file devices allowed and
// every operation open to loopback clients; printers are added and stopped with the CUPS
// tools. Clients reach it through CUPS_SERVER=Address(). Needs root (cupsd runs its filters as
// lp). Start says why it cannot run. One owner; not thread-safe.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

class CupsServer {
public:
    static constexpr const char* kCupsd = "/usr/sbin/cupsd";

    bool Start(std::string& why) {
        for (const char* program : {kCupsd, "/usr/sbin/lpadmin", "/usr/sbin/cupsdisable"}) {
            if (::access(program, X_OK) != 0) {
                why = std::string(program) + " is not installed";
                return false;
            }
        }
        if (::geteuid() != 0) {
            why = "cupsd needs root";
            return false;
        }
        const std::string d = m_dir.Path();
        ::chmod(d.c_str(), 0755);
        for (const char* sub : {"cache", "state", "spool", "tmp", "log", "ppd"}) {
            std::filesystem::create_directories(m_dir / sub);
        }
        ::chmod((m_dir / "tmp").c_str(), 01777);
        for (const char* sub : {"cache", "spool"}) {
            if (::chown((m_dir / sub).c_str(), 7, 7) != 0) {  // lp
                why = "the spool cannot be given to lp";
                return false;
            }
        }
        m_port = FreeLoopbackPort();
        WriteAll(m_dir / "cups-files.conf",
                 "User lp\nGroup lp\nSystemGroup lpadmin\nFileDevice Yes\nServerRoot " + d +
                     "\nCacheDir " + d + "/cache\nStateDir " + d + "/state\nRequestRoot " + d +
                     "/spool\nTempDir " + d + "/tmp\nAccessLog " + d +
                     "/log/access_log\nErrorLog " + d + "/log/error_log\nPageLog " + d +
                     "/log/page_log\n");
        WriteAll(m_dir / "cupsd.conf",
                 "Listen 127.0.0.1:" + std::to_string(m_port) +
                     "\nLogLevel warn\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
                     "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                     "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n"
                     "  </Limit>\n</Policy>\n");
        if (!m_cupsd.Start(
                {kCupsd, "-f", "-c", m_dir / "cupsd.conf", "-s", m_dir / "cups-files.conf"},
                m_dir / "cupsd.log")) {
            why = "cupsd not started";
            return false;
        }
        if (!WaitFor([this] { return m_cupsd.Running() && LoopbackPortAccepts(m_port); },
                     std::chrono::seconds(20))) {
            why = "cupsd did not answer: " + ReadAll(m_dir / "cupsd.log") +
                  ReadAll(m_dir / "log/error_log");
            return false;
        }
        return true;
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

    // A printer printing to /dev/null, accepting jobs.
    bool AddPrinter(const std::string& name) {
        return Tool({"/usr/sbin/lpadmin", "-p", name, "-E", "-v", "file:///dev/null"}) == 0;
    }
    // A printer sending its jobs to a device URI (another server's queue: "ipp://...").
    bool AddPrinterAt(const std::string& name, const std::string& uri) {
        return Tool({"/usr/sbin/lpadmin", "-p", name, "-E", "-v", uri}) == 0;
    }
    // Adds the printer to the class (made when new), the class started and accepting jobs.
    bool AddToClass(const std::string& printer, const std::string& className) {
        return Tool({"/usr/sbin/lpadmin", "-p", printer, "-c", className}) == 0 &&
               Tool({"/usr/sbin/cupsenable", className}) == 0 &&
               Tool({"/usr/sbin/cupsaccept", className}) == 0;
    }
    // Stops the printer or class with a reason (its state message).
    bool DisablePrinter(const std::string& name, const std::string& reason) {
        return Tool({"/usr/sbin/cupsdisable", "-r", reason, name}) == 0;
    }
    // The printer or class turns jobs away with a reason, and goes on printing those it holds.
    bool RejectJobs(const std::string& name, const std::string& reason) {
        return Tool({"/usr/sbin/cupsreject", "-r", reason, name}) == 0;
    }

private:
    int Tool(std::vector<std::string> argv) {
        argv.insert(argv.begin() + 1, {"-h", Address()});
        ChildProcess tool;
        return tool.Run(argv, m_dir / "tools.log");
    }

    TempFolder m_dir{"cups"};
    ChildProcess m_cupsd;
    int m_port = 0;
};

}  // namespace tw::test
