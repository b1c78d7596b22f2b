/*
 * Carries out checks on a Windows computer's resources, among them disk space and registry data,
 * reading them through local paths, shares and the registry functions. PrepareCheck opens a
 * network connection when the settings ask for a log-on, and FinishCheck drops it; m_connection
 * holds the target of the one open connection and is empty when there is none. The disk check
 * builds a path, resolves it with LocalPath, measures it and compares the figure with a limit. The
 * registry check turns the stored bytes into text before comparing them with one or two patterns.
 */
#include "kernel/checks/WThreadCheckWin32.h"

#include <cstdio>
#include <string>

#include "config/TwNames.h"
#include "config/TwSettingsText.h"
#include "foundation/KvcFiles.h"
#include "foundation/KvcNetUse.h"
#include "foundation/KvcPath.h"
#include "foundation/KvcRegistry.h"
#include "foundation/KvcValidate.h"
#include "kernel/checks/CheckLogon.h"
#include "platform/registry/Registry.h"
#include "platform/text/AsciiCase.h"

namespace {

namespace reg = tw::platform::reg;

// Option character i of the text, '\0' past its end.
char Option(const CKvcString& options, size_t i) {
    return i < options.str().size() ? options.str()[i] : '\0';
}

// The bytes 0x0A 0xFF give "0AFF". The cast to unsigned char matters because a plain char may be
// negative, which would make a negative index into the digits.
std::string HexText(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Goes from the highest byte down, and bytes past the end of the data count as 0: the two bytes
// 0x34 0x12 read with count 4 give 0x1234.
uint64_t LittleEndian(const std::string& bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i-- > 0;) {
        value = (value << 8) | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0);
    }
    return value;
}

// The bytes the value takes in a query buffer: a string with its terminating NUL.
size_t StoredSize(const reg::Value& value) {
    if (value.type == reg::kRegSz || value.type == reg::kRegExpandSz) return value.data.size() + 1;
    return value.data.size();
}

// This text is what CheckRegistry compares and reports. Numbers are read as unsigned, so a DWORD
// of four 0xFF bytes becomes "4294967295" and not "-1"; types without a case of their own become
// hex digits.
std::string ValueText(const reg::Value& value) {
    switch (value.type) {
        case reg::kRegSz:
        case reg::kRegExpandSz:
            return value.data;
        case reg::kRegDword:
            return std::to_string(static_cast<uint32_t>(LittleEndian(value.data, 4)));
        case reg::kRegQword:
            return std::to_string(LittleEndian(value.data, 8));
        case reg::kRegMultiSz: {
            std::string out;
            size_t pos = 0;
            // Empty strings are skipped, so the closing NULs add nothing: "a", NUL, "b", NUL, NUL
            // gives "a; b". A last string without its NUL is still taken.
            while (pos < value.data.size()) {
                size_t end = value.data.find('\0', pos);
                if (end == std::string::npos) end = value.data.size();
                if (end > pos) {
                    if (!out.empty()) out += "; ";
                    out.append(value.data, pos, end - pos);
                }
                pos = end + 1;
            }
            return out;
        }
        default:
            return HexText(value.data);
    }
}

// Numbers as numbers (a DWORD of 10 is above 9), anything else as text ignoring case.
bool Compare(const char* data, const char* pattern, int32_t op) {
    int32_t order = 0;
    if (!TwCompareWholeNumbers(data, pattern, order)) {
        order = tw::platform::text::CompareNoCase(data, pattern);
    }
    // With operator 3, data "9" is below the pattern "10" as a number, though as text it would
    // come after it. An operator outside 2 to 6, such as the 0 of a missing setting, tests for
    // equality.
    switch (op) {
        case 2:
            return order != 0;
        case 3:
            return order < 0;
        case 4:
            return order <= 0;
        case 5:
            return order > 0;
        case 6:
            return order >= 0;
        default:
            return order == 0;
    }
}

// KvcGetDiskUsage of a local path, the same figures of a share read over SMB; "" (a drive
// that has no place here) fails.
int DiskUsage(const char* path, uint32_t& totalMB, uint32_t& totalGB, uint32_t& freeMB,
              uint32_t& freeGB, uint32_t& freePercent, uint32_t& usedMB, uint32_t& usedGB,
              uint32_t& usedPercent) {
    if (*path == '\0') return -1;
    if (KvcIsNetworkPath(path) == 0) {
        return KvcGetDiskUsage(path, totalMB, totalGB, freeMB, freeGB, freePercent, usedMB, usedGB,
                               usedPercent);
    }
    // A share yields only total and free megabytes; the other six figures are worked out from
    // these two.
    if (KvcRemoteGetDiskSpace(path, totalMB, freeMB) != 0) return -1;
    KvcDiskUsageFromSpace(totalMB, freeMB, totalGB, freeGB, freePercent, usedMB, usedGB,
                          usedPercent);
    return 0;
}

