// The dispatcher's result processing: a posted copy's raw result becomes the published state of
// the tree node with the same ID (uncertain handling, reversed result, maintenance, failed
// dependees, error threshold, failure timer, re-notify and re-run), which the queue client then
// reports. Runs on the dispatcher's thread.
#include <exception>
#include <utility>

#include "config/TwNames.h"
#include "config/TwNode.h"
#include "foundation/KvcGuard.h"
#include "foundation/KvcTimeText.h"
#include "kernel/dispatch/MQClient.h"
#include "kernel/dispatch/WThreadDispatcher.h"

namespace {

// Runs a test inside a guard: its value, or 0 when it threw (the error is logged).
template <class Test>
int GuardedTest(int line, const char* text, Test&& test) {
    int value = 0;
    KvcGuardAt(kDispatcherSourceName, line, text, [&] { value = std::forward<Test>(test)(); });
    return value;
}

// A repeated action (re-notify, re-run) is due again once its period has passed since the
// last time; a last time in the future (the clock was stepped back) counts as passed.
void UpdateRepeat(const CTwNodeCfgActionRe& action, int32_t state, int32_t errorCount,
                  int32_t threshold, time_t now, int32_t& due, int32_t& lastTime) {
    due = 0;
    if (action.Enabled == 0 || (state != TW_STATE_ERROR && state != TW_STATE_FAILURE)) return;
    if (errorCount == threshold) {
        lastTime = static_cast<int32_t>(now);
        return;
    }
    if (errorCount < threshold) return;
    const time_t next = static_cast<time_t>(lastTime) + static_cast<time_t>(action.Minutes) * 60;
    if (next < now || lastTime > now) {
        due = 1;
        lastTime = static_cast<int32_t>(now);
    }
}

}  // namespace

CKvcString& CWThreadDispatcher::FormatTimeText(time_t time, CKvcString& out) const {
    return KvcFormatDateTime(time, out, m_dateTimeSettings.DateFormat.c_str(),
                             m_dateTimeSettings.TimeFormat.c_str());
}

