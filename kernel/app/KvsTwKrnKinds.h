// The kernel program's composition root: the only place that names the concrete queue and
// dispatcher classes. The check-thread kinds take their classes and factories from
// kernel/checks/CheckThreadKind.h; this table keeps their start order and start-up options.
#pragma once

#include <array>
#include <memory>

#include "config/TwServerSettings.h"
#include "kernel/KvsTwKrn.h"
#include "kernel/checks/CheckThreadKind.h"

using KernelQueueThreadFactoryFn = std::unique_ptr<CWThread> (*)(int bRestart);
// The factory of each queue slot (kKernelQueueSlotNames); a null one leaves the slot empty.
extern const std::array<KernelQueueThreadFactoryFn, kKernelQueueThreadCount> kKernelQueueFactories;

// One kind of check thread in start order: its thread count value, its kind, and the options
// of its start lines.
struct KernelCheckKindRow {
    TwThreadCountKind Count;
    CheckThreadKind Kind;
    bool TwoDigitIndex;
    bool Script;
};
extern const std::array<KernelCheckKindRow, kKernelCheckKindCount> kKernelCheckKinds;

// The context of the real program: the default one with every built class's factory.
KernelContext KernelRealContext();