// The disk limit: a whole decimal number with blanks around it, and for a percent limit a "%"
// after it; anything else (a "90%" read as MB, "12abc", "-5", "1.5") is no limit.
bool DiskLimit(const CKvcString& text, bool percent, uint32_t& limit) {
    // Returns false for a malformed text, but true with limit 0 for an empty one, so the caller
    // must test for 0 itself. Blanks are cut before and after the "%", so " 90 % " gives 90 for a
    // percent limit; only one "%" is taken off, so "90%%" is refused.
    std::string digits = text.str();
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!digits.empty() && blank(digits.back())) digits.pop_back();
    if (percent && !digits.empty() && digits.back() == '%') digits.pop_back();
    while (!digits.empty() && blank(digits.back())) digits.pop_back();
    size_t start = 0;
    while (start < digits.size() && blank(digits[start])) ++start;
    digits.erase(0, start);
    limit = 0;
    if (digits.empty()) return true;  // not defined: the limit 0
    // Ten digits are enough for the largest uint32_t, 4294967295, and keep the sum below far from
    // overflowing 64 bits. Leading zeros count as digits too.
    if (digits.size() > 10) return false;
    uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Without this test 4294967296 would wrap to 0 in the cast.
    if (value > UINT32_MAX) return false;
    limit = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

std::unique_ptr<CWThread> CreateCWThreadCheckWin32(int index, const char* name) {
    return std::make_unique<CWThreadCheckWin32>(index, name);
}

CWThreadCheckWin32::CWThreadCheckWin32(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::Win32), index, name) {}

// Drops a connection that is still open; does nothing if FinishCheck has already done so.
CWThreadCheckWin32::~CWThreadCheckWin32() { Disconnect(); }

// The result goes into out, which is also returned. A drive that is not mapped gives an empty
// path, which DiskUsage reports as a failure, and an empty root folder is passed on as null.
CKvcString& CWThreadCheckWin32::LocalPath(const char* configured, CKvcString& out) const {
    CKvcString root;
    if (GetCfg() != nullptr) GetCfg()->GetRootFolder(root);
    if (KvcIsDriveMapped(configured) == 0) {
        out.Set("");
        return out;
    }
    CKvcString local;
    KvcToLocalPath(configured, root.IsEmpty() ? nullptr : root.c_str(), local);
    return KvcResolveSharePath(local.c_str(), out);
}

void CWThreadCheckWin32::DoCheck(CTwNode& node) {
    static constexpr CheckTableRow<CWThreadCheckWin32> kRows[] = {
        {TW_CHECK_DISK_SPACE, &CWThreadCheckWin32::CheckDiskSpace},
        {TW_CHECK_FILE, &CWThreadCheckWin32::CheckFile},
        {TW_CHECK_REGISTRY, &CWThreadCheckWin32::CheckRegistry},
        {TW_CHECK_DIRECTORY, &CWThreadCheckWin32::CheckDirectory},
        {TW_CHECK_SCHEDULED_TASK, &CWThreadCheckWin32::CheckScheduledTask},
    };
    static constexpr CheckTable<CWThreadCheckWin32> kTable = {
        kCheckWin32SourceName, kCheckStateNone, {}, kRows};
    RunCheckTable(node, kTable);
}

// Connects with Number2 as the log-on switch, Text0 as the computer for the credentials and Text5
// as the target. On false the result is already written, with Connect's error text as the
// explanation.
bool CWThreadCheckWin32::PrepareCheck(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CKvcString error;
    if (Connect(function.Number2, function.Text0.c_str(), function.Text5.c_str(), error) != 0) {
        return true;
    }
    WriteResult(node, kCheckStateUncertain, "", error.c_str());
    return false;
}

void CWThreadCheckWin32::FinishCheck() { Disconnect(); }

// Returns 1 when the check may go on, which includes the case where no log-on is asked for, and 0
// with the reason in error. The test for an open connection comes first, so a second call without
// a Disconnect between them fails even with the log-on switched off.
int CWThreadCheckWin32::Connect(int bLogon, const char* credentialsComputer, const char* target,
                                CKvcString& error) {
    error.Set("");
    if (!m_connection.IsEmpty()) {
        error.Set("An RPC connection already exists");
        return 0;
    }
    if (bLogon == 0) return 1;
    CKvcString account;
    CKvcString password;
    if (CheckLogonAccount(m_serverCredentials, credentialsComputer, credentialsComputer, account,
                          password, error) == 0) {
        return 0;
    }
    const int connected = NetUseConnect(target, account.c_str(), password.c_str());
    // The plain password is needed only for the call above, so it is emptied before either outcome
    // is handled.
    password.Set("");
    if (connected == 0) {
        error.Format("Failed to logon to computer [%s] using account [%s]", target,
                     account.c_str());
        return 0;
    }
    // Set only after the connection succeeded, so that Disconnect never drops one that was not
    // made here.
    m_connection.Set(target);
    return 1;
}

