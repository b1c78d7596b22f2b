// Starting the outside tools of the wizard from fixed paths in <root>/Program, by argument
// vector, no shell: 0 started, -1 not installed (the caller tells the user).
#pragma once

#include <string>

int TfStartTallyboard(const std::string& rootFolder);
int TfStartCommandLineTool(const std::string& rootFolder);
