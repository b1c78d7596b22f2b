// A share layer in memory for the share wizard's tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/KvRManWz/logic/WzdShareLayer.h"

// Shares by name with the folder each serves; a refusal, when set, fails the next change.
class FakeShareLayer : public IWzdShareLayer {
public:
    bool CanManage() const override { return Manage; }
    int AddShare(const std::string& path, const std::string& name, const std::string&,
                 std::string& reason) override {
        if (!Refusal.empty()) {
            reason = Refusal;
            return -1;
        }
        Shares[name] = path;
        return 0;
    }
    int GetShareInfo(const std::string& name) override {
        Asked.push_back(name);
        return Shares.count(name) != 0 ? 1 : 0;
    }
    int DeleteShareOf(const std::string& name, const std::string& root,
                      std::string& reason) override {
        if (!Refusal.empty()) {
            reason = Refusal;
            return -1;
        }
        const auto share = Shares.find(name);
        if (share == Shares.end() || share->second != root) {
            reason = "serves another folder";
            return -1;
        }
        Shares.erase(share);
        return 0;
    }

    bool Manage = true;
    std::string Refusal;
    std::map<std::string, std::string> Shares;
    std::vector<std::string> Asked;
};
