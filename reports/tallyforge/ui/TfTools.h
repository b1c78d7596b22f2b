// Starting the outside tools of the wizard from fixed paths in <root>/Program, by argument
// vector, no shell; the caller tells the user what failed.
#pragma once

#include <string>

inline constexpr int kTfToolStarted = 0;
inline constexpr int kTfToolMissing = -1;
// The command-line tool is installed, but no terminal to run it in could be started.
inline constexpr int kTfNoTerminal = -2;

int TfStartTallyboard(const std::string& rootFolder);
// KvRgCmd in "x-terminal-emulator -e", the terminal found on PATH.
int TfStartCommandLineTool(const std::string& rootFolder);