// Emptying the name turns a repeated call into a no-op, which lets both FinishCheck and the
// destructor call it.
void CWThreadCheckWin32::Disconnect() {
    if (m_connection.IsEmpty()) return;
    NetUseDisconnect(m_connection.c_str());
    m_connection.Set("");
}

void CWThreadCheckWin32::CheckDiskSpace(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CKvcString disk = function.Text8;
    disk.Trim();
    CKvcString computer = function.Text5;
    computer.Trim();
    const bool drive = disk.GetLength() >= 2 && disk.str()[1] == ':';
    CKvcString path;
    // A path from the root of the local file system is measured as it stands and needs no computer
    // name.
    if (disk.StartsWith("/", 1)) {
        path.Set(disk);
    } else if (computer.IsEmpty()) {
        // Without a computer a drive or share has nowhere to be, and a relative path has no
        // folder of the kernel's to be relative to.
        WriteResultF(node, kCheckStateUncertain, "",
                     "Unable to retrieve space for disk [%s]: not a full path, and no computer "
                     "named for a drive or share",
                     disk.c_str());
        return;
    } else {
        CKvcString share;
        // A drive letter becomes the administrative share: "C:" on SRV1 gives "\\SRV1\C$", while
        // "data" gives "\\SRV1\data". Only the letter is used, so a folder after the colon plays
        // no part.
        if (drive) {
            share.Set(disk.str()[0]);
            share.Append("$");
        } else {
            share.Set(function.Text8);
        }
        path.Format("\\\\%s\\%s", function.Text5.c_str(), share.c_str());
    }
    CKvcString local;
    // The resolved path is only for measuring; the messages keep the path as built from the
    // settings.
    LocalPath(path.c_str(), local);
    uint32_t totalMB = 0, totalGB = 0, freeMB = 0, freeGB = 0, freePercent = 0;
    uint32_t usedMB = 0, usedGB = 0, usedPercent = 0;
    if (DiskUsage(local.c_str(), totalMB, totalGB, freeMB, freeGB, freePercent, usedMB, usedGB,
                  usedPercent) != 0) {
        WriteResultF(node, kCheckStateUncertain, "", "Unable to retrieve space for disk [%s]",
                     path.c_str());
        return;
    }
    // Upper case lets an 'f' at position 1 select free space just as 'F' does. Position 2 gives
    // the unit: '1' for GB, '2' for percent, otherwise MB.
    CKvcString options = function.Text6;
    options.MakeUpper();
    const char unitOption = Option(options, 2);
    const char* unit = unitOption == '1' ? "GB" : unitOption == '2' ? "%" : "MB";
    uint32_t limit = 0;
    if (!DiskLimit(function.Text7, unitOption == '2', limit)) {
        WriteResultF(node, kCheckStateUncertain, "",
                     "Disk limit not defined properly, limit=[%s]: not a whole number of %s",
                     function.Text7.c_str(), unitOption == '2' ? "percent" : unit);
        return;
    }
    // A limit of 0, from an empty text or a plain "0", is refused. Unsigned free space is never
    // below 0, so such a check on free space could not fail.
    if (limit == 0) {
        WriteResultF(node, kCheckStateUncertain, "", "Disk limit not defined properly, limit=[%s]",
                     function.Text7.c_str());
        return;
    }
    const bool free = Option(options, 1) == 'F';
    const uint32_t value = unitOption == '1'   ? (free ? freeGB : usedGB)
                           : unitOption == '2' ? (free ? freePercent : usedPercent)
                                               : (free ? freeMB : usedMB);
    CKvcString data;
    data.Format("%u", value);
    // The limit itself still passes in both directions: with a limit of 90, free space of 90
    // succeeds and 89 fails, while used space of 90 succeeds and 91 fails.
    if (free) {
        WriteResultF(node, value < limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Free disk space on drive %s=[%u %s], minimum required=[%u %s]", path.c_str(),
                     value, unit, limit, unit);
    } else {
        WriteResultF(node, value > limit ? kCheckStateError : kCheckStateSuccess, data.c_str(),
                     "Used disk space on drive %s=[%u %s], maximum allowed=[%u %s]", path.c_str(),
                     value, unit, limit, unit);
    }
}

