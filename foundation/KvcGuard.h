// Guards for the steps of a thread, a timer call or a batch: a step that throws becomes an
// error record (source, line, the exception's text) and the caller goes on. The guards own
// nothing and may run on any thread.
#pragma once

#include <exception>
#include <source_location>
#include <utility>

// Runs step; when it throws, calls onThrow(what), what the exception's text or null for a
// throw that is no std::exception. True when the step returned.
template <class Step, class OnThrow>
bool KvcGuard(Step&& step, OnThrow&& onThrow) {
    try {
        std::forward<Step>(step)();
        return true;
    } catch (const std::exception& error) {
        onThrow(error.what());
    } catch (...) {
        onThrow(nullptr);
    }
    return false;
}

// The error record of a caught throw: "<context>: <what>"; the context alone for a throw that
// is no std::exception; without a context the exception's text, else "Unknown exception".
void KvcLogThrow(const char* source, int line, const char* context, const char* what);

// Runs step and logs what it throws under source and line.
template <class Step>
bool KvcGuardAt(const char* source, int line, const char* context, Step&& step) {
    return KvcGuard(std::forward<Step>(step),
                    [&](const char* what) { KvcLogThrow(source, line, context, what); });
}

// The same, with the caller's line.
template <class Step>
bool KvcGuardHere(const char* source, const char* context, Step&& step,
                  std::source_location where = std::source_location::current()) {
    return KvcGuardAt(source, static_cast<int>(where.line()), context, std::forward<Step>(step));
}
