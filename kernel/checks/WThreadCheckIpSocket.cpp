/*
 * Checks network services through the thread's toolkit objects, one per protocol. DoCheck's table
 * pairs each check type with its method and the object it uses, which is why the methods
 * dereference that object without a test. The TCP, remote shell, time server and RADIUS checks
 * share one pattern: clear the object, give it the trace file, fill the request from the node's
 * Function texts, run it and write the result. CheckTcp alone holds a dialogue, with
 * ReadTcpResponse gathering the answer under a time limit.
 */
#include "kernel/checks/WThreadCheckIpSocket.h"

#include <algorithm>
#include <string>

#include "config/TwNames.h"
#include "config/TwSettingsText.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "kernel/checks/RunnerResult.h"

namespace {

// Option character position of the text to send and of the response to match.
constexpr int kTcpOptionSend = 0;
// The same position means something else to the remote shell check; an option text can only be
// read together with the check's type.
constexpr int kTcpOptionRead = 1;
// Option character position that lets the remote shell's standard error decide.
constexpr int kRshOptionStdErr = 1;
// The TCP object's connection state while connected.
constexpr int32_t kTcpConnected = 3;
// The RADIUS port that leaves the object's own default.
constexpr int32_t kRadiusDefaultPort = 1812;

// Positions count from 0, and one beyond the end of the text is off. "01" thus means no sending
// but a response to match.
bool OptionSet(const CKvcString& options, int position) {
    return options.GetLength() > position && options.c_str()[position] == '1';
}

int32_t Number(const CKvcString& text) { return TwKeyValueToInt(text.c_str()); }

// The explanation's form of a response: printable and cut.
CKvcString Shown(const CKvcString& response) {
    // Printing and cutting happen on a copy, so the match in CheckTcp sees the response as
    // received.
    CKvcString shown(response);
    shown.MakePrintable(kCheckTcpShownResponse);
    return shown;
}

// Folds only the letters A to Z, whatever the locale: "220 READY" contains "ready", but accented
// letters must agree exactly. An empty part would be found in any text that is not empty, so
// CheckTcp asks only when an expected text is set.
bool ContainsNoCase(const std::string& text, const std::string& part) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// Returns a text for every code, so the caller can pass it on without a test.
const char* NtpFailureText(int32_t code) {
    switch (code) {
        case 200:
            return "Failed to resolve hostname";
        case 201:
            return "Unable to create new socket";
        case 202:
            return "Unable to connect to time server";
        case 203:
        case 204:
            return "Time server didn't respond to the request";
        case 205:
            return "Time server queried, but no response received";
        default:
            return "Unknown error occured";
    }
}

}  // namespace

// ---- The check thread ------------------------------------------------------------------------

std::unique_ptr<CWThread> CreateCWThreadCheckIpSocket(int index, const char* name) {
    return std::make_unique<CWThreadCheckIpSocket>(index, name);
}

CWThreadCheckIpSocket::CWThreadCheckIpSocket(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::Socket), index, name) {}

CWThreadCheckIpSocket::~CWThreadCheckIpSocket() = default;

