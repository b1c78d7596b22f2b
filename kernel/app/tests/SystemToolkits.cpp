// The threads of these tests create their toolkit objects as the kernel program's do.
#include "tests/support/SystemRealToolkits.h"
