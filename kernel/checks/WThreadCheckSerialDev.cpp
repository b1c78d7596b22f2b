/*
 * Checks a serial device or an SMPP server with the settings in the node's text fields. DoCheck
 * picks the handler by check type and names the toolkit objects that handler works on. The serial
 * check sets up and opens the port, then passes through WritePort and ReadResponse as the option
 * characters ask; both helpers return a code and fill an error text for the explanation. The SMPP
 * check either logs on or just opens a TCP connection. Each handler writes one result on whichever
 * path it takes, then closes what it opened.
 */
#include "kernel/checks/WThreadCheckSerialDev.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "config/TwNames.h"
#include "foundation/KvcErrorCatalogue.h"
#include "platform/text/AsciiCase.h"
#include "toolkits/messaging/MessagingSms.h"
#include "toolkits/messaging/QvSmpp.h"

namespace {

// A node number: its leading decimal number, 0 for an empty or non-numeric text.
int32_t Number(const CKvcString& text) { return static_cast<int32_t>(std::atoi(text.c_str())); }

// The port mode of the node: flow control 0 none, 1 RTS/CTS, 2 XON/XOFF.
int32_t PortMode(const CKvcString& text) {
    // Modes 2 and 3 share one port mode: "3" gives 2, while "", "0" and "7" give 0.
    const int32_t mode = Number(text);
    if (mode == 1) return 1;
    return mode == 2 || mode == 3 ? 2 : 0;
}

// Reads one switch from a text of single characters; a position past the end counts as '0'. With
// "1", position 0 is on and position 1 is off. Callers treat any character but '0' as on.
char Option(const CKvcString& options, size_t position) {
    return options.GetLength() > static_cast<int>(position) ? options.str()[position] : '0';
}

}  // namespace

std::unique_ptr<CWThread> CreateCWThreadCheckSerialDev(int index, const char* name) {
    return std::make_unique<CWThreadCheckSerialDev>(index, name);
}

CWThreadCheckSerialDev::CWThreadCheckSerialDev(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::SerialDev), index, name) {}

CWThreadCheckSerialDev::~CWThreadCheckSerialDev() = default;

// The handlers dereference m_pComPort and m_pTcp without a test of their own, so the objects and
// groups in a row must match what its handler touches.
void CWThreadCheckSerialDev::DoCheck(CTwNode& node) {
    using T = CWThreadCheckSerialDev;
    using Row = CheckTableRow<T>;
    // Each type loads only the groups it works through.
    static constexpr Row kRows[] = {
        {TW_CHECK_SERIAL_DEVICE,
         &T::CheckSerialDevice,
         &Row::Uses<&T::m_pComPort>,
         {ToolkitGroup::Serial}},
        {TW_CHECK_SMPP,
         &T::CheckSmpp,
         &Row::Uses<&T::m_pTcp, &T::m_pSmpp>,
         {ToolkitGroup::MessagingSms, ToolkitGroup::Network}},
    };
    static constexpr CheckTable<T> kTable = {kSerialDevSourceName, kCheckStateUncertain, {}, kRows};
    RunCheckTable(node, kTable);
}

// Returns the caller's own text, so the call can stand inside an expression. Without a port object
// the code plays no part in the text.
CKvcString& CWThreadCheckSerialDev::GetPortErrorText(int32_t code, CKvcString& text) const {
    if (!m_pComPort) {
        text.Set(kSerialDevNoPortObject);
        return text;
    }
    return m_pComPort->GetErrorDescription(code, text);
}

// Returns -1 when there is no port object, else the port's own last error; error stays empty on
// success.
int32_t CWThreadCheckSerialDev::WritePort(const char* text, CKvcString& error) {
    error.Set("");
    if (!m_pComPort) {
        error.Set(kSerialDevNoPortObject);
        return -1;
    }
    m_pComPort->WriteString(text);
    // The write's outcome is fetched from the port, so no other port call may come between the
    // two.
    const int32_t code = m_pComPort->GetLastError();
    if (code != 0) GetPortErrorText(code, error);
    return code;
}

