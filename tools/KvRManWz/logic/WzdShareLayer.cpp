/*
 * Passes the page's requests on to the Samba shares and reduces their answers to what the logic
 * needs.
 */
#include "tools/KvRManWz/logic/WzdShareLayer.h"

#include <unistd.h>

#include <utility>

CWzdSambaShareLayer::CWzdSambaShareLayer(tw::platform::smbshare::SambaSettings settings)
    : m_shares(std::move(settings)) {}

// The effective user counts, so a start through sudo qualifies.
bool CWzdSambaShareLayer::CanManage() const { return ::geteuid() == 0; }

int CWzdSambaShareLayer::AddShare(const std::string& path, const std::string& name,
                                  const std::string& remark, std::string& reason) {
    return m_shares.AddShare(path, name, remark, reason);
}

int CWzdSambaShareLayer::GetShareInfo(const std::string& name) {
    std::string reason;
    // Any answer but 1 becomes 0 and the reason is dropped: the caller cannot tell a failed query
    // from a missing share.
    return m_shares.GetShareInfo(name, reason) == 1 ? 1 : 0;
}

int CWzdSambaShareLayer::DeleteShareOf(const std::string& name, const std::string& root,
                                       std::string& reason) {
    return m_shares.DeleteShareOf(name, root, reason);
}
