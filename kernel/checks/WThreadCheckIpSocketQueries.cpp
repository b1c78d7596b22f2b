// The socket thread's SNMP GET, DNS and trace route checks: not offered by this build yet, they
// answer uncertain with the network toolkit's refusal.
#include "foundation/KvcErrorCatalogue.h"
#include "kernel/checks/WThreadCheckIpSocket.h"

namespace {

CKvcString NotOffered() {
    CKvcString text;
    KvcDescribeError(kToolkitErrNotSupported, text);
    return text;
}

}  // namespace

void CWThreadCheckIpSocket::CheckSnmpGet(CTwNode& node) {
    WriteResult(node, kCheckStateUncertain, "", NotOffered().c_str());
}

void CWThreadCheckIpSocket::CheckDns(CTwNode& node) {
    WriteResult(node, kCheckStateUncertain, "", NotOffered().c_str());
}

void CWThreadCheckIpSocket::CheckTraceRoute(CTwNode& node) {
    WriteResult(node, kCheckStateUncertain, "", NotOffered().c_str());
}