// Polls the port until a piece matches, the time is up or the thread stops. The return value
// covers just the missing port object: a timeout or stop also returns 0, and matched tells whether
// the answer came. Response collects the pieces read, matching or not, so the explanation can show
// what the device said.
int32_t CWThreadCheckSerialDev::ReadResponse(uint32_t timeoutMs, const CKvcString& expected,
                                             CKvcString& response, int& matched,
                                             CKvcString& error) {
    response.Set("");
    matched = 0;
    error.Set("");
    if (!m_pComPort) {
        error.Set(kSerialDevNoPortObject);
        return -1;
    }
    // A device that never answers must not hold the thread for the configured time.
    const uint32_t limit = std::min(timeoutMs, kSerialDevMaxReadMs);
    tw::platform::Clock& clock = GetCheckClock();
    const uint32_t start = clock.Tick();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
    // 0x00000100 it is 512 ms. A limit of 0 skips the loop, leaving matched at 0.
    while (static_cast<uint32_t>(clock.Tick() - start) < limit) {
        // The pause comes before the read, giving the device time to answer and keeping an idle
        // port from spinning the thread.
        if (WaitMs(kSerialDevReadPauseMs) != 0) break;  // the thread is stopping
        CKvcString piece;
        m_pComPort->ReadString(piece);
        piece.Trim();
        if (piece.IsEmpty()) continue;
        if (!response.IsEmpty()) response.Append(" ");
        // Added before the comparison, so pieces that do not match are shown too: "BUSY" and then
        // "READY" give "[BUSY] [READY]".
        response.Append("[");
        response.Append(piece.c_str());
        response.Append("]");
        // Cleans the piece for matching after it was added to the response, which keeps the text
        // as it was read. The second trim removes blanks that the cleaning may leave at the ends.
        piece.MakePrintable(-1);
        piece.Trim();
        // Each piece is compared by itself, without the earlier ones. It is lower-cased here and
        // expected by the caller, so case does not count: "Ready" matches "READY".
        if (expected.IsEmpty() ||
            CKvcString(tw::platform::text::ToLower(piece.str())).Contains(expected.c_str(), 1) !=
                0) {
            matched = 1;
            break;
        }
    }
    return 0;
}

void CWThreadCheckSerialDev::CheckSerialDevice(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const char* device = function.Text5.c_str();
    SerrantComPort& port = *m_pComPort;
    // The port object is a member and can have served an earlier check, so it is cleared before
    // this node's settings go in. The settings must all be in place before Open.
    port.Clear();
    CKvcString trace;
    port.SetLogFile(GetTraceFile(trace).c_str());
    port.SetDevice(device);
    // Every device gets the node's settings: a device path is a port as much as a COM name.
    port.SetModeOption(PortMode(function.Text7));
    port.SetNumericOption(Number(function.Text8));

    port.Open();
    const int32_t openCode = port.GetLastError();
    CKvcString text;
    GetPortErrorText(openCode, text);
    // Text6 holds the write switch and then the read switch: "00" only opens, "10" only writes,
    // "01" only reads, "11" writes and then reads.
    const char write = Option(function.Text6, 0);
    const char read = Option(function.Text6, 1);
    CKvcString elapsed;
    if (openCode != 0) {
        WriteResultF(node, kCheckStateError, "", "Unable to open [%s], error %d: %s", device,
                     openCode, text.c_str());
    } else if (write == '0' && read == '0') {
        elapsed.Format("%u", GetElapsedMs());
        WriteResultF(node, kCheckStateSuccess, elapsed.c_str(), "Device [%s] is accessible",
                     device);
    } else {
        // Stays true while a read is still due. A failed write, or a good write with no read asked
        // for, has already written its result and clears it.
        bool goOn = true;
        if (write != '0') {
            CKvcString error;
            const int32_t code = WritePort(function.Text9.c_str(), error);
            if (code != 0) {
                WriteResultF(node, kCheckStateError, "",
                             "Device [%s] is accessible, but write command [%s] failed; Error %d: "
                             "%s",
                             device, function.Text9.c_str(), code, error.c_str());
                goOn = false;
            } else if (read == '0') {
                elapsed.Format("%u", GetElapsedMs());
                WriteResultF(node, kCheckStateSuccess, elapsed.c_str(),
                             "Device [%s] accessible, write command [%s] succeeded", device,
                             function.Text9.c_str());
                goOn = false;
            }
        }
        if (goOn) {
            CKvcString expected(function.Text10);
            expected.Trim();
            // ReadResponse lower-cases the device's text only, so expected must arrive trimmed and
            // in lower case.
            expected = CKvcString(tw::platform::text::ToLower(expected.str()));
            CKvcString response, error;
            int matched = 0;
            const int32_t timeout = Number(function.Text11);
            // A negative number must not reach the cast: -1 would become 4294967295 and be cut to
            // the 60000 ms maximum. As 0 it reads nothing, and the check reports no match.
            const int32_t code = ReadResponse(timeout > 0 ? static_cast<uint32_t>(timeout) : 0,
                                              expected, response, matched, error);
            // Shortens the text for display after the matching is done, so the cut cannot change
            // the outcome.
            response.Truncate(kSerialDevShownResponse, "...]");
            elapsed.Format("%u", GetElapsedMs());
            if (code != 0) {
                WriteResultF(node, kCheckStateError, "",
                             "Device [%s] accessible, read response failed; Error %d: %s", device,
                             code, error.c_str());
            } else if (matched != 0) {
                WriteResultF(node, kCheckStateSuccess, elapsed.c_str(),
                             "Device [%s] accessible, response matched, response=[%s]", device,
                             response.c_str());
            } else {
                // A missing match is an error state but still carries the elapsed time, unlike the
                // failures to open, write or read.
                WriteResultF(node, kCheckStateError, elapsed.c_str(),
                             "Device [%s] accessible, response did not match, response=[%s]",
                             device, response.c_str());
            }
        }
    }
    // Reached on every path, after a failed open as well.
    port.Close();
}

