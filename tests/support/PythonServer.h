// A python3 server script run by a test: the script binds 127.0.0.1 port 0 itself and writes
// the port it got into the file named by its first argument, so no port is ever guessed. Its
// output and the lines it logs go to a file in the test's folder. Stopped when the object
// goes. The base of the SNPP and SMPP server fixtures; one owner, not thread-safe.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

class PythonServer {
public:
    // name names the files in work; args follow the port file's and the log's paths.
    PythonServer(const TempFolder& work, const std::string& name, const char* script,
                 const std::vector<std::string>& args)
        : m_log(work / (name + ".log")) {
        const std::string path = work / (name + ".py");
        const std::string portFile = work / (name + ".port");
        WriteAll(path, script);
        // A server before this one in the same folder.
        std::remove(portFile.c_str());
        std::remove(m_log.c_str());
        std::vector<std::string> argv = {"/usr/bin/python3", path, portFile, m_log};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!m_process.Start(argv, work / (name + ".out"))) return;
        if (WaitFor([&] { return !ReadAll(portFile).empty() || !m_process.Running(); },
                    std::chrono::seconds(30))) {
            m_port = std::atoi(ReadAll(portFile).c_str());
        }
    }

    // 0 when the server did not start.
    int Port() const { return m_port; }
    // The lines the server logged, in order.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadAll(m_log));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits until the server logged at least count lines.
    bool AwaitLines(size_t count) const {
        return WaitFor([&] { return Lines().size() >= count; });
    }

private:
    std::string m_log;
    ChildProcess m_process;
    int m_port = 0;
};

// The Python helpers every server script shares: its port file, its log and a TCP listener.
inline constexpr const char* kPythonServerPrelude = R"PY(
import json, os, socket, struct, sys, threading, time
port_file, log_path = sys.argv[1], sys.argv[2]
log_lock = threading.Lock()
def log(line):
    with log_lock:
        with open(log_path, "a") as f: f.write(line + "\n")
def serve(handle):
    listener = socket.socket(); listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0)); listener.listen(8)
    with open(port_file + ".tmp", "w") as f: f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()
)PY";

}  // namespace tw::test
