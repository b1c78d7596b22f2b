/*
 * Answers database checks by handing each check's driver calls to a detached helper thread and
 * waiting for it in short steps. CheckOdbc and CheckQuery both put their inputs and results in
 * shared objects, pass a lambda to RunBounded and read the results only when it answers Returned.
 * OnStart has to run first, as it loads the probe and creates m_pAdo; if either fails the thread
 * still runs and the check that needs it answers uncertain. After a query, the helper's
 * QueryOutcome tells how far the read got, and MatchResponse judges the text through
 * CompareValues.
 */
#include "kernel/checks/WThreadCheckMsDb.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "config/TwNames.h"
#include "config/TwServerSettings.h"
#include "config/TwStatsTables.h"
#include "kernel/checks/CheckOptions.h"
#include "probes/common/ProbeText.h"

namespace {

// The two halves of "first||second"; the second is "" without a separator.
void SplitPair(const char* text, std::string& first, std::string& second) {
    const std::string all = text != nullptr ? text : "";
    // Splits at the first separator only: "5||10" gives "5" and "10", while "a||b||c" gives "a"
    // and "b||c". Without a separator find returns npos, and substr(0, npos) is the whole text.
    const size_t at = all.find("||");
    first = all.substr(0, at);
    second = at == std::string::npos ? std::string() : all.substr(at + 2);
}

CKvcString Normalised(const char* text) {
    CKvcString out(text != nullptr ? text : "");
    out.Trim();
    out.MakeLower();
    return out;
}

// A decimal number that is the whole text ("12", "-3.75", "1e3"); false for anything else.
bool ParseNumber(const char* text, double& out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Rejects a text without a leading number, including "", one with trailing characters such as
    // "12abc", and one that overflows to infinity such as "1e999". In each case out keeps its old
    // value.
    if (end == text || *end != '\0' || !std::isfinite(value)) return false;
    // strtod also reads "nan", "inf" and hexadecimal texts; only decimal numbers count here.
    for (const char* p = text; p != end; ++p) {
        // The scan starts at the text's first character, so a leading blank that strtod skipped is
        // refused as well, and so is a capital E. CompareValues trims and lower-cases before it
        // calls.
        if (std::strchr("0123456789+-.e", *p) == nullptr) return false;
    }
    out = value;
    return true;
}

// A field's value as the response text of a numeric comparison; false when it is no number.
bool NumberText(const KvcAdoValue& value, CKvcString& out) {
    switch (value.kind) {
        case KvcAdoValue::Kind::Null:
            // A database null counts as zero, so in number mode it equals an expected "0" instead
            // of being reported as a missing field.
            out = "0";
            return true;
        case KvcAdoValue::Kind::Integer:
            out = std::to_string(value.integer);
            return true;
        case KvcAdoValue::Kind::Real: {
            if (!std::isfinite(value.real)) return false;
            char buffer[64];
            // Fifteen significant digits keep binary rounding out of the text: 0.1 prints as
            // "0.1", where seventeen digits would give "0.10000000000000001". A large value may
            // print as "1e+20", which ParseNumber accepts.
            std::snprintf(buffer, sizeof buffer, "%.15g", value.real);
            out = buffer;
            return true;
        }
        case KvcAdoValue::Kind::Text: {
            // Decimal columns come as text, so that no digit is lost.
            CKvcString text(value.text);
            text.Trim();
            double number = 0;
            if (!ParseNumber(text.c_str(), number)) return false;
            // The number is parsed only as a test; the trimmed text itself is handed on, so
            // "12.50" is later shown as "12.50".
            out = text;
            return true;
        }
        default:
            return false;
    }
}

// A time-out in seconds as the wait takes it: none below 0, at most a day.
long Bounded(long seconds) { return std::clamp(seconds, 0L, 86400L); }

std::string NoAnswer(long seconds) {
    return "the database did not answer within " + std::to_string(seconds) + " seconds";
}

// What a query check's helper thread reports back.
struct QueryOutcome {
    // The helper thread sets the stage and the check thread reads it after the wait ended with
    // Returned. Failed is the starting value, so an outcome that was never filled in cannot pass
    // for a successful read.
    enum class Stage { Failed, NoRecord, NoField, Read };
    Stage stage = Stage::Failed;
    CKvcString error;     // the CKvcAdo's last error when Failed
    CKvcString response;  // when Read
};

}  // namespace

