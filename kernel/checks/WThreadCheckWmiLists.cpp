// The list checks of CWThreadCheckWmi: performance counter conditions, and the services,
// processes and counters of an application family.
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/KvcListString.h"
#include "foundation/KvcValidate.h"
#include "kernel/checks/WThreadCheckWmi.h"
#include "kernel/checks/WmiCheckSettings.h"
#include "platform/text/AsciiCase.h"

namespace {

// The items of a list text ("," or ";"), trimmed, unique without case and sorted; those that
// begin with "!" are left out.
std::vector<std::string> ListItems(const char* text) {
    CKvcListString list;
    list.Parse(text, 0);
    std::vector<std::string> items;
    // The walk uses the list's own cursor. "!Spooler,W32Time" gives W32Time alone.
    for (const char* item = list.GetFirst(); item != nullptr; item = list.GetNext()) {
        if (item[0] != '!') items.emplace_back(item);
    }
    return items;
}

void AddTo(CKvcString& list, const std::string& entry) {
    if (!list.IsEmpty()) list.Append(", ");
    list.Append(entry.c_str());
}

// The non-empty parts, each "label" with the list in brackets, joined by "; ".
std::string Joined(std::initializer_list<std::pair<const char*, const CKvcString*>> parts) {
    // Two filled lists give "label: [a, b]; label: [c]". When all are empty the result is an empty
    // text, which CheckPerfCounters writes as it is.
    std::string text;
    for (const auto& [label, list] : parts) {
        if (list->IsEmpty()) continue;
        if (!text.empty()) text += "; ";
        text += std::string(label) + ": [" + list->str() + "]";
    }
    return text;
}

std::string Trimmed(const std::string& text) {
    CKvcString out(text.c_str());
    out.Trim();
    return out.str();
}

// A limit of a process item: a number, else -1 (no limit).
int32_t Limit(const std::string& text) {
    // Blank or non-numeric text becomes -1. Callers test for >= 0, so a limit of 0 is still a real
    // limit.
    const std::string trimmed = Trimmed(text);
    if (trimmed.empty() || KvcIsNumeric(trimmed.c_str()) == 0) return -1;
    return static_cast<int32_t>(std::strtol(trimmed.c_str(), nullptr, 10));
}

}  // namespace

// Tries the operators in the table's order, not in the order they stand in the text, and cuts the
// condition at the first one found. "Size<A>=5" is therefore split at ">=" into name "Size<A",
// code 6 and value "5". Nothing is assigned without a match, so a caller can detect that case by
// presetting op.
void CWThreadCheckWmi::ParseCondition(const char* text, CKvcString& name, int32_t& op,
                                      CKvcString& value) {
    struct Operator {
        const char* Text;
        int32_t Code;
    };
    // The two-character operators must stay ahead of the single ones they contain. If "=" were
    // tried first, "Free>=10" would become name "Free>", code 1 and value "10".
    static constexpr Operator kOperators[] = {{">=", 6}, {"<=", 4}, {"!=", 2},
                                              {"<", 3},  {">", 5},  {"=", 1}};
    const std::string condition = text != nullptr ? text : "";
    for (const Operator& candidate : kOperators) {
        const size_t at = condition.find(candidate.Text);
        if (at == std::string::npos) continue;
        const size_t start = at + std::char_traits<char>::length(candidate.Text);
        // A repeat of the same operator ends the value, so "a=5=6" yields "5". An operator from
        // further down the table stays inside it, so "a<5=6" yields "5=6".
        const size_t next = condition.find(candidate.Text, start);
        name = Trimmed(condition.substr(0, at)).c_str();
        value = Trimmed(condition.substr(
                            start, next == std::string::npos ? std::string::npos : next - start))
                    .c_str();
        op = candidate.Code;
        return;
    }
}

// Both branches reduce to the sign of order, so one switch serves numbers and texts. Value "95"
// with op 3 and expected "90" gives order 1 and the answer 0. A null text is compared as an empty
// one, which counts as 0 when numeric.
int CWThreadCheckWmi::CompareValues(int numeric, const char* value, int32_t op,
                                    const char* expected) {
    int order = 0;
    if (numeric != 0) {
        // 64 bits: byte counters pass 2 GiB; "12.7" stops at the dot.
        const long long a = std::strtoll(value != nullptr ? value : "", nullptr, 10);
        const long long b = std::strtoll(expected != nullptr ? expected : "", nullptr, 10);
        order = a < b ? -1 : a > b ? 1 : 0;
    } else {
        order = tw::platform::text::CompareNoCase(value != nullptr ? value : "",
                                                  expected != nullptr ? expected : "");
    }
    switch (op) {
        case 1:
            return order == 0 ? 1 : 0;
        case 2:
            return order != 0 ? 1 : 0;
        case 3:
            return order < 0 ? 1 : 0;
        case 4:
            return order <= 0 ? 1 : 0;
        case 5:
            return order > 0 ? 1 : 0;
        case 6:
            return order >= 0 ? 1 : 0;
        default:
            return 0;
    }
}

