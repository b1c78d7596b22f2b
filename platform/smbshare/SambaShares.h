// Samba registry shares through the "net conf" and "testparm" programs: whether Samba serves
// registry shares, creating, finding and removing a share, with the share name rules. Every
// program runs from an argument vector with its output captured and a time-out. An object
// holds only its settings; any thread may use one, and calls do not share state.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>

namespace tw::platform::smbshare {

struct SambaSettings {
    // The smb.conf that net and testparm read (and through it the registry they change).
    std::string ConfigFile = "/etc/samba/smb.conf";
    // The Unix group whose members may use a created share.
    std::string Group = "tarrowind";
    std::chrono::milliseconds Timeout{10000};
    // The programs, found on PATH unless given with a "/".
    std::string NetProgram = "net";
    std::string TestparmProgram = "testparm";
};

// "" when name may be a share's name, else the reason: 1 to 80 characters, none of
// % < > * ? | / \ + = ; : " , [ ] or a control character, no blank at either end, and not one
// of Samba's special sections (global, homes, printers, ipc$, print$) in any case.
std::string CheckShareName(const std::string& name);

class SambaShares {
public:
    explicit SambaShares(SambaSettings settings);

    const SambaSettings& Settings() const { return m_settings; }

    // 1 when Samba serves registry shares, 0 when it does not (reason says how to change
    // that), -1 when it cannot be asked (reason).
    int RegistrySharesOn(std::string& reason) const;

    // Shares the existing folder path (trailing "/" removed) as name with remark, writable by
    // the members of the group and by no guest. 0, or -1 with the reason; a share that was
    // added but could not be restricted is removed again.
    int AddShare(const std::string& path, const std::string& name, const std::string& remark,
                 std::string& reason) const;

    // 1 when Samba knows a share of that name (in smb.conf or the registry), 0 when not, -1
    // when Samba cannot be asked (reason).
    int GetShareInfo(const std::string& name, std::string& reason) const;

    // The folder the share serves: 0 with path, or -1 with the reason.
    int GetSharePath(const std::string& name, std::string& path, std::string& reason) const;

    // Removes the registry share name: 0, or -1 with the reason (a share of smb.conf cannot be
    // removed this way).
    int DeleteShare(const std::string& name, std::string& reason) const;

    // Removes name only when the folder it serves is root: 0, or -1 with the reason, and
    // nothing removed.
    int DeleteShareOf(const std::string& name, const std::string& root, std::string& reason) const;

private:
    struct Run;
    Run Net(std::initializer_list<std::string> args) const;
    Run Testparm(std::initializer_list<std::string> args) const;
    Run Start(const std::string& program, std::initializer_list<std::string> args,
              bool configFirst) const;

    SambaSettings m_settings;
};

// Texts the layer and its callers share.
inline constexpr const char kSambaMissing[] = "Samba is not installed";
inline constexpr const char kRegistrySharesOff[] =
    "Samba does not serve registry shares: set 'registry shares = yes' in [global] of smb.conf";

}  // namespace tw::platform::smbshare
