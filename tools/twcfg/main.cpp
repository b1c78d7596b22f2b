// twcfg: administration of the configuration database without the Manager application.
// Passwords are read from standard input (without echo on a terminal), never from the command
// line, and stored scrambled.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "config/TwCfg.h"
#include "foundation/KvcRegistry.h"
#include "platform/registry/Registry.h"
#include "tools/twcfg/TwCfgAdmin.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;

const char kUsage[] =
    "usage: twcfg [--root FOLDER] COMMAND [ARGUMENTS]\n"
    "  init [NAME]                        create the database (root folder node named NAME)\n"
    "  export [FILE]                      write the whole configuration as INI (default: stdout)\n"
    "  import FILE|-                      replace the whole configuration by an INI file\n"
    "  check                              list orphans, cycles, depth, unknown types, "
    "dependencies,\n"
    "                                     check settings that never work; warn of doubtful ones\n"
    "  add PARENT TYPE NAME [COL=VAL...]  add a node below folder PARENT; prints its ID\n"
    "  set ID COL=VAL...                  change columns of a node (ParentID moves it)\n"
    "  delete ID                          delete a node and everything below it\n"
    "  password TABLE KEY COLUMN          store a password read from standard input\n"
    "  credentials SERVER USER            store a server's account; password from standard input\n"
    "The root folder is the registry value Engine0Root unless --root is given.\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

void PrintMessages(const CTwCfgAdmin& admin, FILE* to) {
    for (const std::string& message : admin.Messages())
        std::fprintf(to, "twcfg: %s\n", message.c_str());
}

int Finish(const CTwCfgAdmin& admin, int32_t code) {
    PrintMessages(admin, stderr);
    return code == 0 ? kExitOk : kExitFailed;
}

bool ParseId(const char* text, int32_t& value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

// One line of standard input, without its line end; echo off while a terminal types it.
bool ReadPassword(std::string& password) {
    password.clear();
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    const bool read = static_cast<bool>(std::getline(std::cin, password));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return read || !password.empty();
}

void Wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
    secret.clear();
}

bool ReadAll(const char* file, std::string& text) {
    if (std::strcmp(file, "-") == 0) {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    FILE* in = std::fopen(file, "rb");
    if (!in) return false;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

// The export holds scrambled passwords: the file is private whether new or overwritten.
bool WriteFile(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

std::string RootFromRegistry() {
    CKvcString root;
    KvcRegReadString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, "Engine0Root", "", root, 1);
    root.Trim();
    return root.c_str();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> args(argv + 1, argv + argc);
    std::string root;
    if (args.size() >= 2 && std::strcmp(args[0], "--root") == 0) {
        root = args[1];
        args.erase(args.begin(), args.begin() + 2);
    } else if (!args.empty() && std::strncmp(args[0], "--root=", 7) == 0) {
        root = args[0] + 7;
        args.erase(args.begin());
    } else {
        root = RootFromRegistry();
    }
    if (args.empty()) return Usage();
    const std::string command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (root.empty()) {
        const std::string fault = tw::platform::reg::StoreFault(HKEY_LOCAL_MACHINE);
        if (!fault.empty()) {
            std::fprintf(stderr, "twcfg: %s; give the root folder with --root\n", fault.c_str());
        } else {
            std::fputs(
                "twcfg: the registry value Engine0Root is empty; give the root folder with "
                "--root\n",
                stderr);
        }
        return kExitFailed;
    }
    CTwCfgAdmin admin(root);
    const size_t n = args.size() - 1;  // arguments after the command

    if (command == "init" && n <= 1) {
        const int32_t code = admin.Init(n == 1 ? args[1] : "Tarrowind");
        if (code == 0) std::printf("created %s\n", admin.DbPath().c_str());
        return Finish(admin, code);
    }
    if (command == "export" && n <= 1) {
        std::string text;
        const int32_t code = admin.Export(text);
        if (code != 0) return Finish(admin, code);
        if (n == 0) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
        }
        if (!WriteFile(args[1], text)) {
            std::fprintf(stderr, "twcfg: cannot write %s: %s\n", args[1], std::strerror(errno));
            return kExitFailed;
        }
        return kExitOk;
    }
    if (command == "import" && n == 1) {
        std::string text;
        if (!ReadAll(args[1], text)) {
            std::fprintf(stderr, "twcfg: cannot read %s: %s\n", args[1], std::strerror(errno));
            return kExitFailed;
        }
        return Finish(admin, admin.Import(text));
    }
    if (command == "check" && n == 0) {
        const int32_t code = admin.Check();
        if (code != 0) return Finish(admin, code);
        PrintMessages(admin, stdout);
        if (admin.ProblemCount() == 0 && admin.WarningCount() == 0) {
            std::puts("no problems found");
        } else if (admin.ProblemCount() == 0) {
            std::printf("no problems found, %zu warning(s)\n", admin.WarningCount());
        }
        return admin.ProblemCount() == 0 ? kExitOk : kExitProblems;
    }
    if (command == "add" && n >= 3) {
        int32_t parent = 0, type = 0, id = 0;
        if (!ParseId(args[1], parent) || !ParseId(args[2], type)) return Usage();
        const std::vector<std::string> assignments(args.begin() + 4, args.end());
        const int32_t code = admin.AddNode(parent, type, args[3], assignments, id);
        if (code == 0) std::printf("%d\n", id);
        return Finish(admin, code);
    }
    if (command == "set" && n >= 2) {
        int32_t id = 0;
        if (!ParseId(args[1], id)) return Usage();
        return Finish(admin,
                      admin.SetNode(id, std::vector<std::string>(args.begin() + 2, args.end())));
    }
    if (command == "delete" && n == 1) {
        int32_t id = 0;
        if (!ParseId(args[1], id)) return Usage();
        return Finish(admin, admin.DeleteNode(id));
    }
    if ((command == "password" && n == 3) || (command == "credentials" && n == 2)) {
        std::string password;
        if (!ReadPassword(password)) {
            std::fputs("twcfg: no password on standard input\n", stderr);
            return kExitFailed;
        }
        const int32_t code = command == "password"
                                 ? admin.SetPassword(args[1], args[2], args[3], password)
                                 : admin.SetCredentials(args[1], args[2], password);
        Wipe(password);
        return Finish(admin, code);
    }
    return Usage();
}