// Sorts the items into the four lists; a condition that holds means in range. For
// "Processor:_Total:Load<90" a value of 95 adds "Load (_Total)=95" to OutOfRange, while 40 would
// go to InRange. Entries are appended and nothing is cleared, so the caller passes fresh lists.
void CWThreadCheckWmi::EvaluateCounters(const char* list, CounterLists& lists) {
    for (const std::string& item : ListItems(list)) {
        // object:instance:condition; the condition keeps any further ":".
        const size_t first = item.find(':');
        // Missing colons travel on as npos. Without a first colon the whole item is the object;
        // without a second one the instance runs to the end of the item, because substr cuts the
        // oversized length. Either way the condition is empty and the item ends in NoOperator.
        const size_t second = first == std::string::npos ? first : item.find(':', first + 1);
        const std::string object = item.substr(0, first);
        if (Trimmed(object).empty()) continue;
        const std::string instance =
            first == std::string::npos ? "" : item.substr(first + 1, second - first - 1);
        const std::string condition = second == std::string::npos ? "" : item.substr(second + 1);
        CKvcString name, expected;
        int32_t op = 0;  // left as it is by a condition without an operator
        ParseCondition(condition.c_str(), name, op, expected);
        if (op == 0) {
            AddTo(lists.NoOperator, item);
            continue;
        }
        // Conditions on several instances of one counter must tell them apart.
        const std::string where = Trimmed(instance);
        const std::string label = where.empty() ? name.str() : name.str() + " (" + where + ")";
        int32_t numeric = 0;
        // Zeroed and one byte longer than the size passed, so the text still ends in a zero when
        // 2048 characters are filled.
        char value[2049] = {};
        if (Wmi().GetWmiPerfData(object.c_str(), instance.c_str(), name.c_str(), &numeric, value,
                                 2048) != 0) {
            AddTo(lists.NotInstalled, label);
            continue;
        }
        const std::string entry = label + "=" + value;
        AddTo(CompareValues(numeric, value, op, expected.c_str()) != 0 ? lists.InRange
                                                                       : lists.OutOfRange,
              entry);
    }
}

// A counter out of range makes an error even when others could not be read, and an unread one
// rules out success. The explanation names all filled groups whatever the state. A list without
// usable items gives uncertain with an empty explanation.
void CWThreadCheckWmi::CheckPerfCounters(CTwNode& node) {
    CounterLists lists;
    EvaluateCounters(WmiPerfCountersCheckSettings::FromNode(node).Counters.c_str(), lists);
    const bool unread = !lists.NotInstalled.IsEmpty() || !lists.NoOperator.IsEmpty();
    const int32_t state = !lists.OutOfRange.IsEmpty() ? kCheckStateError
                          : unread                    ? kCheckStateUncertain
                          : !lists.InRange.IsEmpty()  ? kCheckStateSuccess
                                                      : kCheckStateUncertain;
    const std::string explanation =
        Joined({{"Performance Counter value(s) out of range", &lists.OutOfRange},
                {"Performance Counters not installed", &lists.NotInstalled},
                {"Performance Counter condition(s) without an operator", &lists.NoOperator},
                {"Performance Counters in range", &lists.InRange}});
    WriteResult(node, state, "", explanation.c_str());
}

