// A private Samba server for a test: smbd and its RPC helper samba-dcerpcd on a free loopback
// port, every state, lock and password file in a temporary folder, registry shares on or off,
// and one account (an existing Unix user added to the private password database). Ready once
// smbd and the share-listing pipe accept connections. Stopped and removed when the object goes.
// One owner; not thread-safe.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn/Spawn.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

class SambaServer {
public:
    static constexpr const char* kSmbd = "/usr/sbin/smbd";
    static constexpr const char* kDcerpcd = "/usr/libexec/samba/samba-dcerpcd";
    static constexpr const char* kPassword = "Smb-Pass1";

    // False (with a skip, or a failure under CI) when Samba's programs are missing.
    static bool Available() {
        for (const char* program : {kSmbd, kDcerpcd, "/usr/bin/smbclient", "/usr/bin/net",
                                    "/usr/bin/testparm", "/usr/bin/smbpasswd"}) {
            if (::access(program, X_OK) != 0) return !MissingPeer(program);
        }
        return true;
    }

    // Writes the configuration; extraShares (whole sections) follow [global].
    SambaServer(bool registryShares, const std::string& extraShares = "")
        : m_folder("smbd"), m_port(FreeLoopbackPort()) {
        const std::string& d = m_folder.Path();
        ::chmod(d.c_str(), 0755);
        for (const char* sub : {"lock", "state", "cache", "private", "run", "ncalrpc", "log"})
            std::filesystem::create_directories(m_folder / sub);
        WriteAll(ConfigFile(),
                 "[global]\n"
                 "  workgroup = TESTGRP\n  netbios name = TESTSRV\n"
                 "  server role = standalone server\n"
                 "  interfaces = lo\n  bind interfaces only = yes\n"
                 "  smb ports = " +
                     std::to_string(m_port) +
                     "\n  disable netbios = yes\n"
                     "  lock directory = " +
                     d + "/lock\n  state directory = " + d + "/state\n  cache directory = " + d +
                     "/cache\n  private dir = " + d + "/private\n  pid directory = " + d +
                     "/run\n  ncalrpc dir = " + d + "/ncalrpc\n  binddns dir = " + d +
                     "/private\n  log file = " + d + "/log/log.%m\n" +
                     "  passdb backend = tdbsam:" + d + "/private/passdb.tdb\n" +
                     "  load printers = no\n  printcap name = /dev/null\n"
                     "  disable spoolss = yes\n  map to guest = never\n"
                     "  rpc start on demand helpers = no\n"
                     "  rpc server dynamic port range = " +
                     RpcPortRange() +
                     "\n"
                     "  registry shares = " +
                     (registryShares ? "yes" : "no") + "\n" + extraShares);
    }
    ~SambaServer() {
        m_smbd.Stop();
        m_dcerpcd.Stop();
    }
    SambaServer(const SambaServer&) = delete;
    SambaServer& operator=(const SambaServer&) = delete;

    // Adds the Unix account user to the private password database with kPassword.
    bool AddAccount(const std::string& user) {
        platform::spawn::RunRequest request;
        request.Argv = {"/usr/bin/smbpasswd", "-c", ConfigFile(), "-a", "-s", user};
        request.Input = std::string(kPassword) + "\n" + kPassword + "\n";
        const auto result = platform::spawn::RunCaptured(request);
        return result.Exited && result.ExitCode == 0;
    }

    // Starts both programs and waits until shares can be listed.
    bool Start() {
        if (!m_dcerpcd.Start({kDcerpcd, "--libexec-rpcds", "-s", ConfigFile(), "--foreground",
                              "--debug-stdout", "-d", "1"},
                             m_folder / "dcerpcd.out"))
            return false;
        // Never --no-process-group: smbd would signal the test's own process group on stop.
        if (!m_smbd.Start({kSmbd, "-s", ConfigFile(), "--foreground", "--debug-stdout", "-d", "1"},
                          m_folder / "smbd.out"))
            return false;
        // The pipe's socket file is there from its bind on, before samba-dcerpcd listens.
        return WaitFor([&] {
            return LoopbackPortAccepts(m_port) &&
                   LocalSocketAccepts(m_folder / "ncalrpc/np/srvsvc");
        });
    }

    // smbclient with this server's configuration and port and the further arguments; its
    // exit code, output and errors together in output.
    int Client(const std::vector<std::string>& args, std::string& output,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        platform::spawn::RunRequest request;
        request.Argv = {"/usr/bin/smbclient", "-s", ConfigFile(), "-p", std::to_string(m_port)};
        request.Argv.insert(request.Argv.end(), args.begin(), args.end());
        request.Timeout = timeout;
        const auto result = platform::spawn::RunCaptured(request);
        output = result.Output + result.Error;
        return result.Exited ? result.ExitCode : -1;
    }

    // The share names that smbclient -L lists to user.
    std::string ListShares(const std::string& user,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::string output;
        Client({"-L", "127.0.0.1", "-U", user + "%" + kPassword}, output, timeout);
        return output;
    }

    // Lists shares to user until share is among them or limit has passed. A listing is given
    // the whole remaining time: the first one starts the RPC helper, which a loaded machine may
    // take long over, and a listing cut short would start it anew. False with the last
    // listing's output and the servers' last lines in why.
    bool WaitForShare(const std::string& user, const std::string& share,
                      std::chrono::milliseconds limit, std::string& why) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string output;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds(0)) break;
            output = ListShares(user, std::max(left, std::chrono::milliseconds(1000)));
            if (output.find(share) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        why = "the share listing never answered; its last output: " + output +
              "\nsmbd: " + Tail(Folder() + "/smbd.out") +
              "\nsamba-dcerpcd: " + Tail(Folder() + "/dcerpcd.out");
        return false;
    }

    std::string ConfigFile() const { return m_folder / "smb.conf"; }
    std::string Folder() const { return m_folder.Path(); }
    int Port() const { return m_port; }

private:
    // A block of TCP ports for the RPC helpers' endpoints, free a moment ago and below the
    // kernel's ephemeral range. Samba's default range is one for the whole machine: helpers of
    // two servers at once fight over its first ports, and a helper that loses exits, so its
    // pipes never answer.
    static std::string RpcPortRange() {
        constexpr int kPorts = 32;
        constexpr int kFirst = 20000;
        constexpr int kBlocks = (32768 - kFirst) / kPorts;
        std::random_device seed;
        std::mt19937 pick(seed() ^ static_cast<unsigned>(::getpid()));
        int base = kFirst;
        for (int attempt = 0; attempt < 100; ++attempt) {
            base = kFirst + static_cast<int>(pick() % kBlocks) * kPorts;
            bool free = true;
            for (int port = base; port < base + kPorts && free; ++port)
                free = BindableLoopbackPort(SOCK_STREAM, port) == port;
            if (free) break;
        }
        return std::to_string(base) + "-" + std::to_string(base + kPorts - 1);
    }

    // The last lines of a log, for a failure's message.
    static std::string Tail(const std::string& path) {
        const std::string text = ReadAll(path);
        return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
    }

    TempFolder m_folder;
    int m_port;
    ChildProcess m_dcerpcd;
    ChildProcess m_smbd;
};

}  // namespace tw::test
