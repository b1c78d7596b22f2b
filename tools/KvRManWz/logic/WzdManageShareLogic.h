// CWzdManageShareLogic: the states and messages of the share wizard's share page, without a
// toolkit: what the controls show and which are enabled, what Create and Delete do, and the
// messages the page shows. It learns the engine computer and root folder from its caller,
// reaches shares through an IWzdShareLayer and records the share in "Sys/Os/Share.ini" under
// the root folder. The layer is borrowed; one thread (the page's) uses an object.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/KvRManWz/logic/WzdShareLayer.h"

enum class WzdIcon { None, Information, Exclamation, Error };

struct WzdMessage {
    std::string Text;
    WzdIcon Icon = WzdIcon::None;
    bool operator==(const WzdMessage&) const = default;
};

// The engine as the configuration gives it.
struct WzdEngine {
    std::string Computer;  // "\\" and the computer's name
    std::string Root;      // the root folder, ending with "/"
};

// What the page's controls show.
struct WzdShareView {
    std::string Server;
    std::string ShareName;
    std::string LocalPath;
    std::string Information;
    bool NameEnabled = false;
    bool CreateEnabled = false;
    bool DeleteEnabled = false;
    bool NextEnabled = false;
};

class CWzdManageShareLogic {
public:
    // engine: empty when the configuration could not be opened.
    CWzdManageShareLogic(IWzdShareLayer& layer, std::optional<WzdEngine> engine);

    const WzdShareView& View() const { return m_view; }
    // The messages shown since the last call, oldest first.
    std::vector<WzdMessage> TakeMessages();

    void Refresh();
    // The share name edit changed to text.
    void OnShareNameChange(const std::string& text);
    void OnCreateShare();
    void OnDeleteShare();

    // 1 when the UNC path "\\computer\share" names a share of this computer that exists.
    int ShareExists(const std::string& uncPath);
    // 0 when computer or name is empty or computer is not this one; else the layer's answer.
    int GetShareInfo(const std::string& computer, const std::string& name);

    // The path of "Share.ini".
    std::string ShareIniPath() const;

private:
    void Show(std::string text, WzdIcon icon);
    // The trimmed share name, when the page is managed and the name is not empty (else the
    // message for an empty name, with that icon); false stops the action.
    bool TakeShareName(WzdIcon emptyIcon, std::string& name);
    bool Managed() const { return m_engine.has_value() && m_layer.CanManage(); }

    IWzdShareLayer& m_layer;
    std::optional<WzdEngine> m_engine;
    WzdShareView m_view;
    std::vector<WzdMessage> m_messages;
};

// The engine computer for the share's path: the configured one ("Engine0") when it has the form
// "\\name", else (empty, or a plain engine name) this computer's host name in that form, since
// the share is created here.
std::string WzdEngineComputer(const std::string& configured, const std::string& host);

// The finish page's two lines for the share page's server and share name.
void WzdFinishTexts(const std::string& server, const std::string& shareName, std::string& first,
                    std::string& second);