std::unique_ptr<CWThread> CreateCWThreadCheckMsDb(int index, const char* name) {
    return std::make_unique<CWThreadCheckMsDb>(index, name);
}

CWThreadCheckMsDb::CWThreadCheckMsDb(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::MsDb), index, name),
      m_probeLibraryPath(CProbeModule::PathBesideProgram(ODBCPROBE_FILE_NAME)) {
    ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTwTraceKey, kMsDbTraceValue);
}

CWThreadCheckMsDb::~CWThreadCheckMsDb() = default;

int CWThreadCheckMsDb::OnStart() {
    // The order matters: MakeAdo passes m_traceFile to Init, so the trace file is fetched before
    // it. The base class's result is returned whatever becomes of the CKvcAdo and the probe.
    const int result = CWThreadCheck::OnStart();
    GetTraceFile(m_traceFile);
    m_pAdo = MakeAdo();
    LoadOdbcProbe();
    return result;
}

std::shared_ptr<CKvcAdo> CWThreadCheckMsDb::MakeAdo() {
    const long connection = m_driverTimeouts ? m_connectionTimeoutSeconds : 0;
    const long command = m_driverTimeouts ? m_commandTimeoutSeconds : 0;
    std::shared_ptr<CKvcAdo> ado(new (std::nothrow)
                                     CKvcAdo(GetName().c_str(), connection, command, 2, 1));
    // A failed allocation and a failed Init both end as a null pointer, which is the one condition
    // CheckQuery has to test.
    if (ado && ado->Init(m_traceFile.c_str()) != 0) ado.reset();
    return ado;
}

namespace {

// One counter serves all threads of this kind. It needs no destructor, so a detached helper may
// still count down while the process is ending.
std::atomic<int32_t>& CallCount() {
    static std::atomic<int32_t> count{0};
    return count;
}

}  // namespace

int32_t CWThreadCheckMsDb::RunningCalls() { return CallCount().load(); }

// The helper and the waiter share Pending through a shared_ptr, because the helper may finish long
// after this method has returned and its stack frame is gone. A call that has returned wins over a
// stop, and a stop wins over the time-out.
MsDbWait CWThreadCheckMsDb::RunBounded(std::function<void()> call, uint32_t limitMs) {
    struct Pending {
        std::mutex mutex;
        std::condition_variable returned;
        bool done = false;
    };
    auto pending = std::make_shared<Pending>();
    // Counted before the thread exists, so RunningCalls never misses a call that has been started
    // but not yet scheduled.
    ++CallCount();
    try {
        std::thread([pending, call]() mutable {
            call();
            // What the call owns goes before the call counts as ended.
            call = nullptr;
            // Counting down before done is set means that a caller who gets Returned no longer
            // finds its own call in RunningCalls. Setting done under the mutex also makes
            // everything the call wrote visible to the waiter.
            --CallCount();
            const std::lock_guard<std::mutex> lock(pending->mutex);
            pending->done = true;
            pending->returned.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the call runs here, bounded only by the driver's own time-outs.
        call();
        // The lambda took a copy of the call, so the original was still usable here. The helper
        // never ran, hence this is the single decrement that matches the increment above.
        --CallCount();
        return MsDbWait::Returned;
    }
    // Real time: the driver waits on the network, not on the check clock.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::unique_lock<std::mutex> lock(pending->mutex);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // The last step is cut to the time that is left. If the end passes between two clock
        // readings the step is negative, and wait_for then just tests done and comes back at once.
        const auto step = std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(kMsDbWaitStepMs));
        if (pending->returned.wait_for(lock, step, [&] { return pending->done; })) {
            return MsDbWait::Returned;
        }
        // Looked at after each step, so a stop is noticed within about 200 ms even when the limit
        // is many seconds away.
        if (IsStopRequested()) return MsDbWait::Stopped;
        if (std::chrono::steady_clock::now() >= end) return MsDbWait::TimedOut;
    }
}

