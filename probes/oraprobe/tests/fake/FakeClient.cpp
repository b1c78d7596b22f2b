// A stand-in for the Oracle client library (no Oracle exists in Debian) with the six entry
// points the probe binds. Its one database: user "scott" with password "tiger" logs on to any
// service but "nolistener", where no listener answers (ORA-12541); everyone else is refused
// (ORA-01017, which names the user).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One struct serves as environment, error and service handle. A code of 0 means that no error is
// stored; OCILogon2 fills code and text, and OCIErrorGet reads them back.
struct Handle {
    uint32_t type;
    int32_t code;
    char text[256];
};

// The texts arrive with a length and need no NUL. Comparing the lengths first refuses "scot" and
// "scotty" alike and keeps memcmp within both texts.
bool Equal(const unsigned char* text, uint32_t length, const char* expected) {
    return length == std::strlen(expected) && std::memcmp(text, expected, length) == 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t OCIEnvCreate(void** env, uint32_t, void*, void*,
                                                            void*, void*, size_t, void**) {
    *env = new Handle{1, 0, {}};
    return 0;
}

__attribute__((visibility("default"))) int32_t OCIHandleAlloc(const void*, void** handle,
                                                              uint32_t type, size_t, void**) {
    *handle = new Handle{type, 0, {}};
    return 0;
}

__attribute__((visibility("default"))) int32_t OCIHandleFree(void* handle, uint32_t) {
    delete static_cast<Handle*>(handle);
    return 0;
}

// The service is tested before the account, so "nolistener" gives ORA-12541 even with a wrong
// password. The service handle is written only on success.
__attribute__((visibility("default"))) int32_t OCILogon2(
    void*, void* error, void** service, const unsigned char* user, uint32_t userLength,
    const unsigned char* password, uint32_t passwordLength, const unsigned char* database,
    uint32_t databaseLength, uint32_t) {
    Handle* errorHandle = static_cast<Handle*>(error);
    if (Equal(database, databaseLength, "nolistener")) {
        errorHandle->code = 12541;
        std::snprintf(errorHandle->text, sizeof(errorHandle->text), "ORA-12541: TNS:no listener\n");
        return -1;
    }
    if (!Equal(user, userLength, "scott") || !Equal(password, passwordLength, "tiger")) {
        errorHandle->code = 1017;
        // The precision in %.*s limits the print to userLength, as the name need not end in NUL.
        // Because the name is quoted, a user name that contains the password produces a text the
        // probe has to mask.
        std::snprintf(errorHandle->text, sizeof(errorHandle->text),
                      "ORA-01017: invalid username/password; logon denied [%.*s]\n",
                      static_cast<int>(userLength), reinterpret_cast<const char*>(user));
        return -1;
    }
    *service = new Handle{3, 0, {}};
    return 0;
}

// Frees the handle that OCILogon2 made, so the probe must not free it again.
__attribute__((visibility("default"))) int32_t OCILogoff(void* service, void*) {
    delete static_cast<Handle*>(service);
    return 0;
}

__attribute__((visibility("default"))) int32_t OCIErrorGet(void* handle, uint32_t, unsigned char*,
                                                           int32_t* code, unsigned char* buffer,
                                                           uint32_t size, uint32_t) {
    const Handle* errorHandle = static_cast<const Handle*>(handle);
    // With no stored error the answer is 100, OCI's "no data"; the probe then falls back to its
    // own text with the return code.
    if (errorHandle->code == 0) return 100;
    *code = errorHandle->code;
    std::snprintf(reinterpret_cast<char*>(buffer), size, "%s", errorHandle->text);
    return 0;
}
}