void CWThreadCheckIpSocket::DoCheck(CTwNode& node) {
    using T = CWThreadCheckIpSocket;
    using Row = CheckTableRow<T>;
    // Four check types share CheckTcp: news, mail and Citrix servers are checked like any TCP
    // port, by connecting and, if the options ask, by sending and matching text.
    constexpr auto kTcp = &Row::Uses<&T::m_pTcp>;
    static constexpr Row kRows[] = {
        {TW_CHECK_TCPIP, &T::CheckTcp, kTcp},
        {TW_CHECK_NNTP, &T::CheckTcp, kTcp},
        {TW_CHECK_IMAP, &T::CheckTcp, kTcp},
        {TW_CHECK_CITRIX_ICA, &T::CheckTcp, kTcp},
        {TW_CHECK_RSH, &T::CheckRsh, &Row::Uses<&T::m_pRsh>},
        {TW_CHECK_SNMP_GET, &T::CheckSnmpGet, &Row::Uses<&T::m_pSnmpManager>},
        {TW_CHECK_NTP, &T::CheckNtp, &Row::Uses<&T::m_pNtp>},
        {TW_CHECK_DNS, &T::CheckDns, &Row::Uses<&T::m_pDns>},
        {TW_CHECK_RADIUS, &T::CheckRadius, &Row::Uses<&T::m_pRadius>},
        {TW_CHECK_TRACEROUTE, &T::CheckTraceRoute, &Row::Uses<&T::m_pTraceRoute>},
    };
    // The loader binds every object of the group or none: a missing one is recorded, and its
    // check is not called on nothing.
    static constexpr CheckTable<T> kTable = {kCheckSocketSourceName,
                                             kCheckStateUncertain,
                                             {ToolkitGroup::Network},
                                             kRows,
                                             /*UnboundAnswered=*/true};
    RunCheckTable(node, kTable);
}

// ---- TCP port ----------------------------------------------------------------------------------

void CWThreadCheckIpSocket::CheckTcp(CTwNode& node) {
    // Connects, then sends and reads as far as the options ask. The steps sit in a lambda so that
    // each return still reaches the disconnect at the end.
    BrennixTcp& tcp = *m_pTcp;
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const char* host = function.Text5.c_str();
    const int32_t port = Number(function.Text7);
    tcp.Clear();
    CKvcString logFile;
    tcp.SetLogFile(GetTraceFile(logFile).c_str());

    [&] {
        if (tcp.Connect(host, port) != 0) {
            WriteResultF(node, kCheckStateError, "", "Failed to connect to host [%s:%d]", host,
                         port);
            return;
        }
        CKvcString elapsed;
        const bool send = OptionSet(function.Text6, kTcpOptionSend);
        const bool read = OptionSet(function.Text6, kTcpOptionRead);
        // With neither option on, an accepted connection is all the check asks for.
        if (!send && !read) {
            elapsed.Format("%u", GetElapsedMs());
            WriteResult(node, kCheckStateSuccess, elapsed.c_str(), "Server is available");
            return;
        }
        // An option that is on with an empty text is passed over; if that leaves nothing to read,
        // the check succeeds at the end of the lambda.
        if (send && !function.Text8.IsEmpty()) {
            // A stop cuts the pause short; what follows ends at once then.
            WaitMs(kCheckTcpSendPauseMs);
            CKvcString line(function.Text8);
            // The text goes out as a whole line: "QUIT" is sent as "QUIT\r\n".
            line.Append("\r\n");
            const int32_t code = tcp.SendString(line.c_str());
            if (code != 0) {
                elapsed.Format("%u", GetElapsedMs());
                WriteResultF(node, kCheckStateError, elapsed.c_str(),
                             "Failed to send data to [%s], error=[%d]", host, code);
                return;
            }
        }
        if (read && !function.Text9.IsEmpty()) {
            WaitMs(kCheckTcpReadPauseMs);
            int32_t timeout = Number(function.Text10);
            // A timeout below the minimum is replaced by the default, not raised to the minimum.
            // This also keeps a negative number from turning into a huge one in the unsigned cast
            // below.
            if (timeout < kCheckTcpMinTimeoutMs) timeout = kCheckTcpDefaultTimeoutMs;
            const CKvcString response =
                ReadTcpResponse(tcp, function.Text9, static_cast<uint32_t>(timeout));
            elapsed.Format("%u", GetElapsedMs());
            // Empty after a timeout, a lost connection or a stop alike; the result does not tell
            // them apart.
            if (response.IsEmpty()) {
                WriteResult(node, kCheckStateError, elapsed.c_str(),
                            "Server is available, but no response received");
            } else if (ContainsNoCase(response.str(), function.Text9.str())) {
                WriteResultF(node, kCheckStateSuccess, elapsed.c_str(),
                             "Server is available, response matched, response=[%s]",
                             Shown(response).c_str());
            } else {
                WriteResultF(node, kCheckStateError, elapsed.c_str(),
                             "Server is available, but response did not match, response=[%s]",
                             Shown(response).c_str());
            }
            return;
        }
        elapsed.Format("%u", GetElapsedMs());
        WriteResult(node, kCheckStateSuccess, elapsed.c_str(), "Server is available");
    }();

    // Runs after the result is written, so the time to disconnect is not in the reported elapsed
    // time.
    if (tcp.GetConnectionState() == kTcpConnected) tcp.Disconnect();
}

