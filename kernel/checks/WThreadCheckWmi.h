// CWThreadCheckWmi: the check thread of kind 14. Services, application families, event logs,
// sessions, CPU, disks, memory, printers, processes, message queues and performance counters
// of a computer, read through the probe library on a connection that lives for one check.
// Runs one step below normal priority. Everything but construction runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/KvcString.h"
#include "kernel/checks/WThreadCheckWmiBase.h"

// Source name of the error record of an exception out of a check function.
inline constexpr const char* kCheckWmiSourceName = "ThreadCheckWmi";
// The most processors the CPU check averages.
inline constexpr int kCheckWmiMaxProcessors = 32;

class CWThreadCheckWmi : public CWThreadCheckWmiBase {
public:
    CWThreadCheckWmi(int32_t index, const char* name);
    ~CWThreadCheckWmi() override;

    // One function per check type; each writes the node's result.
    void CheckService(CTwNode& node);
    void CheckEventLog(CTwNode& node);
    void CheckTerminalServer(CTwNode& node);
    void CheckCpu(CTwNode& node);
    void CheckDisks(CTwNode& node);
    void CheckMemory(CTwNode& node);
    void CheckPrinter(CTwNode& node);
    void CheckProcess(CTwNode& node);
    void CheckProcessMemoryAny(CTwNode& node);
    void CheckMsmq(CTwNode& node);
    void CheckPerfCounters(CTwNode& node);
    void CheckApplication(CTwNode& node);

    // A condition "name op value": the first of ">=", "<=", "!=", "<", ">", "=" found anywhere
    // in the text; name before it, value up to the next occurrence (or the end), both trimmed.
    // Without any operator the outputs stay as they are (operator 3 and empty texts to start).
    static void ParseCondition(const char* text, CKvcString& name, int32_t& op, CKvcString& value);
    // 1 when value stands in the operator's relation to expected: as whole numbers (64 bits,
    // leading blanks and a sign, up to the first other character) when numeric, else as texts
    // without letter case. 0 for an unknown operator.
    static int CompareValues(int numeric, const char* value, int32_t op, const char* expected);

protected:
    int OnStart() override;
    int OnStop() override;
    void DoCheck(CTwNode& node) override;
    // The connection of one check: uncertain with its text when it fails; it is closed after
    // every check, one whose function threw included.
    bool PrepareCheck(CTwNode& node) override;
    void FinishCheck() override;

private:
    // CheckProcessMemoryAny when the options ask for it (position 2), else CheckProcess.
    void CheckProcessByOptions(CTwNode& node);
    // The counter lists of one evaluation, each joined by ", ".
    struct CounterLists {
        CKvcString NotInstalled;
        CKvcString NoOperator;  // items whose condition holds no operator, as written
        CKvcString InRange;
        CKvcString OutOfRange;
    };
    void EvaluateCounters(const char* list, CounterLists& lists);
};

// The kernel's factory of the kind.
std::unique_ptr<CWThread> CreateCWThreadCheckWmi(int index, const char* name);
