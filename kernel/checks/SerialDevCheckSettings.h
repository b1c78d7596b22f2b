// The settings of the serial device and SMPP checks, read once from a check node's
// configuration by their FromNode. Plain values; FromNode is a pure function, safe from any
// thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

struct SerialDeviceCheckSettings {
    CKvcString Device;
    int32_t FlowControl = 0;  // 0 none, 1 RTS/CTS, 2 XON/XOFF
    int32_t Speed = 0;        // 0 keeps the port's own
    bool Write = false;       // send WriteCommand after opening
    CKvcString WriteCommand;
    bool Read = false;         // read a response and match Expected
    CKvcString Expected;       // trimmed and lower-cased
    uint32_t ReadTimeout = 0;  // the configured one, 0 for none or below 1

    static SerialDeviceCheckSettings FromNode(const CTwNode& node);
};

struct SmppCheckSettings {
    CKvcString Host;
    int32_t Port = 0;
    bool Bind = false;  // log on with SystemId, else only connect
    CKvcString SystemId;
    CKvcString StoredPassword;  // scrambled, as the configuration keeps it
    CKvcString SystemType;

    static SmppCheckSettings FromNode(const CTwNode& node);
};
