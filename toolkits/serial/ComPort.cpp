// The real serial port object over the termios port and the AT modem of platform/serial.
#include "toolkits/serial/ComPort.h"

#include <cctype>
#include <string_view>

#include "platform/serial/AtModem.h"
#include "platform/serial/SerialPort.h"
#include "toolkits/network/BrennixObjectBase.h"

namespace {

namespace serial = tw::platform::serial;

// Codes of the paging call.
constexpr int32_t kErrInvalidNumber = 33801;
constexpr int32_t kErrDialFailed = 33804;
constexpr int32_t kErrNoAnswer = 33805;
constexpr int32_t kErrBusy = 33806;
// Covers more than silence: Call also returns it when the modem answers the reset with anything
// but OK.
constexpr int32_t kErrModemSilent = 33832;
constexpr int32_t kErrNoDialtone = 33833;
constexpr int32_t kErrNoCarrier = 33834;
constexpr int32_t kErrPagingTimeout = 33838;

// Digits, the two tone keys, pauses and waits: what a dial string may hold.
bool IsDialable(std::string_view number) {
    // "9,5551234" passes; "555-1234" and "+15551234" do not, because of the "-" and the "+". A ";"
    // is refused as well, so the number cannot end the dial command early.
    if (number.empty()) return false;
    for (const char c : number) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0 && c != '*' && c != '#' && c != ',' &&
            c != 'W' && c != 'w' && c != 'P' && c != 'p') {
            return false;
        }
    }
    return true;
}

// One port serves both the direct reads and writes and the paging call. Device, speed and flow
// control are only stored by their setters and reach the port at the next Open. The clock is held
// by reference and must outlive the object.
class SerrantComPortObject final : public BrennixObjectBase<SerrantComPort> {
public:
    explicit SerrantComPortObject(tw::platform::Clock& clock)
        : BrennixObjectBase("COM", kSerialToolkitBuild), m_clock(clock), m_port(clock) {}

    void Clear() override {
        m_port.Close();
        m_device.clear();
        m_speed = serial::kSerialDefaultSpeed;
        m_rtsCts = false;
        m_xonXoff = false;
        m_lastError = 0;
    }
    void SetDevice(const char* device) override { m_device = device != nullptr ? device : ""; }
    // Mode 1 is hardware flow control, 2 is software flow control, and any other value turns both
    // off.
    void SetModeOption(int32_t mode) override {
        m_rtsCts = mode == 1;
        m_xonXoff = mode == 2;
    }
    void SetNumericOption(int32_t value) override {
        // Zero leaves the speed as it was, while SetSpeed stores whatever it is given.
        if (value != 0) m_speed = value;
    }
    void SetSpeed(int32_t speed) override { m_speed = speed; }
    void SetFlowControl(int32_t rtsCts, int32_t xonXoff) override {
        m_rtsCts = rtsCts != 0;
        m_xonXoff = xonXoff != 0;
    }

    int32_t Open() override {
        // The name is turned into a path at each Open; m_device keeps what the caller set.
        const std::string path = ComPortDevicePath(m_device);
        const int code = m_port.Open(path, m_speed, m_rtsCts, m_xonXoff);
        Log("open [%s] at %d%s%s: %d %s", path.c_str(), m_speed, m_rtsCts ? " rts/cts" : "",
            m_xonXoff ? " xon/xoff" : "", code, code == 0 ? "open" : m_port.ErrorText().c_str());
        return Result(code);
    }

    int32_t WriteString(const char* text) override {
        // The length comes from the terminating zero, so binary data holding a zero byte is cut
        // there.
        const std::string_view bytes(text != nullptr ? text : "");
        const int code = m_port.Write(bytes, kComPortWriteTimeoutMs);
        Log("write %zu bytes: %d", bytes.size(), code);
        return Result(code);
    }

    CKvcString& ReadString(CKvcString& out) override {
        std::string piece;
        const int code = m_port.Read(piece, 0);
        // Empty reads are not logged, so a caller that polls the port does not fill the log.
        if (!piece.empty()) Log("read %zu bytes", piece.size());
        out = CKvcString(piece);
        // The method returns the text, so a failure shows only in the last error; bytes read
        // before it are still handed over.
        Result(code);
        return out;
    }

    void SetStopTest(std::function<bool()> stop) override { m_port.SetStopTest(std::move(stop)); }

    void Pause(int32_t ms) override {
        // Without the test a negative value would turn into a huge unsigned one: -1 would become
        // 4294967295 ms, about 49 days.
        if (ms > 0) m_clock.SleepMs(static_cast<uint32_t>(ms));
    }

    int32_t Close() override {
        m_port.Close();
        return Result(0);
    }

