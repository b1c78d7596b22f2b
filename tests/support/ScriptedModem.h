// A modem on one end of a socat pseudo-terminal pair, played by a python3 script (pyserial,
// python3-serial) on the other end: the code
// under test opens DevicePath(), the other end. It answers AT commands like a GSM or dial-up
// modem (echo on until ATE0), with the SIM, text mode, send and dial behaviour the test
// scripts, and writes every line it received to a log (the PIN as it arrived) and every SMS
// as "number<TAB>text". For devices that are no modem it replies to chosen lines in pieces,
// or chatters on its own. Stopped when the object goes. One owner; not thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

inline constexpr const char* kScriptedModemScript = R"PY(
import json, os, sys, time, serial
dev, logdir, cfg = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
line_port = serial.Serial(dev, 9600, timeout=0)
pin, puk = cfg.get("pin"), cfg.get("puk", False)
st = {"echo": cfg.get("echo", True), "cmgf": 0, "mr": 0, "sim": "SIM PUK" if puk else ("SIM PIN" if pin else "READY"),
      "wrong": 0, "dials": list(cfg.get("dial", ["OK"]))}
def out(s): line_port.write(s.encode() if isinstance(s, str) else s)
def res(*lines): out("".join("\r\n%s\r\n" % l for l in lines))
def log(name, line):
    with open(os.path.join(logdir, name), "a") as f: f.write(line + "\n")
def answer(line):
    u = line.upper()
    if cfg.get("silent"): return
    if line in cfg.get("replies", {}):
        for i, piece in enumerate(cfg["replies"][line]):
            if i: time.sleep(cfg.get("gap_ms", 300) / 1000.0)
            out(piece)
        return
    if u in ("AT", "ATZ", "ATH", "ATH0") or u.startswith("AT&") or u in (x.upper() for x in cfg.get("ok", [])): res("OK")
    elif u in ("ATE0", "ATE1"): st["echo"] = u == "ATE1"; res("OK")
    elif u == "AT+CPIN?": res("+CPIN: " + st["sim"], "OK")
    elif u.startswith("AT+CPIN="):
        given = line[8:].strip().strip('"')
        if st["sim"] != "SIM PIN": res("+CME ERROR: 3")
        elif given == pin: st["sim"] = "READY"; res("OK")
        else:
            st["wrong"] += 1
            if st["wrong"] >= 3: st["sim"] = "SIM PUK"
            res("+CME ERROR: 16")
    elif u in ("AT+CMGF=0", "AT+CMGF=1"):
        if u == "AT+CMGF=1" and not cfg.get("text_mode", True): res("ERROR")
        else: st["cmgf"] = int(u[-1]); res("OK")
    elif u.startswith("AT+CMGS="):
        if st["sim"] != "READY": res("+CMS ERROR: 311")
        elif st["cmgf"] != 1: res("+CMS ERROR: 304")
        else: st["to"] = line[8:].strip().strip('"'); out("\r\n> ")
    elif u.startswith("ATD"):
        reply = st["dials"].pop(0) if len(st["dials"]) > 1 else st["dials"][0]
        if reply != "silent": res(reply)
    else: res("ERROR")
buf = b""
open(os.path.join(logdir, "ready"), "w").close()
last = 0.0
while True:
    if cfg.get("announce") and time.time() - last > 0.1:
        out(cfg["announce"]); last = time.time()
    try: data = line_port.read(256)
    except (serial.SerialException, OSError): data = b""   # the other end is closed
    if not data: time.sleep(0.005); continue
    for b in data:
        c = bytes([b])
        if "to" in st:                                    # text entry after "> "
            if c == b"\x1a":
                text = buf.decode(errors="replace"); buf = b""
                to = st.pop("to")
                log("sms.log", to + "\t" + text)
                how = cfg.get("cmgs", "ok")
                if how == "ok": st["mr"] += 1; res("+CMGS: %d" % st["mr"], "OK")
                elif how != "silent": res(how)
            elif c == b"\x1b": buf = b""; st.pop("to"); res("OK")
            else:
                if st["echo"]: out(c)
                buf += c
            continue
        if st["echo"] and not cfg.get("silent"): out(c)
        if c not in (b"\r", b"\n"): buf += c; continue
        line, buf = buf.decode(errors="replace").strip(), b""
        if not line: continue
        log("commands.log", line)
        answer(line)
)PY";

class ScriptedModem {
public:
    // config: the JSON object of the script's behaviour, e.g.
    //   {"pin": "1234"}  SIM waiting for that PIN (three wrong ones lock it: "SIM PUK")
    //   {"puk": true}    SIM locked
    //   {"text_mode": false}, {"cmgs": "+CMS ERROR: 500"}, {"cmgs": "silent"}, {"silent": true}
    //   {"dial": ["BUSY", "BUSY", "OK"]}  answers of the dial commands in turn, the last kept
    //   {"echo": false}  no echo from the start (a device that is no modem)
    //   {"replies": {"PING": ["po", "ng"]}, "gap_ms": 300}  pieces sent for a line
    //   {"announce": "T=21"}  sent every 100 ms whatever comes
    explicit ScriptedModem(const std::string& config = "{}") : m_work("modem") {
        if (!std::filesystem::exists("/usr/bin/socat")) {
            m_missing = "socat is not installed";
            return;
        }
        ChildProcess probe;
        if (probe.Run({"/usr/bin/python3", "-c", "import serial"}, "/dev/null") != 0) {
            m_missing = "python3-serial is not installed";
            return;
        }
        const std::string a = m_work / "ttyA";
        const std::string b = m_work / "ttyB";
        if (!m_socat.Start(
                {"/usr/bin/socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b},
                m_work / "socat.log")) {
            return;
        }
        if (!WaitFor([&] { return std::filesystem::exists(a) && std::filesystem::exists(b); })) {
            return;
        }
        WriteAll(m_work / "modem.py", kScriptedModemScript);
        if (!m_modem.Start({"/usr/bin/python3", m_work / "modem.py", b, m_work.Path(), config},
                           m_work / "modem.out")) {
            return;
        }
        if (WaitFor([&] { return std::filesystem::exists(m_work / "ready"); })) m_device = a;
    }

    // Why the modem cannot run (a missing program), "" when it can.
    const std::string& Missing() const { return m_missing; }
    // "" when the modem did not start.
    const std::string& DevicePath() const { return m_device; }
    // The lines the modem received, in order.
    std::vector<std::string> Commands() const { return Lines("commands.log"); }
    // The messages it took, each "number<TAB>text".
    std::vector<std::string> Messages() const { return Lines("sms.log"); }
    std::string Output() const { return ReadAll(m_work / "modem.out"); }

private:
    std::vector<std::string> Lines(const char* name) const {
        std::vector<std::string> lines;
        std::istringstream in(ReadAll(m_work / name));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempFolder m_work;
    ChildProcess m_socat;
    ChildProcess m_modem;
    std::string m_device;
    std::string m_missing;
};

// True when the modem runs; otherwise the test skips with the missing program (under CI=true
// fails) or fails.
inline bool ModemStarted(const ScriptedModem& modem) {
    if (!modem.Missing().empty()) {
        [&] { GTEST_SKIP() << MissingPeer(modem.Missing()); }();
        return false;
    }
    EXPECT_FALSE(modem.DevicePath().empty()) << modem.Output();
    return !modem.DevicePath().empty();
}

}  // namespace tw::test
