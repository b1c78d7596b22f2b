// CWThreadCheckSerialDev: the check thread of kind 19. The serial device check (type 260)
// opens a device through the serial port object, optionally writes a command and reads and
// matches a response; the SMPP check (type 340) logs on to an SMPP server or only tests its
// TCP port. Everything but construction runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/checks/WThreadCheck.h"

inline constexpr const char* kSerialDevSourceName = "ThreadCheckSerialDev";
inline constexpr const char* kSerialDevNoPortObject = "Illegal operation, object not loaded.";
// The wait between two reads of a response, and the longest read of one check.
inline constexpr uint32_t kSerialDevReadPauseMs = 200;
inline constexpr uint32_t kSerialDevMaxReadMs = 60000;
// The response shown in an explanation: at most this long, cut with this tail.
inline constexpr int kSerialDevShownResponse = 50;
// SMPP: the log-on's limits and the interface version it asks for.
inline constexpr int32_t kSmppCheckTimeoutMs = 3000;
inline constexpr int32_t kSmppCheckInterfaceVersion = 0x34;

class CWThreadCheckSerialDev : public CWThreadCheck {
public:
    CWThreadCheckSerialDev(int32_t index, const char* name);
    ~CWThreadCheckSerialDev() override;

protected:
    int OnStart() override { return OnStartOnce(); }
    int OnStop() override { return OnStopOnce(); }
    void DoCheck(CTwNode& node) override;

    void CheckSerialDevice(CTwNode& node);
    void CheckSmpp(CTwNode& node);
    // The port object's text for code, or kSerialDevNoPortObject.
    CKvcString& GetPortErrorText(int32_t code, CKvcString& text) const;
    // The write's result code; a failure also fills error.
    int32_t WritePort(const char* text, CKvcString& error);
    // Reads for timeoutMs (at most kSerialDevMaxReadMs, ended early by a stop) and matches each
    // piece against expected (trimmed and lower-cased; "" matches the first piece). 0, or -1
    // without a port object.
    int32_t ReadResponse(uint32_t timeoutMs, const CKvcString& expected, CKvcString& response,
                         int& matched, CKvcString& error);
};

std::unique_ptr<CWThread> CreateCWThreadCheckSerialDev(int index, const char* name);
