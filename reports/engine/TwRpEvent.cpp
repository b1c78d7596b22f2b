/*
 * Turns one check's result rows into closed periods and sums their seconds by result class. Rows
 * are closed first, since the totals rely on each event's From and To; the sums then feed the
 * duration and percentage figures. All state lies in the buffers and records the caller passes.
 */
#include "reports/engine/TwRpEvent.h"

void CTwRpRecordAvailability::Reset() {
    DisplayName = "";
    Folder = "";
    CheckTypeName = "";
    CheckId = 0;
    CheckTypeId = 0;
    From = 0;
    To = 0;
    for (int32_t& counter : Seconds) counter = 0;
}

bool TwRpClassOf(int32_t result, TwRpClass& out) {
    // Indexed by result id: 2 and 3 both count as Failure, 6 and 7 as DepFailure. The range check
    // below must match the table's length.
    static const TwRpClass kByResult[] = {
        TwRpClass::NotProcessed, TwRpClass::Success,     TwRpClass::Failure,
        TwRpClass::Failure,      TwRpClass::Maintenance, TwRpClass::OnHold,
        TwRpClass::DepFailure,   TwRpClass::DepFailure,  TwRpClass::Uncertain};
    if (result < 0 || result > 8) return false;
    out = kByResult[result];
    return true;
}

void CTwRpRecordAvailability::Add(const CTwRpEvent& event) {
    TwRpClass which;
    if (TwRpClassOf(event.Result, which)) Counter(which) += event.To - event.From;
}

// With a period of 100 to 200 and rows at 40, 80 and 150, row 40 is skipped, row 80 covers 100 to
// 150, and 150 to 200 becomes not monitored. A further row at 250 would let row 150 keep its
// result until 200.
void TwRpCloseEvents(std::vector<CTwRpEvent>& buffer, int32_t from, int32_t to,
                     std::vector<CTwRpEvent>& closed) {
    if (buffer.empty()) return;
    // Of the rows before the period only the last one tells the state at its start; the
    // earlier ones (several rows of that latest second among them) are used up.
    size_t first = 0;
    while (first + 1 < buffer.size() && buffer[first + 1].From < from) {
        buffer[first].Skip = 1;
        ++first;
    }
    CTwRpEvent& start = buffer[first];
    if (start.From >= from) {
        // Copied before the insert, which invalidates start. A row exactly at from makes this
        // filler zero seconds long, and it is dropped below.
        CTwRpEvent unknown = start;
        unknown.From = from;
        unknown.Result = 0;
        unknown.Explanation = TwRpText::kNotMonitored;
        buffer.insert(buffer.begin() + static_cast<std::ptrdiff_t>(first), unknown);
    } else {
        start.From = from;
    }
    const size_t n = buffer.size();
    for (size_t i = first; i < n; ++i) {
        CTwRpEvent& event = buffer[i];
        if (i + 1 < n) {
            event.To = buffer[i + 1].From;
        } else if (event.From > to) {
            buffer[i - 1].To = to;
            event.Skip = 1;
        } else {
            event.To = to;
            event.Result = 0;
            event.Explanation = TwRpText::kNotMonitored;
        }
    }
    for (size_t i = first; i < n; ++i) {
        const CTwRpEvent& event = buffer[i];
        if (event.Skip != 0 || event.From >= event.To) continue;
        closed.push_back(event);
        if (closed.back().To > to) closed.back().To = to;
    }
}

void TwRpFormatDuration(int32_t seconds, CKvcString& out) {
    out.Format("%03d %02d:%02d:%02d", seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60,
               seconds % 60);
}

double TwRpPercent(int32_t seconds, int32_t length) {
    if (length <= 0) return 0.0;
    return static_cast<double>(seconds) / static_cast<double>(length) * 100.0;
}

double TwRpBarPercent(int32_t seconds, int32_t length) {
    const double percent = TwRpPercent(seconds, length);
    // For example, 300 of 86400 seconds is about 0.35 percent and gives 1, while 0 stays 0.
    return percent > 0.0 && percent < 1.0 ? 1.0 : percent;
}
