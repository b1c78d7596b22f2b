// A private OpenLDAP server for the directory tests: slapd on a free 127.0.0.1 port with an mdb
// database in a temporary folder, the core, cosine, inetorgperson, nis and msuser schemas, an
// admin with the password "secret", anonymous read, and entries loaded offline from LDIF
// before it starts. Start says why it cannot run. One owner; not thread-safe.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

class SlapdServer {
public:
    static constexpr const char* kSlapd = "/usr/sbin/slapd";
    static constexpr const char* kSlapadd = "/usr/sbin/slapadd";

    // An AD-style computer entry (msuser's "computer") below the parent DN.
    static std::string ComputerLdif(const std::string& name, const std::string& parent) {
        return "dn: cn=" + name + "," + parent + "\nobjectClass: computer\ncn: " + name +
               "\ninstanceType: 4\nobjectCategory: cn=Computer,cn=Schema,cn=Configuration," +
               parent + "\nnTSecurityDescriptor:: AQAEgA==\nsn: " + name + "\n\n";
    }

    // base: the suffix ("dc=test,dc=lan"); ldif: the entries below it (the suffix entry is
    // made here); limits: a "sizelimit ..." line or "".
    bool Start(const std::string& base, const std::string& ldif, const std::string& limits,
               std::string& why) {
        if (::access(kSlapd, X_OK) != 0 || ::access(kSlapadd, X_OK) != 0) {
            why = "slapd is not installed";
            return false;
        }
        if (m_dir.Path().empty()) {
            why = "no temporary folder";
            return false;
        }
        std::filesystem::create_directories(m_dir / "db");
        const std::string firstLabel = base.substr(3, base.find(',') - 3);
        WriteAll(m_dir / "slapd.conf",
                 "include /etc/ldap/schema/core.schema\n"
                 "include /etc/ldap/schema/cosine.schema\n"
                 "include /etc/ldap/schema/inetorgperson.schema\n"
                 "include /etc/ldap/schema/nis.schema\n"
                 "include /etc/ldap/schema/msuser.schema\n"
                 "pidfile " +
                     (m_dir / "slapd.pid") + "\nargsfile " + (m_dir / "slapd.args") +
                     "\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\n" + limits +
                     "\ndatabase mdb\nmaxsize 104857600\nsuffix \"" + base +
                     "\"\nrootdn \"cn=admin," + base + "\"\nrootpw secret\ndirectory " +
                     (m_dir / "db") +
                     "\nindex objectClass eq\nindex cn eq,sub\naccess to * by * read\n");
        WriteAll(m_dir / "data.ldif", "dn: " + base +
                                          "\nobjectClass: dcObject\nobjectClass: organization\n"
                                          "o: Test\ndc: " +
                                          firstLabel + "\n\n" + ldif);
        ChildProcess load;
        if (load.Run({kSlapadd, "-f", m_dir / "slapd.conf", "-l", m_dir / "data.ldif", "-q"},
                     m_dir / "slapadd.log") != 0) {
            why = "slapadd failed: " + ReadAll(m_dir / "slapadd.log");
            return false;
        }
        m_port = FreeLoopbackPort();
        const std::string uri = "ldap://127.0.0.1:" + std::to_string(m_port) + "/";
        if (!m_slapd.Start({kSlapd, "-f", m_dir / "slapd.conf", "-h", uri, "-d", "0"},
                           m_dir / "slapd.log")) {
            why = "slapd not started";
            return false;
        }
        if (!WaitFor([this] { return Listening(); }, std::chrono::seconds(20))) {
            why = "slapd did not listen: " + ReadAll(m_dir / "slapd.log");
            return false;
        }
        return true;
    }
    void Stop() { m_slapd.Stop(); }

    std::string Uri() const { return "ldap://127.0.0.1:" + std::to_string(m_port); }
    int Port() const { return m_port; }

private:
    bool Listening() { return m_slapd.Running() && LoopbackPortAccepts(m_port); }

    TempFolder m_dir{"slapd"};
    ChildProcess m_slapd;
    int m_port = 0;
};

}  // namespace tw::test