void CWThreadDispatcher::ProcessCheckResult(CTwNode& copy) {
    const time_t now = Now();
    CTwNodeSrvcResult& raw = copy.Srvc.Result;
    raw.Explanation.MakePrintable(-1);

    // ---- Uncertain handling, else the reversed result
    const CTwNodeCfgUncertain& uncertain = copy.Cfg.Action.Uncertain;
    const int32_t asError =
        uncertain.UseGlobal != 0 ? m_advancedSettings.UncertainAsError : uncertain.AsError;
    const int32_t asSuccess =
        uncertain.UseGlobal != 0 ? m_advancedSettings.UncertainAsSuccess : uncertain.AsSuccess;
    int32_t result = raw.Result;
    if (result == TW_STATE_UNCERTAIN && (asError != 0 || asSuccess != 0)) {
        result = asSuccess != 0 ? TW_STATE_SUCCESS : TW_STATE_ERROR;
    } else if (copy.Cfg.ReverseResult != 0) {
        if (result == TW_STATE_SUCCESS) {
            result = TW_STATE_ERROR;
        } else if (result == TW_STATE_ERROR) {
            result = TW_STATE_SUCCESS;
        }
    }

    CTwNode* node = FindTreeNode(copy.Cfg.ID);
    // A result for a node that left the tree (reloaded meanwhile) is dropped.
    if (node == nullptr) return;

    int inMaintenance = 0;
    int dependeeDown = 0;
    if (result == TW_STATE_UNCERTAIN || result == TW_STATE_ERROR) {
        inMaintenance =
            GuardedTest(__LINE__, "IsInMaintenance failed", [&] { return IsInMaintenance(copy); });
        dependeeDown =
            GuardedTest(__LINE__, "IsDependeeDown failed", [&] { return IsDependeeDown(copy); });
    }

    // ---- The new published values
    CTwNodeResult& published = node->Result;
    CTwNodeSrvc& srvc = node->Srvc;
    const int32_t mode = node->Cfg.ScanFrequency.Mode;
    auto takeCopyValues = [&](const char* suffix) {
        published.Data.Set(raw.Data);
        const int64_t duration = static_cast<int64_t>(raw.EndTime) - raw.StartTime;
        published.Duration = duration > 0 ? static_cast<int32_t>(duration) : 0;
        published.Explanation.Set(raw.Explanation);
        if (suffix != nullptr) {
            published.Explanation.Append(". ");
            published.Explanation.Append(suffix);
        }
        published.Remark.Set("");
    };
    auto resetFailure = [&] {
        srvc.History.ErrorCount = 0;
        srvc.FirstFailureTime = 0;
        srvc.FirstFailureText.Set("");
    };
    switch (result) {
        case TW_STATE_NONE:
        case TW_STATE_SUCCESS:
            published.State = result;
            takeCopyValues(nullptr);
            resetFailure();
            break;
        case TW_STATE_ON_HOLD:
            published.State = result;
            takeCopyValues(nullptr);
            break;
        case TW_STATE_UNCERTAIN:
        case TW_STATE_ERROR:
            if (inMaintenance != 0) {
                published.State = TW_STATE_MAINTENANCE;
                takeCopyValues(kDispatcherTextInMaintenance);
                resetFailure();
            } else if (dependeeDown != 0) {
                published.State = result == TW_STATE_ERROR && mode != 0
                                      ? TW_STATE_FAILURE_BY_DEPENDEE
                                      : TW_STATE_ERROR_BY_DEPENDEE;
                takeCopyValues(kDispatcherTextDependeeDown);
                ++srvc.History.ErrorCount;
            } else if (result == TW_STATE_UNCERTAIN) {
                published.State = TW_STATE_UNCERTAIN;
                takeCopyValues(nullptr);
                resetFailure();
            } else {
                published.State = mode == 0 ? TW_STATE_ERROR : TW_STATE_FAILURE;
                takeCopyValues(nullptr);
                ++srvc.History.ErrorCount;
            }
            break;
        default:
            break;
    }

    // ---- Error threshold
    const int32_t threshold = node->Cfg.ScanFrequency.ErrorThreshold;
    if ((published.State == TW_STATE_ERROR || published.State == TW_STATE_ERROR_BY_DEPENDEE) &&
        srvc.History.ErrorCount > 0) {
        ApplyErrorThreshold(*node, now);
    }

    // ---- Bookkeeping
    published.Time = static_cast<int32_t>(now);
    published.Busy = 0;
    srvc.ScanInfo.LastScanTime = static_cast<int32_t>(now);
    srvc.Exception = copy.Srvc.Exception;
    // The raw result stays with the node, for the kept results of a later "-restart".
    srvc.Result = raw;

    UpdateRepeat(node->Cfg.Action.ReNotify, published.State, srvc.History.ErrorCount, threshold,
                 now, srvc.ReNotify.Due, srvc.ReNotify.LastTime);
    UpdateRepeat(node->Cfg.Action.ReRun, published.State, srvc.History.ErrorCount, threshold, now,
                 srvc.ReRun.Due, srvc.ReRun.LastTime);

    // History still holds the previous state here: the queue client compares against it.
    if (m_pMQClient) {
        GuardedTest(__LINE__, "OnNodeResult failed", [&] {
            m_pMQClient->OnNodeResult(*node, 1);
            return 0;
        });
    }

    CTwNodeSrvcResultHistory& history = srvc.History;
    history.State = published.State;
    history.Data.Set(published.Data);
    history.Duration = published.Duration;
    history.Explanation.Set(published.Explanation);
    history.Remark.Set(published.Remark);
    history.Time = published.Time;
    if (published.State != TW_STATE_ERROR) srvc.ResultSeen = 1;
}

