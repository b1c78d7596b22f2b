// A private Samba server with one read-only share "data" over a temporary folder, reachable at
// kAddress as well as 127.0.0.1: code that treats 127.0.0.1 as this computer still reaches it
// as another one. The account kUser (an existing Unix user) logs on with
// SambaServer::kPassword. global and share, when given, are further lines of the [global]
// and [data] sections (each line "  key = value\n"). One owner; not thread-safe.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/SambaServer.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

class SmbShareServer {
public:
    static constexpr const char* kAddress = "127.0.0.2";
    static constexpr const char* kUser = "nobody";
    static constexpr const char* kShare = "data";

    explicit SmbShareServer(const std::string& global = "", const std::string& share = "")
        : m_data("smbdata") {
        ::chmod(m_data.Path().c_str(), 0755);
        // A later "interfaces" line overrides the fixture's own.
        m_server = std::make_unique<SambaServer>(
            false, "  interfaces = 127.0.0.1/8 " + std::string(kAddress) + "/8\n" + global +
                       "[data]\n  path = " + m_data.Path() +
                       "\n  read only = yes\n  guest ok = no\n" + share);
    }

    // Adds the account and starts smbd; false with the reason in why.
    bool Start(std::string& why) {
        if (!m_server->AddAccount(kUser)) {
            why = "smbpasswd could not add " + std::string(kUser);
            return false;
        }
        if (!m_server->Start()) {
            why = ReadAll(m_server->Folder() + "/smbd.out");
            return false;
        }
        // Have the first listing answer here, so that no log-on of a test waits for the RPC
        // helper's start.
        return m_server->WaitForShare(kUser, kShare, std::chrono::seconds(90), why);
    }

    // Writes a file (its folders made) under the share, readable by every account.
    void Put(const std::string& relative, const std::string& content) {
        const std::filesystem::path file = m_data / relative;
        std::filesystem::create_directories(file.parent_path());
        for (auto folder = file.parent_path(); folder != m_data.Path() && !folder.empty();
             folder = folder.parent_path()) {
            ::chmod(folder.c_str(), 0755);
        }
        WriteAll(file.string(), content);
        ::chmod(file.c_str(), 0644);
    }

    std::string DataFolder() const { return m_data.Path(); }
    int Port() const { return m_server->Port(); }

private:
    TempFolder m_data;
    std::unique_ptr<SambaServer> m_server;
};

}  // namespace tw::test
