// The real BrennixSnmpManager of this build: GET requests, v1 or v2c, through platform/snmp,
// 2 seconds and 2 retries each. An object belongs to the thread that created it.
#pragma once

#include <memory>

#include "toolkits/Toolkit.h"

// A new manager; never null.
std::unique_ptr<BrennixSnmpManager> CreateBrennixSnmpManagerObject();
