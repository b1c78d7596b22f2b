// The kernel program's composition root: the only place that names the concrete queue,
// dispatcher and check-thread classes. The check-thread kinds take their class names from
// kernel/checks/CheckThreadKind.h; this table keeps their start order, start-up options and
// the function that creates each.
#pragma once

#include <array>
#include <memory>

#include "config/TwServerSettings.h"
#include "kernel/app/KvsTwKrn.h"
#include "kernel/checks/CheckThreadKind.h"

using KernelQueueThreadFactoryFn = std::unique_ptr<CWThread> (*)(int bRestart);
// The factory of each queue slot (kKernelQueueSlotNames); a null one leaves the slot empty.
extern const std::array<KernelQueueThreadFactoryFn, kKernelQueueThreadCount> kKernelQueueFactories;

// Creates a check thread of a kind with its index within the kind and its name; the caller
// owns it. Null when it cannot be created.
using CheckThreadFactory = std::unique_ptr<CWThread> (*)(int index, const char* name);

// One kind of check thread in start order: its thread count value, its kind, the options of
// its start lines and its factory (null until the class is built).
struct KernelCheckKindRow {
    TwThreadCountKind Count;
    CheckThreadKind Kind;
    bool TwoDigitIndex;
    bool Script;
    CheckThreadFactory Create;
};
extern const std::array<KernelCheckKindRow, kKernelCheckKindCount> kKernelCheckKinds;

// The factory of a kind's class; null for a kind the kernel starts no thread of.
CheckThreadFactory KernelCheckKindFactory(CheckThreadKind kind);

// The context of the real program: the default one with every built class's factory.
KernelContext KernelRealContext();