void CWThreadCheckSerialDev::CheckSmpp(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const char* host = function.Text5.c_str();
    const int32_t port = Number(function.Text7);
    // Works on the object m_pSmpp owns, so that member must outlive this local.
    CSmpp smpp(m_pSmpp.get());
    CKvcString text;
    // The first option character picks the depth of the check: anything but '0' logs on, while '0'
    // or an empty text tests the TCP port alone.
    if (Option(function.Text6, 0) != '0') {
        int32_t code = smpp.Connect(host, port, kSmppCheckTimeoutMs);
        if (code != 0) {
            KvcDescribeError(code, text);
            WriteResultF(node, kCheckStateError, "",
                         "Failed to connect to SMPP host [%s:%d]; Error %d: %s", host, port, code,
                         text.c_str());
        } else {
            CKvcString password(function.Text3);
            // Only this local copy becomes plain; the node keeps the scrambled password.
            password.Unscramble();
            // The client refuses such a password before sending it, with the code a server's
            // refusal has: say why instead.
            const bool tooLong = static_cast<size_t>(password.GetLength()) > kSmppMaxPassword;
            // The condition keeps Bind from being called with too long a password. The code set in
            // that case is not shown, since the tooLong branch below comes first.
            code = tooLong ? kSmppErrPassword
                           : smpp.Bind(1, function.Text1.c_str(), password.c_str(),
                                       function.Text8.c_str(), kSmppCheckInterfaceVersion, 0, 0, "",
                                       kSmppCheckTimeoutMs);
            if (tooLong) {
                WriteResultF(node, kCheckStateError, "",
                             "Failed to bind to SMPP host [%s:%d] using credentials [%s]; the "
                             "password is longer than the %zu characters SMPP allows, not sent",
                             host, port, function.Text1.c_str(), kSmppMaxPassword);
            } else if (code != 0) {
                KvcDescribeError(code, text);
                WriteResultF(node, kCheckStateError, "",
                             "Failed to bind to SMPP host [%s:%d] using credentials [%s]; Error "
                             "%d: %s",
                             host, port, function.Text1.c_str(), code, text.c_str());
            } else {
                CKvcString elapsed;
                elapsed.Format("%u", GetElapsedMs());
                WriteResultF(node, kCheckStateSuccess, elapsed.c_str(),
                             "Login to SMPP host [%s:%d] was successfull using System ID [%s]",
                             host, port, function.Text1.c_str());
            }
        }
    } else {
        // The connection's outcome is taken from GetLastError. Success reports no elapsed time,
        // unlike the log-on.
        m_pTcp->Connect(host, port);
        if (m_pTcp->GetLastError() != 0) {
            WriteResultF(node, kCheckStateError, "", "Failed to connect to host [%s:%d]", host,
                         port);
        } else {
            WriteResult(node, kCheckStateSuccess, "", "Server is available");
        }
    }
    // Both are disconnected whichever was used, so the log-on path needs m_pTcp too and the row
    // must list both objects.
    smpp.Disconnect();
    m_pTcp->Disconnect();
}
