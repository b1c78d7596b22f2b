/*
 * Looks for removable drives on a set of computers and compares them with a list of allowed ones.
 * DoCheck first settles what the check depends on (ping toolkit, probe library, list of computers)
 * and gives uncertain when one of them fails. CheckComputers then takes the computers one after
 * another over the thread's single probe: an optional ping, the connection, the query. A computer
 * that drops out on the way is only counted as offline, while the drives found decide the state.
 */
#include "kernel/checks/WThreadCheckWmiRemDrives.h"

#include <string>

#include "config/TwServerSettings.h"
#include "kernel/checks/CheckOptions.h"
#include "kernel/checks/TwADS.h"
#include "kernel/checks/WmiRemDrivesCheckSettings.h"
#include "platform/text/AsciiCase.h"
#include "toolkits/Toolkit.h"

namespace {

// The check's reading of an option: set unless '0'.
bool OptionOn(const CKvcString& options, int i) { return CheckOptionSetUnlessZero(options, i); }

void AddEntry(std::string& text, const std::string& entry) {
    if (!text.empty()) text += "; ";
    text += entry;
}

}  // namespace

std::unique_ptr<CWThread> CreateCWThreadCheckWmiRemDrives(int index, const char* name) {
    return std::make_unique<CWThreadCheckWmiRemDrives>(index, name);
}

CWThreadCheckWmiRemDrives::CWThreadCheckWmiRemDrives(int32_t index, const char* name)
    : CWThreadCheckWmiBase(static_cast<int32_t>(CheckThreadKind::RemovableDrives), index, name) {}

CWThreadCheckWmiRemDrives::~CWThreadCheckWmiRemDrives() = default;

// 0 means the computer answered. Without m_pIcmp the result is -1, which CheckComputers counts as
// offline like any other non-zero code.
int32_t CWThreadCheckWmiRemDrives::Ping(const char* computer, uint32_t timeoutMs) {
    if (!m_pIcmp) return -1;
    m_pIcmp->Clear();
    m_pIcmp->Ping(computer, timeoutMs);
    return m_pIcmp->GetLastError();
}

// Computer and drive must match as a pair, trimmed and without letter case: the item "pc01 ;; e:"
// allows E: on PC01 but not on PC02. An item without ";;" is passed over.
int CWThreadCheckWmiRemDrives::IsAllowed(CKvcListString& allowed, const char* computer,
                                         const char* drive) {
    for (const char* item = allowed.GetFirst(); item != nullptr; item = allowed.GetNext()) {
        const std::string text = item;
        const size_t at = text.find(";;");
        if (at == std::string::npos) continue;
        CKvcString name(text.substr(0, at));
        CKvcString allowedDrive(text.substr(at + 2));
        name.Trim();
        allowedDrive.Trim();
        CKvcString wantedComputer(computer), wantedDrive(drive);
        wantedComputer.Trim();
        wantedDrive.Trim();
        if (tw::platform::text::EqualsNoCase(name.str(), wantedComputer.str()) &&
            tw::platform::text::EqualsNoCase(allowedDrive.str(), wantedDrive.str())) {
            return 1;
        }
    }
    return 0;
}

void CWThreadCheckWmiRemDrives::DoCheck(CTwNode& node) {
    StartCheckTimer();
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    CKvcString error;
    if (OptionOn(f.Text6, 1) && LoadNetworkToolkit(error) != 0) {
        WriteResult(node, kCheckStateUncertain, "", error.c_str());
        return;
    }
    // Without the library every computer would count as offline and the check succeed.
    if (LoadProbe() != 0) {
        WriteResult(node, kCheckStateUncertain, "", kCheckWmiTextLoadFailed);
        return;
    }
    CServerList computers;
    // The first option picks the source: '0' takes the computers written in Text7, anything else
    // asks the directory for the domain in Text5.
    if (CheckOptionAt(f.Text6, 0) == '0') {
        computers.Parse(f.Text7.c_str());
    } else {
        CTwADS directory;
        CKvcString root, caFile;
        if (GetCfg() != nullptr) GetCfg()->GetRootFolder(root);
        directory.SetCaFile(TwGetTlsCaFile(root.c_str(), caFile).c_str());
        const int rc = directory.ListComputers(f.Text5.c_str(), computers);
        // A listing that holds nothing but localhost is treated as a failed one, so the check
        // turns uncertain instead of examining that entry. With several entries only stays null
        // and the list is used as it is.
        const auto* only = computers.GetCount() == 1
                               ? dynamic_cast<const CServerListItem*>(computers.GetFirst())
                               : nullptr;
        if (rc != 0 || (only != nullptr &&
                        tw::platform::text::EqualsNoCase(only->GetName().str(), "localhost"))) {
            WriteResultF(node, kCheckStateUncertain, "",
                         "Failed to retrieve list of computers from domain [%s]", f.Text5.c_str());
            return;
        }
    }
    CheckComputers(node, computers);
}

