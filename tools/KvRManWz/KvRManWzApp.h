// CKvRManWzApp: the share wizard program. It learns the engine computer and root folder from
// the configuration, then runs the wizard sheet over the Samba share layer until it closes.
// Without a graphical display it says so on standard error.
#pragma once

#include <optional>

#include "tools/KvRManWz/WzdPages.h"
#include "tools/KvRManWz/logic/WzdManageShareLogic.h"

inline constexpr int kKvRManWzExitNoDisplay = 2;

class CKvRManWzApp {
public:
    // The program's exit code.
    int InitInstance(int argc, char** argv);
};

// Whether Qt has a display to show windows on: X11, Wayland or a platform chosen by name.
bool KvRManWzHasDisplay();

// The engine from the configuration, or empty after showing why it could not be opened.
std::optional<WzdEngine> KvRManWzOpenEngine(const WzdShowMessage& show);