void CWThreadCheckMsDb::LoadOdbcProbe() {
    CKvcString error;
    if (m_odbcModule.Open(m_probeLibraryPath.c_str(), error) != 0) {
        Trace(1, "Load ODBC module [%s] failed: %s\n", m_probeLibraryPath.c_str(), error.c_str());
        return;
    }
    if (!m_odbcModule.Bind("ODBCInitialize", m_initialize) ||
        !m_odbcModule.Bind("ODBCShutdown", m_shutdown) ||
        !m_odbcModule.Bind("ODBCCheckDatabase", m_checkDatabase)) {
        Trace(1, "ODBC module [%s] lacks an entry point\n", m_probeLibraryPath.c_str());
        m_odbcModule.Close();
        return;
    }
    // Handle 0 means that initialising failed. The library is closed then, so IsOpen alone tells
    // CheckOdbc and OnStop that both the functions and the handle can be used.
    m_probeHandle = 0;
    m_initialize(GetIndex(), &m_probeHandle);
    Trace(1, "ODBCInitialize, handle: %d\n", m_probeHandle);
    if (m_probeHandle == 0) m_odbcModule.Close();
}

int CWThreadCheckMsDb::OnStop() {
    if (m_odbcModule.IsOpen()) {
        // Shutdown comes before Close, because m_shutdown points into the library.
        m_shutdown(m_probeHandle);
        m_odbcModule.Close();
        m_probeHandle = 0;
    }
    // Not in use by a helper thread: an abandoned call takes its own CKvcAdo along.
    if (m_pAdo) {
        m_pAdo->Disconnect();
        m_pAdo->Uninit();
        m_pAdo.reset();
    }
    return CWThreadCheck::OnStop();
}

void CWThreadCheckMsDb::DoCheck(CTwNode& node) {
    static constexpr CheckTableRow<CWThreadCheckMsDb> kRows[] = {
        {TW_CHECK_ODBC, &CWThreadCheckMsDb::CheckOdbc},
        {TW_CHECK_DATABASE_QUERY, &CWThreadCheckMsDb::CheckQuery},
    };
    static constexpr CheckTable<CWThreadCheckMsDb> kTable = {
        kMsDbSourceName, kCheckStateUncertain, {}, kRows};
    RunCheckTable(node, kTable);
}

void CWThreadCheckMsDb::CheckOdbc(CTwNode& node) {
    if (!m_odbcModule.IsOpen()) {
        WriteResult(node, kCheckStateUncertain, "", kMsDbTextOdbcNotLoaded);
        return;
    }
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CKvcString password(function.Text3);
    // Works on a copy, so the node's configuration keeps the scrambled form.
    password.Unscramble();
    // The helper thread's own copies: it may outlive this check. The probe library stays
    // mapped after it is closed (it is linked not to unload), and its handle keeps the ODBC
    // environment alive for a call under way.
    struct Call {
        std::string source, user, password;
        char buffer[kMsDbProbeBufferSize] = {};
        int32_t result = -1;
    };
    auto call = std::make_shared<Call>();
    call->source = function.Text7.str();
    call->user = function.Text1.str();
    call->password = password.str();
    // The function pointer and the handle are copied so that the lambda does not touch this
    // object, which may be gone by the time an abandoned call returns.
    const OdbcProbeCheckDatabaseFn check = m_checkDatabase;
    const int32_t handle = m_probeHandle;
    // With the default of 15 seconds the wait is 15 * 1000 + 2000 = 17000 ms. The probe is told of
    // 511 bytes, so the zeroed last byte of the 512 still ends the text.
    const MsDbWait wait = RunBounded(
        [call, check, handle] {
            call->result = check(handle, call->source.c_str(), call->user.c_str(),
                                 call->password.c_str(), call->buffer, kMsDbProbeBufferSize - 1);
        },
        static_cast<uint32_t>(Bounded(m_connectionTimeoutSeconds)) * 1000u + kMsDbGraceMs);
    if (wait == MsDbWait::Stopped) {
        Trace(1, "ODBCCheckDatabase DSN=[%s]: abandoned at the thread's stop\n",
              function.Text7.c_str());
        AbandonCheck();
        return;
    }
    std::string reason;
    int32_t result = -1;
    // After a time-out the helper may still be writing to the buffer, so neither it nor
    // call->result is read. The result stays -1, which leads to the error branch with the NoAnswer
    // text.
    if (wait == MsDbWait::TimedOut) {
        reason = NoAnswer(Bounded(m_connectionTimeoutSeconds));
    } else {
        result = call->result;
        // The probe masks the password itself; a probe that does not cannot show it either.
        reason = probetext::Masked(call->buffer, password.c_str());
    }
    Trace(1, "ODBCCheckDatabase DSN=[%s] user=[%s] password=[%s]: %d %s\n", function.Text7.c_str(),
          function.Text1.c_str(), KvcAdoText::kMask, result, reason.c_str());
    if (result == 0) {
        WriteResult(node, kCheckStateSuccess, "", kMsDbTextRunning);
    } else if (reason.empty()) {
        WriteResult(node, kCheckStateError, "", kMsDbTextNotRunning);
    } else {
        WriteResultF(node, kCheckStateError, "", "%s: %s", kMsDbTextNotRunning, reason.c_str());
    }
}