void CWThreadCheckWmiRemDrives::CheckComputers(CTwNode& node, CServerList& computers) {
    const WmiRemDrivesCheckSettings settings = WmiRemDrivesCheckSettings::FromNode(node);
    const bool ping = settings.Ping;
    CKvcListString allowed;
    // Must come before Parse: an allowed item contains ";;" itself and has to reach IsAllowed in
    // one piece.
    allowed.SetSeparators("||", "");
    if (settings.UseAllowed) allowed.Parse(settings.Allowed.c_str(), 0);
    int32_t online = 0, offline = 0;
    std::string allowedText, refusedText;
    for (CKvcBase* base = computers.GetFirst(); base != nullptr; base = computers.GetNext()) {
        const auto* item = dynamic_cast<const CServerListItem*>(base);
        if (item == nullptr) continue;
        const std::string computer = item->GetName().str();
        if (ping && Ping(computer.c_str(), kCheckRemDrivesPingMs) != 0) {
            ++offline;
            continue;
        }
        int connected = 0;
        // The guard confines an exception to this computer, and the loop goes on with the next.
        // The text in error is not reported; the failure shows only in the offline count.
        if (RunCheckFunction(kCheckRemDrivesSourceName, "",
                             [&] {
                                 CKvcString error;
                                 connected = ConnectWmi(settings.UseCredentials,
                                                        settings.CredentialsKey.c_str(),
                                                        computer.c_str(), error);
                             }) != 0 ||
            connected == 0) {
            ++offline;
            continue;
        }
        int32_t rc = -1;
        char drives[2048] = {};
        if (RunCheckFunction(kCheckRemDrivesSourceName, "",
                             [&] {
                                 rc = Wmi().GetRemovableDrives(drives, 2047);
                                 DisconnectWmi();
                             }) != 0 ||
            rc != 0) {
            ++offline;
            continue;
        }
        ++online;
        CKvcString text(drives);
        text.Trim();
        const std::string& list = text.str();
        // With "E:;F:" the parts start at 0 and 3; start then becomes 6, past the size of 5, and
        // the loop ends. An empty part ends it too, so an empty text or a closing semicolon adds
        // no entry.
        for (size_t start = 0; start <= list.size();) {
            const size_t semicolon = list.find(';', start);
            const size_t end = semicolon == std::string::npos ? list.size() : semicolon;
            const std::string drive = list.substr(start, end - start);
            if (drive.empty()) break;
            const std::string entry = computer + ":" + drive;
            // When the allowed list is switched off or has no items, each drive found is refused.
            if (allowed.GetCount() > 0 &&
                IsAllowed(allowed, computer.c_str(), drive.c_str()) != 0) {
                AddEntry(allowedText, entry);
            } else {
                AddEntry(refusedText, entry);
            }
            start = end + 1;
        }
    }
    std::string explanation;
    // Offline computers do not change the state; they appear only in the counts. One refused drive
    // is enough for an error, and the allowed drives are then left out of the text.
    int32_t state = kCheckStateSuccess;
    if (!refusedText.empty()) {
        state = kCheckStateError;
        explanation = "Removable drives not allowed: [" + refusedText + "]";
    } else if (!allowedText.empty()) {
        explanation = "Removable drives allowed: [" + allowedText + "]";
    } else {
        explanation = "No removable drives detected";
    }
    // The explanation is passed as an argument and not as the format, so a "%" in a name is
    // printed as it stands.
    WriteResultF(node, state, "", "%s; #Computers online:[%d]; #Computers offline:[%d]",
                 explanation.c_str(), online, offline);
}
