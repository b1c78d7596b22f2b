/*
 * Decides what the share page shows and carries out its two actions. "Share.ini" is the memory
 * between runs: Refresh reads the recorded path, asks the layer whether that share still exists
 * and derives the enabled states from the answer. Create and Delete change the share first and the
 * record only after success, then call Refresh, so the view follows what is really there. Messages
 * are queued until the page takes them. The owner calls Refresh before the first action, since it
 * fills in the share name and local path that Create uses.
 */
#include "tools/KvRManWz/logic/WzdManageShareLogic.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "foundation/KvcNetUse.h"
#include "foundation/KvcProfile.h"
#include "foundation/KvcString.h"
#include "tools/KvRManWz/logic/WzdTexts.h"

namespace {

// Mode 0644: the owner reads and writes, everyone else reads.
constexpr std::filesystem::perms kShareIniMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
    std::filesystem::perms::group_read | std::filesystem::perms::others_read;

std::string Trimmed(const std::string& text) {
    CKvcString value(text.c_str());
    value.Trim();
    return value.str();
}

// A message with the share name in place of its "%s", and the layer's reason as its second
// line.
std::string WithName(const char* format, const std::string& name, const std::string& reason = "") {
    std::string out = format;
    // Plain replacement instead of formatting: a percent sign in the name or the reason stays as
    // it is. "Share '%s' already exists." with "other" gives "Share 'other' already exists."
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, name);
    if (!reason.empty()) out += "\n" + reason;
    return out;
}

}  // namespace

CWzdManageShareLogic::CWzdManageShareLogic(IWzdShareLayer& layer, std::optional<WzdEngine> engine)
    : m_layer(layer), m_engine(std::move(engine)) {}

std::vector<WzdMessage> CWzdManageShareLogic::TakeMessages() {
    return std::exchange(m_messages, {});
}

void CWzdManageShareLogic::Show(std::string text, WzdIcon icon) {
    m_messages.push_back({std::move(text), icon});
}

std::string CWzdManageShareLogic::ShareIniPath() const {
    if (!m_engine) return "";
    // Root already ends with "/", so the folder follows it directly.
    return m_engine->Root + WzdText::kShareFolder + "/" + WzdText::kShareFile;
}

void CWzdManageShareLogic::Refresh() {
    // Without a configuration, or without the right to change shares, the page only explains.
    if (!Managed()) {
        // Resets the whole view, so all controls and Next are disabled and no old server or name
        // stays visible.
        m_view = WzdShareView();
        m_view.Information = m_engine ? WzdText::kNeedsRoot : WzdText::kNotInitialized;
        return;
    }
    CKvcString information;
    information.Format(WzdText::kInformation, m_engine->Computer.c_str());
    m_view.Information = information.str();
    m_view.Server = m_engine->Computer;
    m_view.LocalPath = m_engine->Root;
    m_view.NameEnabled = true;

    CKvcString recorded;
    KvcGetProfileString(WzdText::kSectionEngine, WzdText::kKeyEngineRoot, "", recorded,
                        ShareIniPath().c_str());
    recorded.Trim();
    const std::string unc = recorded.str();
    // The record alone is not enough: the share may have been removed by other means since it was
    // written.
    const bool exists = !unc.empty() && ShareExists(unc) != 0;
    // An existing "\\localhost\tarrowind" shows "tarrowind". Without a share the default name is
    // offered, whatever was typed before.
    m_view.ShareName = exists ? unc.substr(unc.rfind('\\') + 1) : WzdText::kDefaultShare;
    m_view.CreateEnabled = !exists;
    m_view.DeleteEnabled = exists;
    m_view.NextEnabled = exists;
}

// Accepts the text unless a share exists. In that case the old name returns to the view, and the
// page's next Push puts it back into the edit.
void CWzdManageShareLogic::OnShareNameChange(const std::string& text) {
    const std::string previous = m_view.ShareName;
    m_view.ShareName = text;
    if (m_view.CreateEnabled || !m_view.DeleteEnabled) return;
    m_view.ShareName = previous;
    Show(WzdText::kRename, WzdIcon::None);
}

bool CWzdManageShareLogic::TakeShareName(WzdIcon emptyIcon, std::string& name) {
    // Stops without a message: the page's information text already explains why nothing can be
    // done.
    if (!Managed()) return false;
    name = Trimmed(m_view.ShareName);
    if (!name.empty()) return true;
    Show(WzdText::kNameRequired, emptyIcon);
    return false;
}