// Collects pieces until the expected text appears, the time is up, a stop is asked for, the
// connection is lost, the size limit is reached or the server falls silent after having sent
// something. It returns whatever has arrived and leaves the verdict to CheckTcp, which searches
// the text again.
CKvcString CWThreadCheckIpSocket::ReadTcpResponse(BrennixTcp& tcp, const CKvcString& expected,
                                                  uint32_t timeoutMs) {
    tw::platform::Clock& clock = GetCheckClock();
    // Unsigned subtraction gives the right span even across the counter's wrap: from 0xFFFFFFF0 to
    // 0x10 it yields 32.
    const uint32_t start = clock.Tick();
    std::string response;
    bool received = false;
    // Elapsed time, not an end tick: the end tick would wrap with the counter.
    for (uint32_t elapsed = 0; elapsed < timeoutMs && !IsStopRequested();
         elapsed = clock.Tick() - start) {
        CKvcString piece;
        // Waits in slices of at most kCheckWaitStepMs, so that a stop is noticed between them; the
        // last slice is cut to the time left. The loop's condition keeps the difference above
        // zero.
        tcp.ReceiveString(
            piece, static_cast<int32_t>(std::min<uint32_t>(timeoutMs - elapsed, kCheckWaitStepMs)));
        if (piece.IsEmpty()) {
            // Before the first piece silence only means waiting on; after it, one silent slice is
            // taken as the end of the response.
            if (received || tcp.GetConnectionState() != kTcpConnected) break;
            continue;
        }
        received = true;
        // Pieces "+OK" and "ready" become "+OK\r\nready". An expected text that runs from one
        // piece into the next matches only if it holds the line break too.
        if (!response.empty()) response.append("\r\n");
        response.append(piece.str());
        // Bounds the memory a talkative server can take. The cut comes before the search, so text
        // beyond the limit never counts as a match.
        if (response.size() >= kCheckTcpMaxResponse) {
            response.resize(kCheckTcpMaxResponse);
            break;
        }
        if (ContainsNoCase(response, expected.str())) break;
    }
    return CKvcString(response);
}

// ---- Remote shell ------------------------------------------------------------------------------

void CWThreadCheckIpSocket::CheckRsh(CTwNode& node) {
    BrennixRsh& rsh = *m_pRsh;
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    rsh.Clear();
    CKvcString logFile;
    rsh.SetLogFile(GetTraceFile(logFile).c_str());
    rsh.SetHost(function.Text5.c_str());
    rsh.SetUserName(function.Text1.c_str());
    rsh.SetCommand(function.Text8.c_str());
    rsh.SetTimeout(Number(function.Text11));
    const int32_t code = rsh.Run();
    // A command that could not be run says nothing about what it was to examine, so the state is
    // uncertain, not an error.
    if (code != 0) {
        CKvcString described;
        KvcDescribeErrorWithCode(code, described);
        WriteResultF(node, kCheckStateUncertain, "", "Failed to execute script; %s",
                     described.c_str());
        return;
    }
    CKvcString out;
    CKvcString err;
    RunnerTexts texts;
    ParseRunnerTexts(rsh.GetStdOut(out).c_str(), rsh.GetStdErr(err).c_str(), texts);
    // Uncertain is the starting value; ApplyScriptResultRule receives state, data and explanation
    // to fill from the two output texts and the options.
    int32_t state = kCheckStateUncertain;
    CKvcString data;
    CKvcString explanation;
    ApplyScriptResultRule(texts, function.Text6.c_str(), kRshOptionStdErr,
                          ScriptResultVariant::Plain, state, data, explanation);
    WriteResult(node, state, data.c_str(), explanation.c_str());
}

