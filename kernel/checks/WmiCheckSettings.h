// The settings of the management-probe checks of one thread kind: service, event log,
// terminal server, CPU, memory, printer, process, process memory, message queue, performance
// counters and application. Each read once from a check node's configuration by its FromNode;
// thresholds are decimal numbers, an empty or non-numeric text counting as 0. Plain values;
// FromNode is a pure function, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

struct WmiServiceCheckSettings {
    CKvcString Computer;
    CKvcString Service;
    bool MustNotRun = false;

    static WmiServiceCheckSettings FromNode(const CTwNode& node);
};

struct WmiEventLogCheckSettings {
    CKvcString LogFile;
    // The probe's criteria text: five option characters ('0' where the options end), then the
    // "|"-separated fields with "\" and "|" escaped.
    std::string Criteria;
    // Only an explicit '0' turns the check round; no option character means "must occur".
    bool MustOccur = true;

    static WmiEventLogCheckSettings FromNode(const CTwNode& node);
};

struct WmiTerminalServerCheckSettings {
    CKvcString Computer;
    // Each maximum counts only when its option is set.
    bool LimitActive = false;
    int32_t MaxActive = 0;
    bool LimitInactive = false;
    int32_t MaxInactive = 0;
    bool LimitTotal = false;
    int32_t MaxTotal = 0;

    static WmiTerminalServerCheckSettings FromNode(const CTwNode& node);
};

struct WmiCpuCheckSettings {
    int32_t Maximum = 0;
    bool OneProcessor = false;  // Processor alone, else the average of all
    CKvcString Processor;

    static WmiCpuCheckSettings FromNode(const CTwNode& node);
};

enum class WmiMemoryKind { Available, Committed, PagesPerSecond };

struct WmiMemoryCheckSettings {
    WmiMemoryKind Kind = WmiMemoryKind::Available;
    int32_t Limit = 0;  // a minimum for the available memory, else a maximum

    static WmiMemoryCheckSettings FromNode(const CTwNode& node);
};

struct WmiPrinterCheckSettings {
    CKvcString Printer;

    static WmiPrinterCheckSettings FromNode(const CTwNode& node);
};

struct WmiProcessCheckSettings {
    CKvcString Computer;
    CKvcString Process;
    bool MustNotRun = false;
    bool LimitMemory = false;
    int32_t MaxMemory = 0;
    // Instead of one process: every process against WmiProcessMemoryAnyCheckSettings' limit.
    bool AnyProcessMemory = false;

    static WmiProcessCheckSettings FromNode(const CTwNode& node);
};

struct WmiProcessMemoryAnyCheckSettings {
    CKvcString Computer;
    int32_t Limit = 0;
    CKvcString Exclusions;  // "" unless their option is set

    static WmiProcessMemoryAnyCheckSettings FromNode(const CTwNode& node);
};

struct WmiMsmqCheckSettings {
    CKvcString Computer;
    CKvcString Queue;
    bool ByLength = false;  // the queue's length, else its size
    int32_t MaxLength = 0;
    int32_t MaxSize = 0;

    static WmiMsmqCheckSettings FromNode(const CTwNode& node);
};

struct WmiPerfCountersCheckSettings {
    CKvcString Counters;

    static WmiPerfCountersCheckSettings FromNode(const CTwNode& node);
};

struct WmiApplicationCheckSettings {
    CKvcString Services;
    CKvcString Processes;
    CKvcString Counters;

    static WmiApplicationCheckSettings FromNode(const CTwNode& node);
};