void CWzdManageShareLogic::OnCreateShare() {
    std::string name;
    if (!TakeShareName(WzdIcon::None, name)) {
        Refresh();
        return;
    }
    const std::string unc = m_engine->Computer + "\\" + name;
    std::string reason;
    // Has to come before the existence check, because GetShareInfo answers 0 for another computer
    // and the name would look free.
    if (KvcIsLocalComputer(m_engine->Computer.c_str()) == 0) {
        // The layer shares folders of this computer: a path naming another one would be
        // recorded for a share that is not there.
        CKvcString other;
        other.Format(WzdText::kOtherComputer, m_engine->Computer.c_str());
        Show(WithName(WzdText::kCreateFailed, name, other.str()), WzdIcon::Error);
    } else if (GetShareInfo(m_engine->Computer, name) != 0) {
        Show(WithName(WzdText::kAlreadyExists, name), WzdIcon::Error);
    } else if (m_layer.AddShare(m_view.LocalPath, name, "", reason) != 0) {
        Show(WithName(WzdText::kCreateFailed, name, reason), WzdIcon::Error);
    } else {
        Show(WithName(WzdText::kCreated, name), WzdIcon::Information);
        const std::string ini = ShareIniPath();
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(ini).parent_path(), ec);
        // For "\\localhost\tarrowind" the data source is "\\localhost\tarrowind\Configuration", a
        // path that a remote workstation can open too.
        const std::string database =
            std::string(WzdText::kJetPrefix) + unc + "\\" + WzdText::kConfigurationFolder;
        KvcWriteProfileKeys(WzdText::kSectionEngine,
                            {{WzdText::kKeyEngine, m_engine->Computer},
                             {WzdText::kKeyEngineRoot, unc},
                             {WzdText::kKeyConfigDatabase, database}},
                            ini.c_str());
        KvcWriteProfileString(WzdText::kSectionShare, WzdText::kKeyShare, name.c_str(),
                              ini.c_str());
        // The Manager application reads it through the share as another user, whatever
        // umask the wizard ran with.
        std::filesystem::permissions(ini, kShareIniMode, ec);
    }
    Refresh();
}

void CWzdManageShareLogic::OnDeleteShare() {
    std::string name;
    if (!TakeShareName(WzdIcon::Exclamation, name)) {
        Refresh();
        return;
    }
    std::string reason;
    // Also true for a name on another computer or one Samba cannot hold, so these are reported as
    // missing and never reach DeleteShareOf.
    if (GetShareInfo(m_engine->Computer, name) == 0) {
        Show(WithName(WzdText::kMissing, name), WzdIcon::Error);
    } else if (m_layer.DeleteShareOf(name, m_engine->Root, reason) != 0) {
        // "Share.ini" lies in the share itself: whoever may write there must not be able to
        // have another share removed, so only a share of the engine's folder goes.
        Show(WithName(WzdText::kDeleteFailed, name, reason), WzdIcon::Error);
    } else {
        Show(WithName(WzdText::kDeleted, name), WzdIcon::Information);
        // An empty Engine0Root is what tells the next Refresh that there is no share. The other
        // keys keep their values.
        KvcWriteProfileKeys(WzdText::kSectionEngine,
                            {{WzdText::kKeyEngine, ""}, {WzdText::kKeyEngineRoot, ""}},
                            ShareIniPath().c_str());
    }
    Refresh();
}

int CWzdManageShareLogic::ShareExists(const std::string& uncPath) {
    // The shortest path that passes has five characters, such as "\\a\b".
    if (uncPath.size() <= 4 || uncPath.compare(0, 2, "\\\\") != 0) return 0;
    // Searching from index 3 leaves at least one character for the computer. In
    // "\\localhost\tarrowind" the separator is at 11, which gives "\\localhost" and "tarrowind";
    // anything after a further backslash is ignored.
    const size_t computerEnd = uncPath.find('\\', 3);
    if (computerEnd == std::string::npos) return 0;
    const std::string computer = uncPath.substr(0, computerEnd);
    const size_t nameEnd = uncPath.find('\\', computerEnd + 1);
    const std::string name =
        uncPath.substr(computerEnd + 1, nameEnd == std::string::npos ? std::string::npos
                                                                     : nameEnd - computerEnd - 1);
    return GetShareInfo(computer, name);
}

int CWzdManageShareLogic::GetShareInfo(const std::string& computer, const std::string& name) {
    if (computer.empty() || name.empty()) return 0;
    if (KvcIsLocalComputer(computer.c_str()) == 0) return 0;
    // A name Samba could not hold names no share; it never reaches the layer.
    if (!tw::platform::smbshare::CheckShareName(name).empty()) return 0;
    return m_layer.GetShareInfo(name) != 0 ? 1 : 0;
}

std::string WzdEngineComputer(const std::string& configured, const std::string& host) {
    const std::string computer = Trimmed(configured);
    // The third character must start a name: "\\" alone and "\\\x" both fall back to the host.
    if (computer.size() > 2 && computer.compare(0, 2, "\\\\") == 0 && computer[2] != '\\')
        return computer;
    return "\\\\" + host;
}

void WzdFinishTexts(const std::string& server, const std::string& shareName, std::string& first,
                    std::string& second) {
    // Without a name there is no path to build, so the hint takes the first line and the second is
    // emptied.
    const std::string name = Trimmed(shareName);
    if (name.empty()) {
        first = WzdText::kFinishHint;
        second = "";
        return;
    }
    first = Trimmed(server) + "\\" + name;
    second = std::string(WzdText::kNetUse) + first;
}
