// The engine root folder for the wizard's programs, from the configuration the registry
// names; the configuration and its report settings must open. Any thread.
#pragma once

#include <cstdint>
#include <string>

// 0 with root (ending in "/"), or the error code of the configuration.
int32_t TfEngineRoot(std::string& root);
