/*
 * Copies the removable drives check's texts and reads its three switches from Text6, where a
 * missing first character selects the domain instead of the list.
 */
#include "kernel/checks/WmiRemDrivesCheckSettings.h"

#include "kernel/checks/CheckOptions.h"

namespace {

// Option character positions.
constexpr int kOptionDomain = 0;
constexpr int kOptionPing = 1;
constexpr int kOptionAllowed = 2;

}  // namespace

WmiRemDrivesCheckSettings WmiRemDrivesCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& f = node.Cfg.Function;
    WmiRemDrivesCheckSettings settings;
    settings.ComputersListed = CheckOptionIs(f.Text6, kOptionDomain, '0');
    settings.Computers = f.Text7;
    settings.Domain = f.Text5;
    // Any character but '0' switches these two on; past the end of Text6 they stay off.
    settings.Ping = CheckOptionSetUnlessZero(f.Text6, kOptionPing);
    settings.UseAllowed = CheckOptionSetUnlessZero(f.Text6, kOptionAllowed);
    settings.Allowed = f.Text8;
    settings.UseCredentials = f.Number2 != 0;
    settings.CredentialsKey = f.Text0;
    return settings;
}
