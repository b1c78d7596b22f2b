/*
 * Joins a context and an exception's text into one line for the error log, with a fixed text when
 * both are missing.
 */
#include "foundation/KvcGuard.h"

#include <string>

#include "foundation/KvcBase.h"

void KvcLogThrow(const char* source, int line, const char* context, const char* what) {
    const bool hasContext = context != nullptr && *context != '\0';
    std::string text;
    if (hasContext) {
        text = context;
        if (what != nullptr) {
            text += ": ";
            text += what;
        }
    } else {
        text = what != nullptr ? what : "Unknown exception";
    }
    KvcLogError(source, line, text.c_str());
}