int32_t CWThreadCheckMsDb::CompareValues(const char* value, const char* expected, int32_t mode) {
    const CKvcString a = Normalised(value);
    const CKvcString b = Normalised(expected);
    // The mode can turn the order round: "12.75" against "9" gives 1 as numbers, but -1 as texts,
    // because '1' sorts before '9'. In mode 1 an empty text is not comparable.
    if (mode == 1) {
        double left = 0, right = 0;
        if (!ParseNumber(a.c_str(), left) || !ParseNumber(b.c_str(), right)) {
            return kMsDbNotComparable;
        }
        return left > right ? 1 : (left < right ? -1 : 0);
    }
    const int c = std::strcmp(a.c_str(), b.c_str());
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

MsDbMatch CWThreadCheckMsDb::MatchResponse(const char* response, const char* expected,
                                           const char* operators, const CKvcString& options,
                                           int32_t mode) {
    std::string expected1, expected2, operator1, operator2;
    SplitPair(expected, expected1, expected2);
    SplitPair(operators, operator1, operator2);
    const bool both = CheckOptionIs(options, 1);
    const bool either = CheckOptionIs(options, 2);

    const int32_t c1 = CompareValues(response, expected1.c_str(), mode);
    // Has to be caught before the operator is applied: the marker is a large positive number and
    // would otherwise pass for "greater".
    if (c1 == kMsDbNotComparable) return MsDbMatch::Mismatch;
    bool matched = TwIsCompareSatisfied(std::atoi(operator1.c_str()), c1) != 0;
    // The second value is compared even when the first condition already settles an OR. In number
    // mode, response "7" against "5||abc" is therefore a mismatch whatever the first operator
    // says.
    if (both || either) {
        const int32_t c2 = CompareValues(response, expected2.c_str(), mode);
        if (c2 == kMsDbNotComparable) return MsDbMatch::Mismatch;
        const bool second = TwIsCompareSatisfied(std::atoi(operator2.c_str()), c2) != 0;
        matched = both ? (matched && second) : (matched || second);
    }
    return matched ? MsDbMatch::Matched : MsDbMatch::NotMatched;
}

void CWThreadCheckMsDb::CheckQuery(CTwNode& node) {
    // Null when MakeAdo failed, at the start or after an abandoned query; query checks then give
    // this answer until OnStart runs again.
    if (!m_pAdo) {
        WriteResult(node, kCheckStateUncertain, "", kMsDbTextNoAdo);
        return;
    }
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CKvcString root;
    if (GetCfg() != nullptr) GetCfg()->GetRootFolder(root);
    const CKvcString connection =
        TwMakeDbConnectionText(function.Text7.c_str(), function.Text3.c_str(), root.c_str());
    Trace(1, "Query check on [%s]: [%s]\n", TwMaskConnectionText(connection.c_str()).c_str(),
          function.Text8.c_str());

    const int32_t mode = CheckOptionIs(function.Text12, 0) ? 1 : 2;
    // The helper thread works on the thread's CKvcAdo and its own copies of the texts.
    auto outcome = std::make_shared<QueryOutcome>();
    const std::shared_ptr<CKvcAdo> ado = m_pAdo;
    const std::string sql = function.Text8.str(), field = function.Text9.str();
    const auto query = [ado, outcome, connection, sql, field, mode] {
        QueryOutcome& out = *outcome;
        // MoveFirst runs only after a successful Connect, and both failures become -1 so that one
        // branch reads the error. Zero means the query gave no record.
        const int first =
            ado->Connect(connection.c_str(), 2) != 0 ? -1 : ado->MoveFirst(sql.c_str());
        if (first < 0) {
            out.stage = QueryOutcome::Stage::Failed;
            out.error = ado->GetLastError();
        } else if (first == 0) {
            out.stage = QueryOutcome::Stage::NoRecord;
        } else if (mode == 1) {
            // Number mode needs the typed value, so that NumberText can turn a null into "0" and
            // refuse what is not a number. Text mode takes the field as a string.
            const bool read = ado->IsRecordsetOpen() == 1 &&
                              NumberText(ado->GetField(field.c_str()), out.response);
            out.stage = read ? QueryOutcome::Stage::Read : QueryOutcome::Stage::NoField;
        } else {
            out.stage = ado->GetFieldString(field.c_str(), out.response) == 1
                            ? QueryOutcome::Stage::Read
                            : QueryOutcome::Stage::NoField;
        }
        // Reached at each stage, and after GetLastError has been read, so the shared CKvcAdo is
        // disconnected before the next check connects again.
        ado->Disconnect();
    };
    // Connecting and running the statement happen in one call, so their limits add up: by default
    // 15 + 30 = 45 seconds, a wait of 47000 ms. Two limits of a day give 172802000 ms, which still
    // fits in 32 bits.
    const long seconds = Bounded(m_connectionTimeoutSeconds) + Bounded(m_commandTimeoutSeconds);
    const MsDbWait wait = RunBounded(query, static_cast<uint32_t>(seconds) * 1000u + kMsDbGraceMs);
    if (wait != MsDbWait::Returned) {
        // A statement under way ends at the cancel where the driver allows it; the helper
        // thread disconnects and frees the abandoned CKvcAdo when its call returns.
        ado->Cancel();
        // The helper may still be inside the old object, so the next check must not share it. The
        // lambda's own reference keeps that object alive until the call returns.
        m_pAdo = MakeAdo();
        if (wait == MsDbWait::Stopped) {
            Trace(1, "Query check abandoned at the thread's stop\n");
            AbandonCheck();
            return;
        }
        WriteResultF(node, kCheckStateError, "", "Query failed: %s", NoAnswer(seconds).c_str());
        return;
    }
    const CKvcString& response = outcome->response;
    switch (outcome->stage) {
        case QueryOutcome::Stage::Failed:
            WriteResult(node, kCheckStateError, "", outcome->error.c_str());
            return;
        case QueryOutcome::Stage::NoRecord:
            WriteResult(node, kCheckStateError, "", kMsDbTextNoRecord);
            return;
        case QueryOutcome::Stage::NoField:
            // In number mode this also covers a field that exists but holds no number, such as
            // "n/a".
            WriteResultF(node, kCheckStateError, "", "Record set does not contain %s field [%s]",
                         mode == 1 ? "Number" : "Text", function.Text9.c_str());
            return;
        case QueryOutcome::Stage::Read:
            break;
    }
    switch (MatchResponse(response.c_str(), function.Text10.c_str(), function.Text11.c_str(),
                          function.Text6, mode)) {
        case MsDbMatch::Mismatch:
            // The response is stored as the result's data for a mismatch too, so the user can see
            // which value could not be compared.
            WriteResult(node, kCheckStateError, response.c_str(), kMsDbTextMismatch);
            break;
        case MsDbMatch::Matched:
            WriteResultF(node, kCheckStateSuccess, response.c_str(),
                         "Response matched successfully, response=[%s]", response.c_str());
            break;
        case MsDbMatch::NotMatched:
            WriteResultF(node, kCheckStateError, response.c_str(),
                         "Response not matched, response=[%s]", response.c_str());
            break;
    }
}