// ---- Time server -------------------------------------------------------------------------------

void CWThreadCheckIpSocket::CheckNtp(CTwNode& node) {
    BrennixNtp& ntp = *m_pNtp;
    ntp.Clear();
    CKvcString logFile;
    ntp.SetLogFile(GetTraceFile(logFile).c_str());
    const int32_t code = ntp.Query(node.Cfg.Function.Text5.c_str());
    if (code != 0) {
        WriteResult(node, kCheckStateError, "", NtpFailureText(code));
        return;
    }
    // Read once into variables, so that the data and the explanation show the same time. The data
    // puts the month first, the explanation the year. The time is not compared with the local
    // clock: any answer is a success.
    const int32_t year = ntp.GetYear();
    const int32_t month = ntp.GetMonth();
    const int32_t day = ntp.GetDay();
    const int32_t hour = ntp.GetHour();
    const int32_t minute = ntp.GetMinute();
    const int32_t second = ntp.GetSecond();
    CKvcString data;
    data.Format("%02d/%02d/%04d %02d:%02d:%02d", month, day, year, hour, minute, second);
    WriteResultF(node, kCheckStateSuccess, data.c_str(),
                 "NTP server queried, result=[%04d/%02d/%02d %02d:%02d:%02d]", year, month, day,
                 hour, minute, second);
}

// ---- RADIUS ------------------------------------------------------------------------------------

void CWThreadCheckIpSocket::CheckRadius(CTwNode& node) {
    BrennixRadius& radius = *m_pRadius;
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const char* server = function.Text5.c_str();
    const char* user = function.Text1.c_str();
    radius.Clear();
    CKvcString logFile;
    radius.SetLogFile(GetTraceFile(logFile).c_str());
    const int32_t port = Number(function.Text7);
    // A port below 1 or equal to 1812 leaves the object's own setting; 1645, for example, is set.
    if (port >= 1 && port != kRadiusDefaultPort) radius.SetPort(port);
    const int32_t option = Number(function.Text9);
    if (option > 0) radius.SetOption(option);
    // Unscrambled in a local copy, so the node's configuration keeps the scrambled form. The
    // password goes into the request only and appears in no result text.
    CKvcString password(function.Text3);
    password.Unscramble();
    const int32_t code =
        radius.Authenticate(server, user, password.c_str(), function.Text8.c_str());
    // Every failure is an error, never uncertain, and carries no data; only success reports the
    // elapsed time.
    switch (code) {
        case 0: {
            CKvcString elapsed;
            elapsed.Format("%u", GetElapsedMs());
            WriteResultF(node, kCheckStateSuccess, elapsed.c_str(),
                         "RADIUS server [%s] successfully authenticated user [%s]", server, user);
            return;
        }
        case 22750:
            WriteResult(node, kCheckStateError, "", "Failed to create UDP socket");
            return;
        case 22751:
            WriteResultF(node, kCheckStateError, "",
                         "Failed to send authentication request to RADIUS server [%s]", server);
            return;
        case 22752:
            // Also what a wrong shared secret looks like: the server drops the request, or its
            // answer fails the check of its authenticator and is ignored.
            WriteResultF(node, kCheckStateError, "",
                         "No valid answer received from RADIUS server [%s]; the server may be "
                         "down, or its shared secret may differ from the check's",
                         server);
            return;
        case 22753:
            WriteResultF(node, kCheckStateError, "",
                         "RADIUS server [%s] rejected authentication of user [%s]. Probably a "
                         "wrong password",
                         server, user);
            return;
        // Codes without a case above get their text from the error catalogue.
        default: {
            CKvcString described;
            KvcDescribeError(code, described);
            WriteResult(node, kCheckStateError, "", described.c_str());
            return;
        }
    }
}
