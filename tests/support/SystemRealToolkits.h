// Installs the real objects of every toolkit group as the process-wide toolkit factory of a
// test binary before its tests run, as the kernel program does before its threads start. A
// binary includes this header from one source of its own and links toolkits_all.
#pragma once

#include "toolkits/all/RealToolkitFactory.h"

namespace tw::test {

inline const bool kSystemRealToolkitsInstalled =
    (SetSystemToolkitFactory(&SystemRealToolkitFactory()), true);

}  // namespace tw::test