void CWThreadDispatcher::ApplyErrorThreshold(CTwNode& node, time_t now) const {
    CTwNodeResult& published = node.Result;
    CTwNodeSrvc& srvc = node.Srvc;
    const int32_t threshold = node.Cfg.ScanFrequency.ErrorThreshold;
    const int32_t errors = srvc.History.ErrorCount;
    const int32_t failureState =
        published.State == TW_STATE_ERROR ? TW_STATE_FAILURE : TW_STATE_FAILURE_BY_DEPENDEE;
    auto startFailureTimer = [&] {
        srvc.FirstFailureTime = static_cast<int32_t>(now);
        FormatTimeText(now, srvc.FirstFailureText);
    };
    auto clearRepeats = [&] {
        srvc.ReNotify.Due = 0;
        srvc.ReNotify.LastTime = 0;
        srvc.ReRun.Due = 0;
        srvc.ReRun.LastTime = 0;
    };

    if (errors < threshold) {
        published.Remark.Format(kDispatcherRemarkMoreErrors, threshold - errors);
        clearRepeats();
        return;
    }
    if (errors == threshold) {
        published.State = failureState;
        published.Remark.Format(kDispatcherRemarkDownFor, 0, 0);
        startFailureTimer();
        clearRepeats();
        return;
    }
    if (srvc.FirstFailureTime == 0) startFailureTimer();
    published.State = failureState;
    // A failure time in the future (the clock was stepped back) shows as just begun.
    const time_t down = now - srvc.FirstFailureTime;
    const time_t minutes = down > 0 ? down / 60 : 0;
    published.Remark.Format(kDispatcherRemarkDownFor, static_cast<int>(minutes / 60),
                            static_cast<int>(minutes % 60));
}

int CWThreadDispatcher::IsInMaintenance(const CTwNode& node) const {
    const CTwNodeCfgActionMaintenance& own = node.Cfg.Action.Maintenance;
    return IsInSchedule(own.Enabled != 0 ? own.Schedule : m_globalMaintenance, Now());
}

int CWThreadDispatcher::IsInSchedule(const CTwCfgScheduleList& schedule, time_t now) const {
    CKvcString text(schedule.Text);
    text.Trim();
    if (text.IsEmpty()) return 0;
    for (int index = 0; index < kTwMaxScheduleItems; ++index) {
        const CTwCfgSchedule item = schedule.GetItem(index);
        if (item.StartTime <= 0) return 0;
        TwTimeValue timeOfDay;
        timeOfDay.Set(item.StartTime);
        const time_t length = static_cast<time_t>(item.Hours) * 3600;
        // Each window starts at the item's local time of day in the offset of its own date,
        // so a window keeps its wall-clock start across a daylight-saving change.
        if (item.DayMode != 0) {
            TwTimeValue start;
            start.Set(item.Date);
            start.SetTimeOfDay(timeOfDay.Hour, timeOfDay.Minute, timeOfDay.Second);
            if (start.Time <= now && now <= start.Time + length) return 1;
            continue;
        }
        std::array<time_t, 7> starts{};
        const int count = item.WeeklyStarts(now, starts);
        for (int i = 0; i < count; ++i) {
            if (starts[i] <= now && now <= starts[i] + length) return 1;
        }
    }
    return 0;
}

int CWThreadDispatcher::IsDependeeDown(const CTwNode& node) const {
    const long id = node.Cfg.ID;
    Trace(1, "Dependency Check for node [%ld]: Starting...\n", id);
    // The list's cursor moves as it is walked: walk a copy.
    CKvcListNum dependees(node.Srvc.DependeeIds);
    for (int other = dependees.GetFirst(); other != KVC_LISTNUM_END; other = dependees.GetNext()) {
        if (other == node.Cfg.ID) continue;
        const CTwNode* dependee = FindTreeNode(other);
        if (dependee != nullptr && TwIsBadState(dependee->Srvc.History.State)) {
            Trace(1, "Dependency Check for node [%ld]: Finished (found)\n", id);
            return 1;
        }
    }
    Trace(1, "Dependency Check for node [%ld]: Finished (not found)\n", id);
    return 0;
}