    // Places a paging call from start to hang-up. The number is checked before the port is
    // touched, so a bad one neither opens the device nor disturbs the modem.
    int32_t Dial(const char* initString, const char* number, int32_t pulse) override {
        const std::string dial(number != nullptr ? number : "");
        if (!IsDialable(dial)) {
            Log("dial: [%s] is no dial string", dial.c_str());
            return Result(kErrInvalidNumber);
        }
        // Remembers whether this call opens the port, so that one the caller had opened already
        // stays open afterwards.
        const bool opened = !m_port.IsOpen();
        // Open has already logged and recorded its error, so the code is passed on as it is.
        if (opened && Open() != 0) return m_lastError;
        serial::AtModem modem(m_port);
        modem.SetTrace([this](const std::string& line) { Log("%s", line.c_str()); });
        // Each failure inside Call comes back here as a code, so the hang-up below follows
        // whichever step failed. The code reported at the end is that of the call, not of the
        // hang-up.
        const int32_t code = Call(modem, initString != nullptr ? initString : "", dial, pulse != 0);
        // Hang up whatever happened; a modem that still dials drops the call with DTR.
        if (modem.Command("ATH", kComPortCommandTimeoutMs).Final != serial::AtFinal::Ok) {
            m_port.DropDtr(500);
        }
        if (opened) m_port.Close();
        Log("dial: %d", code);
        return Result(code);
    }

private:
    // Resets the modem, sends the init string if there is one, then dials; the first step that
    // fails decides the code. With tone dialling, "9,5551234" goes out as "ATDT9,5551234;". A line
    // failure passes on the port's own code instead of a paging code.
    int32_t Call(serial::AtModem& modem, const std::string& initString, const std::string& number,
                 bool pulse) {
        using serial::AtFinal;
        const serial::AtReply reset = modem.Command("ATZ", kComPortCommandTimeoutMs);
        if (reset.Final == AtFinal::LineFailure) return reset.Code;
        if (reset.Final != AtFinal::Ok) return kErrModemSilent;
        if (!initString.empty()) {
            const serial::AtReply init = modem.Command(initString, kComPortCommandTimeoutMs);
            if (init.Final == AtFinal::LineFailure) return init.Code;
            if (init.Final == AtFinal::Silence) return kErrModemSilent;
            // The modem did answer but refused the init string, so this is reported as a failed
            // dial and not as a silent modem.
            if (init.Final != AtFinal::Ok) return kErrDialFailed;
        }
        // The ";" keeps the modem in command mode: a page is a voice call without a carrier.
        const serial::AtReply call =
            modem.Command((pulse ? "ATDP" : "ATDT") + number + ";", kComPortDialTimeoutMs);
        switch (call.Final) {
            // OK is the usual answer to a dial string ending in ";"; CONNECT counts as success
            // too.
            case AtFinal::Ok:
            case AtFinal::Connect:
                return 0;
            case AtFinal::Busy:
                return kErrBusy;
            case AtFinal::NoDialtone:
                return kErrNoDialtone;
            case AtFinal::NoCarrier:
                return kErrNoCarrier;
            case AtFinal::NoAnswer:
                return kErrNoAnswer;
            // The modem answered the reset, so silence now means that the dialling time ran out,
            // not that no modem is there.
            case AtFinal::Silence:
                return kErrPagingTimeout;
            case AtFinal::LineFailure:
                return call.Code;
            default:
                return kErrDialFailed;
        }
    }

    tw::platform::Clock& m_clock;
    serial::SerialPort m_port;
    std::string m_device;
    int32_t m_speed = serial::kSerialDefaultSpeed;
    bool m_rtsCts = false;
    bool m_xonXoff = false;
};

}  // namespace

// Maps COM names, in upper or lower case, to the Linux serial devices, which count from 0: "COM1"
// gives "/dev/ttyS0" and "com12" gives "/dev/ttyS11". Other names, such as "/dev/ttyUSB0", "COM0"
// or "COM1x", come back unchanged and are used as the path.
std::string ComPortDevicePath(const std::string& name) {
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
        (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm')) {
        int number = 0;
        for (size_t i = 3; i < name.size(); ++i) {
            // The limit is tested before the next digit is added, so the number stays at 9999 or
            // below and cannot overflow: "COM10000" is returned as it is.
            if (std::isdigit(static_cast<unsigned char>(name[i])) == 0 || number > 999) return name;
            number = number * 10 + (name[i] - '0');
        }
        if (number >= 1) return "/dev/ttyS" + std::to_string(number - 1);
    }
    return name;
}

std::unique_ptr<SerrantComPort> CreateSerrantComPortObject(tw::platform::Clock& clock) {
    return std::make_unique<SerrantComPortObject>(clock);
}
