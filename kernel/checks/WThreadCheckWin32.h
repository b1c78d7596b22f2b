// CWThreadCheckWin32: the check thread of kind 13. Checks of this computer and of the shares it
// has mounted: disk space, a file, a directory, a registry value and the scheduled-task log.
// A remote path ("\\host\share\...") is read through the mount of that share; the logon of a
// check records the server credentials for the computer (a mount has its own credentials).
// Everything but construction runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/KvcString.h"
#include "kernel/checks/WThreadCheck.h"
#include "platform/win/WinApi.h"

// Source name of the error record of an exception out of a check function.
inline constexpr const char* kCheckWin32SourceName = "ThreadCheckWin32";
// Key of the directory change stamps below HKEY_LOCAL_MACHINE.
inline constexpr const char* kCheckWin32DirChangeKey =
    "Software\\Korvane\\Tarrowind\\Server\\DirChange_Cache";
// The buffer of a registry value, its NUL included.
inline constexpr uint32_t kCheckWin32RegistryBufferBytes = 511;
// The block a file's text is searched in.
inline constexpr size_t kCheckWin32SearchBlockBytes = 64 * 1024;

class CWThreadCheckWin32 : public CWThreadCheck {
public:
    CWThreadCheckWin32(int32_t index, const char* name);
    ~CWThreadCheckWin32() override;

    // 1 when the check may go on, 0 with the error text when not.
    int Connect(int bLogon, const char* credentialsComputer, const char* target, CKvcString& error);
    // Cancels the connection held, if any.
    void Disconnect();
    const CKvcString& GetConnection() const { return m_connection; }

    // One function per check type; each writes the node's result.
    void CheckDiskSpace(CTwNode& node);
    void CheckFile(CTwNode& node);
    void CheckRegistry(CTwNode& node);
    void CheckDirectory(CTwNode& node);
    void CheckScheduledTask(CTwNode& node);

    // 1 when the file's text holds the pattern (ASCII letter case ignored), else 0; an empty
    // pattern never matches. The file is read in blocks, decoded as CKvcStringW::LoadFromFile
    // decodes a whole file.
    static int FileContainsText(const char* file, const char* pattern);
    // 0 with the value as text (strings as stored, numbers decimal, multi-strings joined by
    // "; ", binary as hex digits), -1 otherwise (data ""): another computer, a root without a
    // store, no such key or value, or a value longer than the buffer.
    static int ReadRemoteRegistryValue(const char* computer, HKEY hive, const char* keyPath,
                                       const char* valueName, CKvcString& data, int bWow64);
    // The stamp of a directory change check; 0 when none was stored.
    static uint32_t GetDirChangeStamp(const char* valueName);
    static void SetDirChangeStamp(const char* valueName, uint32_t stamp);
    // The value name of a directory change check's stamp: the check ID, "_" and the path with
    // "\", "/" and blanks as "_".
    static CKvcString& DirChangeValueName(int32_t checkId, const char* path, CKvcString& out);

protected:
    int OnStart() override { return OnStartOnce(); }
    int OnStop() override { return OnStopOnce(); }
    void DoCheck(CTwNode& node) override;
    // Connect for the node (uncertain with its text when it refuses); Disconnect after.
    bool PrepareCheck(CTwNode& node) override;
    void FinishCheck() override;

private:
    // The local form of a configured path: KvcToLocalPath (with the engine's root), then
    // KvcResolveSharePath.
    CKvcString& LocalPath(const char* configured, CKvcString& out) const;

    CKvcString m_connection;  // the computer whose credentials are recorded, "" when none
};

// The kernel's factory of the kind.
std::unique_ptr<CWThread> CreateCWThreadCheckWin32(int index, const char* name);
