// The guard of every call that C code makes into ours: a callback handed to a C library
// (libxml2, libxslt, libcurl, libssh2, libstrophe, sd-bus, libsmbclient, SQLite) and each export
// of a library loaded by path. An exception never unwinds into the C frames, which cannot
// pass it; it becomes the C side's error value and a record where the caller keeps its errors.
// Header-only on the standard library, so that every platform layer, the libraries above them
// and the probe libraries reach it without a link of their own. Safe from any thread.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace tw::platform {

// The text CGuard hands its recorder for a throw that is no std::exception.
inline constexpr const char* kCGuardUnknownThrow = "unknown exception";

// Runs body and returns what it returns. When body throws, record(what) is called with the
// exception's text (kCGuardUnknownThrow for a throw that is no std::exception) and failed is
// returned. What record throws in turn is dropped: the record is lost, the value still comes.
// For a callback that returns nothing, failed is omitted: CGuard(body, record).
template <class R, class Body, class Record>
R CGuard(R failed, Body&& body, Record&& record) noexcept {
    // The record is made inside the handler: the exception's text lives as long as it does.
    auto note = [&record](const char* what) noexcept {
        try {
            record(what);
        } catch (...) {
        }
    };
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& error) {
        note(error.what());
    } catch (...) {
        note(kCGuardUnknownThrow);
    }
    return failed;
}

template <class Body, class Record>
requires std::is_void_v<std::invoke_result_t<Body>>
void CGuard(Body&& body, Record&& record) noexcept {
    CGuard(
        0,
        [&] {
            std::forward<Body>(body)();
            return 0;
        },
        std::forward<Record>(record));
}

}  // namespace tw::platform
