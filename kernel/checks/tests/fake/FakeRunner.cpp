// A stand-in for the runner programs in the check threads' tests, installed under a runner's
// name (a compiled program: a script's /proc/PID/exe would be its shell). It keeps what it
// received (standard input, its command line) beside itself and then does what the file
// "mode.txt" beside it says, one line each:
//   1: "result" (write the files and end), "exit" (end at once), "sleep" (outsleep any wait),
//      "hold" (wait until a file "release" stands beside it, then as "result")
//   2: the text of the result file
//   3: the standard output file (SSH, remote command) or the downloaded file (SFTP)
//   4: the standard error file
// The files are the init text's fields of the runner the program's name says.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/KvcRunnerFields.h"

namespace {

std::string ReadAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& text) {
    if (!path.empty()) std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

int main() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 1;
    const std::string path(exe, static_cast<size_t>(n));
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    std::string name = path.substr(path.rfind('/') + 1);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);

    const std::string input = ReadAll(std::cin);
    Write(folder + name + ".stdin", input);
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    Write(folder + name + ".cmdline", ReadAll(cmdline));

    std::ifstream modeFile(folder + "mode.txt");
    std::vector<std::string> mode;
    for (std::string line; std::getline(modeFile, line);) mode.push_back(line);
    mode.resize(4);
    if (mode[0] == "exit") return 0;
    if (mode[0] == "sleep") {
        ::sleep(600);
        return 0;
    }
    if (mode[0] == "hold") {
        for (int i = 0; i < 60000 && ::access((folder + "release").c_str(), F_OK) != 0; ++i) {
            ::usleep(10000);
        }
    }
    const std::vector<std::string> fields = KvcSplitRunnerFields(input);
    auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    if (name.rfind("relaykit", 0) == 0) {
        Write(field(6), mode[2]);
        Write(field(7), mode[3]);
        Write(field(5), mode[1]);
    } else if (name.rfind("tunnelkit", 0) == 0) {
        Write(field(10), mode[2]);
        Write(field(11), mode[3]);
        Write(field(9), mode[1]);
    } else {
        if (!field(7).empty()) Write(field(8), mode[2]);
        Write(field(9), mode[1]);
    }
    return 0;
}
