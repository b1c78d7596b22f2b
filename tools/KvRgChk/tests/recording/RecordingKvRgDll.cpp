// A reporting library for the launcher's tests: ShowSingleCheck appends its three arguments
// as one line "check days open" to "calls.txt" beside the library file and returns the number
// in "code.txt" beside it (0 without that file).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" __attribute__((visibility("default"))) int32_t ShowSingleCheck(int32_t check,
                                                                          int32_t days,
                                                                          int32_t open) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ShowSingleCheck), &info) == 0 ||
        info.dli_fname == nullptr)
        return -1;
    std::string path = info.dli_fname;
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    FILE* file = std::fopen((folder + "calls.txt").c_str(), "a");
    if (file == nullptr) return -1;
    std::fprintf(file, "%d %d %d\n", check, days, open);
    std::fclose(file);
    int32_t code = 0;
    if (FILE* answer = std::fopen((folder + "code.txt").c_str(), "r")) {
        if (std::fscanf(answer, "%d", &code) != 1) code = -1;
        std::fclose(answer);
    }
    return code;
}