// Gathers all services, processes and counters before judging, so the explanation can name every
// entry of the group that decides. A stopped service does not keep the later queries from running.
void CWThreadCheckWmi::CheckApplication(CTwNode& node) {
    const WmiApplicationCheckSettings settings = WmiApplicationCheckSettings::FromNode(node);

    // Services: anything from a "<" on is not part of the name.
    CKvcString serviceMissing, serviceRunning, serviceStopped;
    for (const std::string& item : ListItems(settings.Services.c_str())) {
        const std::string service = Trimmed(item.substr(0, item.find('<')));
        char name[512] = {};
        char state[512] = {};
        if (Wmi().GetServiceState(service.c_str(), name, 511, state, 511) != 0) {
            AddTo(serviceMissing, service);
        } else if (tw::platform::text::EqualsNoCase(state, "running")) {
            AddTo(serviceRunning, service);
        } else {
            AddTo(serviceStopped, service);
        }
    }

    // Processes: "name<cpu:memory>" with optional limits.
    CKvcString processUnknown, processStopped, processCpu, processMemory, processRunning;
    for (std::string item : ListItems(settings.Processes.c_str())) {
        // The loop works on a copy of each item because ">" is removed here. "db<80:2000>" gives
        // cpuLimit 80 and memoryLimit 2000; "db<:2000>" leaves the CPU without a limit, and
        // "db<80>" the memory.
        std::erase(item, '>');
        const size_t open = item.find('<');
        const std::string process = Trimmed(item.substr(0, open));
        int32_t cpuLimit = -1, memoryLimit = -1;
        if (open != std::string::npos) {
            const std::string limits = item.substr(open + 1);
            const size_t colon = limits.find(':');
            cpuLimit = Limit(limits.substr(0, colon));
            memoryLimit = colon == std::string::npos ? -1 : Limit(limits.substr(colon + 1));
        }
        int32_t running = 1;
        if (Wmi().GetProcessState(process.c_str(), &running) != 0) {
            AddTo(processUnknown, process);
            continue;
        }
        if (running == 0) {
            AddTo(processStopped, process);
            continue;
        }
        int32_t cpu = -1, memory = -1;
        // Usage is queried only where a limit is set. Otherwise it stays -1 and is neither
        // compared nor shown.
        if (cpuLimit >= 0 && Wmi().GetProcessCpu(process.c_str(), &cpu) != 0) cpu = -1;
        if (memoryLimit >= 0 && Wmi().GetProcessMemory(process.c_str(), &memory) != 0) {
            memory = -1;
        }
        // Only a value above the limit counts, so 80% passes a limit of 80. A process over both
        // limits is listed for CPU alone, since memory is tested in the else branch.
        if (cpu >= 0 && cpu > cpuLimit) {
            AddTo(processCpu, process + " (" + std::to_string(cpu) + "%)");
        } else if (memory >= 0 && memory > memoryLimit) {
            AddTo(processMemory, process + " (" + std::to_string(memory) + "MB)");
        } else {
            std::string entry = process;
            if (cpu >= 0) entry += " (" + std::to_string(cpu) + "%)";
            if (memory >= 0) entry += " (" + std::to_string(memory) + "MB)";
            AddTo(processRunning, entry);
        }
    }

    CounterLists counters;
    EvaluateCounters(settings.Counters.c_str(), counters);

    // The first rule that applies.
    int32_t state = kCheckStateUncertain;
    std::string explanation;
    // The order of the branches is the order of importance: a stopped service gives an error even
    // when a counter is not installed. Each branch names just its own groups, so a process over
    // its CPU limit goes unmentioned while a service is stopped.
    if (!serviceStopped.IsEmpty() || !processStopped.IsEmpty()) {
        state = kCheckStateError;
        explanation = Joined({{"Service(s) not running", &serviceStopped},
                              {"Process(es) not running", &processStopped}});
    } else if (!processCpu.IsEmpty()) {
        state = kCheckStateError;
        explanation = Joined({{"Process(es) consume too much CPU", &processCpu}});
    } else if (!processMemory.IsEmpty()) {
        state = kCheckStateError;
        explanation = Joined({{"Process(es) consume too much memory", &processMemory}});
    } else if (!counters.OutOfRange.IsEmpty()) {
        state = kCheckStateError;
        explanation = Joined({{"Perf. Counter value(s) out of range", &counters.OutOfRange}});
    } else if (!serviceMissing.IsEmpty() || !processUnknown.IsEmpty() ||
               !counters.NotInstalled.IsEmpty() || !counters.NoOperator.IsEmpty()) {
        explanation =
            Joined({{"Service(s) not installed", &serviceMissing},
                    {"Process(es) cannot be checked", &processUnknown},
                    {"Perf. Counters not installed", &counters.NotInstalled},
                    {"Perf. Counter condition(s) without an operator", &counters.NoOperator}});
    } else if (!serviceRunning.IsEmpty() || !processRunning.IsEmpty()) {
        // Counters in range only add to this text. With neither a running service nor a running
        // process they lead to the last branch, which stays uncertain.
        state = kCheckStateSuccess;
        explanation = Joined({{"Service(s) running", &serviceRunning},
                              {"Process(es) running", &processRunning},
                              {"Perf. Counters in range", &counters.InRange}});
    } else {
        explanation = "No Service or Process to check.";
    }
    WriteResult(node, state, "", explanation.c_str());
}
