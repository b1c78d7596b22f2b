// IWzdShareLayer: what the share page asks of the system's file sharing, so that the page's
// logic runs on a fake in tests. CWzdSambaShareLayer is the real one, over Samba registry
// shares. A layer is used by the page's thread only.
#pragma once

#include <string>

#include "platform/smbshare/SambaShares.h"

class IWzdShareLayer {
public:
    virtual ~IWzdShareLayer() = default;
    // Whether this process may create and remove shares.
    virtual bool CanManage() const = 0;
    // 0, or -1 with the reason.
    virtual int AddShare(const std::string& path, const std::string& name,
                         const std::string& remark, std::string& reason) = 0;
    // 1 when the share exists, else 0.
    virtual int GetShareInfo(const std::string& name) = 0;
    // Removes name only when it serves the folder root: 0, or -1 with the reason.
    virtual int DeleteShareOf(const std::string& name, const std::string& root,
                              std::string& reason) = 0;
};

class CWzdSambaShareLayer : public IWzdShareLayer {
public:
    explicit CWzdSambaShareLayer(tw::platform::smbshare::SambaSettings settings);

    // Root only: Samba's registry cannot be changed by another user.
    bool CanManage() const override;
    int AddShare(const std::string& path, const std::string& name, const std::string& remark,
                 std::string& reason) override;
    int GetShareInfo(const std::string& name) override;
    int DeleteShareOf(const std::string& name, const std::string& root,
                      std::string& reason) override;

private:
    tw::platform::smbshare::SambaShares m_shares;
};
