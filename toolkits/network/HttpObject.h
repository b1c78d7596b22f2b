// The real BrennixHttp object of this build: GET requests over HTTP and HTTPS through
// platform/curl, with redirects, site and proxy accounts (Basic or Digest) and a time limit
// per request. Certificates are always verified, against the system's store and the engine's
// CA file. A page past the page limit (platform/curl) is cut there: GetUrl answers 22455 with
// the status that came and the page's first part. An object belongs to the thread that
// created it.
#pragma once

#include <memory>
#include <string>

#include "toolkits/Toolkit.h"

// The limit of a GetUrl until SetTimeout gives another.
inline constexpr int32_t kHttpObjectDefaultTimeoutSeconds = 60;

// A new HTTP object trusting caFile ("" none) besides the system's store; never null.
std::unique_ptr<BrennixHttp> CreateBrennixHttpObject(std::string caFile);
