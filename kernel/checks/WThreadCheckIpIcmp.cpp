/*
 * Pings a node's host and writes the outcome into the node. DoCheck leads to CheckIcmp, which
 * repeats PingOnce until an attempt asks for no other or the retries are used up. Every attempt
 * writes a result over the one before, so the node ends with the last. CheckIcmp dereferences
 * m_pIcmp without a test and so depends on PrepareCheck having returned true.
 */
#include "kernel/checks/WThreadCheckIpIcmp.h"

#include <cstdlib>
#include <string>

#include "config/TwNames.h"
#include "config/TwSettingsText.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "platform/icmp/Icmp.h"

namespace {

namespace icmp = tw::platform;

// The ping object's codes that the check reports with texts of its own.
bool IsTtlExpired(int32_t code) { return code == 22331 || code == icmp::kIcmpErrTtlExceeded; }
bool IsTimedOut(int32_t code) { return code == 22322 || code == icmp::kIcmpErrTimeout; }
// Four codes share this text, a failed name resolution among them. Of the failures told apart here
// it is the one PingOnce does not repeat.
bool IsUnknownHost(int32_t code) {
    return code == 22321 || code == 22333 || code == icmp::kIcmpErrInvalidHost ||
           code == icmp::kIcmpErrResolve;
}

}  // namespace

// ---- The check thread ------------------------------------------------------------------------

std::unique_ptr<CWThread> CreateCWThreadCheckIpIcmp(int index, const char* name) {
    return std::make_unique<CWThreadCheckIpIcmp>(index, name);
}

CWThreadCheckIpIcmp::CWThreadCheckIpIcmp(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::Icmp), index, name) {}

CWThreadCheckIpIcmp::~CWThreadCheckIpIcmp() = default;

void CWThreadCheckIpIcmp::DoCheck(CTwNode& node) {
    static constexpr CheckTableRow<CWThreadCheckIpIcmp> kRows[] = {
        {TW_CHECK_ICMP_PING, &CWThreadCheckIpIcmp::CheckIcmp},
    };
    static constexpr CheckTable<CWThreadCheckIpIcmp> kTable = {
        kCheckIcmpSourceName, kCheckStateNone, {ToolkitGroup::Network}, kRows};
    RunCheckTable(node, kTable);
}

bool CWThreadCheckIpIcmp::PrepareCheck(CTwNode& node) {
    if (m_pIcmp) return true;
    WriteResult(node, kCheckStateUncertain, "", "");
    return false;
}

void CWThreadCheckIpIcmp::CheckIcmp(CTwNode& node) {
    // The sign is ignored: 3 and -3 both allow three retries, so four attempts at most, and 0
    // allows a single one. The 64-bit type leaves room for the absolute value of the lowest 32-bit
    // number.
    const int64_t retries = std::llabs(TwKeyValueToInt(node.Cfg.Function.Text8.c_str()));
    for (int64_t attempt = 0;; ++attempt) {
        if (attempt > 0) {
            // A stop asked for meanwhile ends the retries: the node keeps the last attempt.
            if (GetState() == STOPPENDING) return;
            GetCheckClock().SleepMs(kCheckIcmpRetryPauseMs);
        }
        if (!PingOnce(*m_pIcmp, node) || attempt >= retries) return;
    }
}

bool CWThreadCheckIpIcmp::PingOnce(BrennixIcmp& ping, CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const char* host = function.Text5.c_str();

    // The same object serves all attempts, so each one clears it and sets it up anew.
    ping.Clear();
    CKvcString logFile;
    GetTraceFile(logFile);
    ping.SetLogFile(logFile.c_str());
    ping.SetOptionB(TwKeyValueToInt(function.Text9.c_str()));
    ping.SetOptionA(TwKeyValueToInt(function.Text10.c_str()));
    ping.Ping(host, kCheckIcmpTimeoutMs);
    const int32_t code = ping.GetLastError();
    const int32_t duration = ping.GetLastDuration();
    const int32_t ttl = ping.GetLastTtl();
    const int32_t limit = TwKeyValueToInt(function.Text7.c_str());

    if (code == 0) {
        CKvcString data;
        data.Format("%d", duration);
        // A reply that comes too late counts as a failure and is retried. With a limit of 200, a
        // reply after 200 ms succeeds and one after 201 ms is reported as timed out, its time
        // still given as the data.
        if (duration > limit) {
            WriteResultF(node, kCheckStateError, data.c_str(),
                         "Request from [%s] timed out, time=[%dms] (>%dms)", host, duration, limit);
            return true;
        }
        WriteResultF(node, kCheckStateSuccess, data.c_str(), "Reply from %s, time=[%dms], TTL=[%d]",
                     host, duration, ttl);
        return false;
    }
    if (IsTtlExpired(code)) {
        WriteResultF(node, kCheckStateError, "", "Reply from [%s]: TTL expired in transit", host);
        return true;
    }
    if (IsTimedOut(code)) {
        WriteResultF(node, kCheckStateError, "", "Request from [%s] timed out", host);
        return true;
    }
    if (IsUnknownHost(code)) {
        WriteResultF(node, kCheckStateError, "", "Unknown host [%s]", host);
        return false;
    }
    // Codes without a text of their own are described by the ping object and retried.
    CKvcString description;
    ping.GetErrorDescription(code, description);
    WriteResultF(node, kCheckStateError, "", "%s", description.c_str());
    return true;
}
