// CWThreadMQSmsPager: the action queue thread that sends SMS (through a GSM modem, an HTTP
// provider or the SMS server) and pages (through an SNPP server or a dial-up modem). It takes
// the "SMS" and "PG" request files of the queue folder on its timer and answers each with a
// response file; a failed modem page is queued again while redials are left, and held for
// kMQSmsPagerRedialHoldMs. Everything runs on the queue thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/TwNotification.h"
#include "foundation/KvcString.h"
#include "kernel/queues/WThreadMQBase.h"

// The characters of an SMS that the GSM and HTTP channels send.
inline constexpr size_t kMQSmsMaxCharacters = 159;
// The limit of the GSM send, and the calls' second argument of each channel.
inline constexpr int32_t kMQSmsGsmTimeoutMs = 15000;
inline constexpr int32_t kMQSmsGsmFlags = 1;
inline constexpr int32_t kMQSmsHttpFlags = 0;
// The wait before a redial of a page, on the queue clock.
inline constexpr uint32_t kMQSmsPagerRedialHoldMs = 30000;
// The SMS server versions this thread works with.
inline constexpr const char* kMQSmsServerMinimum = "5.3.1.1";
inline constexpr const char* kMQSmsServerMaximum = "5.3.2.32768";

class CWThreadMQSmsPager : public CWThreadMQBase {
public:
    CWThreadMQSmsPager();
    ~CWThreadMQSmsPager() override;

    // The handlers, each with the full path of one request file of its prefix; on the thread
    // (the scan calls them; tests call them directly).
    void HandleSmsRequest(const CKvcString& path);
    void HandlePagerRequest(const CKvcString& path);

protected:
    // The scan over the "SMS" and then the "PG" request files, then the base timer.
    int OnTimer(int value) override;

private:
    // The channels, each after the handler's opening: true when response is the answer still
    // to write; false when the channel answered already (its objects were not loaded, see
    // BeginAction) or, for the modem, queued the page again for a redial (no answer now).
    bool SendGsm(const CTwSmsNotificationRequest& request, const CKvcString& text,
                 CTwNotificationResponse& response);
    bool SendHttp(const CTwSmsNotificationRequest& request, const CKvcString& text,
                  CTwNotificationResponse& response);
    bool SendSmsServer(const CTwSmsNotificationRequest& request, CTwNotificationResponse& response);
    bool PageSnpp(const CTwPagerNotificationRequest& request, CTwNotificationResponse& response);
    bool PageModem(CTwPagerNotificationRequest& request, CTwNotificationResponse& response);

    std::vector<RequestPrefix> m_prefixes;
    // Per GSM device, the PIN its SIM refused: it is not sent again until the setting changes
    // (or the kernel restarts), so that alerts cannot lock the SIM.
    std::map<std::string, std::string> m_refusedPins;
    // Redial files written by this thread and the tick before which they wait.
    std::map<std::string, uint32_t> m_heldUntil;
};

std::unique_ptr<CWThread> CreateCWThreadMQSmsPager(int bRestart);