void CWThreadCheckWin32::CheckRegistry(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CKvcString data;
    if (ReadRemoteRegistryValue(function.Text5.c_str(), TwGetRegistryRoot(function.Text7.c_str()),
                                function.Text8.c_str(), function.Text9.c_str(), data, 1) != 0) {
        WriteResult(node, kCheckStateUncertain, data.c_str(),
                    "Failed to retrieve value, or access is denied");
        return;
    }
    const CKvcString& options = function.Text6;
    if (Option(options, 0) == '1') {
        WriteResult(node, kCheckStateUncertain, "", "Not implemented yet.");
        return;
    }
    // Patterns and operators are pairs joined by "||". Patterns "10||20" with operators "5||3" and
    // option 1 on mean above 10 and below 20, so 15 matches and 25 does not.
    CKvcString patternA;
    CKvcString patternB;
    function.Text11.GetToken("||", "", patternA, 0);
    function.Text11.GetToken("||", "", patternB, 1);
    CKvcString opA;
    CKvcString opB;
    function.Text10.GetToken("||", "", opA, 0);
    function.Text10.GetToken("||", "", opB, 1);
    const bool a = Compare(data.c_str(), patternA.c_str(), TwKeyValueToInt(opA.c_str()));
    const bool b = Compare(data.c_str(), patternB.c_str(), TwKeyValueToInt(opB.c_str()));
    // Option 1 asks for both comparisons and wins over option 2, which asks for either. With
    // neither set only the first counts, so a missing second pattern does no harm although it has
    // been compared.
    const bool matched = Option(options, 1) == '1'   ? (a && b)
                         : Option(options, 2) == '1' ? (a || b)
                                                     : a;
    if (matched) {
        WriteResultF(node, kCheckStateSuccess, data.c_str(),
                     "Registry data matched successfully, data=[%s]", data.c_str());
    } else {
        WriteResultF(node, kCheckStateError, data.c_str(), "Response not matched, response=[%s]",
                     data.c_str());
    }
}

// Returns 0 with the value as text, or -1 with data left empty. Null names are passed on as empty
// texts.
int CWThreadCheckWin32::ReadRemoteRegistryValue(const char* computer, HKEY hive,
                                                const char* keyPath, const char* valueName,
                                                CKvcString& data, int /*bWow64*/) {
    // The store has one view: there is no 64-bit view to ask for or to fall back from.
    data.Set("");
    HKEY root = 0;
    if (reg::ConnectRegistry(computer ? computer : "", hive, root) != reg::kErrorSuccess) return -1;
    if (reg::StorePath(root).empty()) return -1;
    reg::Value value;
    if (reg::QueryValue(root, keyPath ? keyPath : "", valueName ? valueName : "", value) !=
        reg::kErrorSuccess) {
        return -1;
    }
    // A value larger than the buffer limit is refused as a whole and not cut short, since a
    // shortened text could match a pattern wrongly.
    if (StoredSize(value) > kCheckWin32RegistryBufferBytes) return -1;
    data.Set(ValueText(value).c_str());
    return 0;
}

// The registry helper works with signed numbers; the cast here undoes the one in
// SetDirChangeStamp, so stamps above 0x7FFFFFFF come back unchanged.
uint32_t CWThreadCheckWin32::GetDirChangeStamp(const char* valueName) {
    return static_cast<uint32_t>(
        KvcRegReadDword(HKEY_LOCAL_MACHINE, kCheckWin32DirChangeKey, valueName, 0, 1));
}

void CWThreadCheckWin32::SetDirChangeStamp(const char* valueName, uint32_t stamp) {
    // The key has to exist before a value can be written under it.
    KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kCheckWin32DirChangeKey, 1);
    KvcRegWriteDword(HKEY_LOCAL_MACHINE, kCheckWin32DirChangeKey, valueName,
                     static_cast<int32_t>(stamp), 1);
}

// Builds the registry value name under which a directory's stamp is kept. Check 42 with "C:\Data
// Files" gives "42_C:_Data_Files"; the id in front keeps two checks of the same directory apart.
CKvcString& CWThreadCheckWin32::DirChangeValueName(int32_t checkId, const char* path,
                                                   CKvcString& out) {
    std::string name = std::to_string(checkId) + "_" + (path ? path : "");
    // Starts behind the id and its underscore, so only the path part is changed.
    for (size_t i = std::to_string(checkId).size() + 1; i < name.size(); ++i) {
        if (name[i] == '\\' || name[i] == '/' || name[i] == ' ') name[i] = '_';
    }
    out.Set(name.c_str());
    return out;
}
