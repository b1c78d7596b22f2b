/*
 * Looks up the text for an HTTP status code by binary search in a constant table and writes it to
 * the caller's string. The search depends on the table being in ascending order, which is checked
 * at compile time. The table is never written, so calls share no changing state.
 */
#include "foundation/KvcHttpText.h"

#include <algorithm>
#include <iterator>

namespace {

struct StatusText {
    int code;
    const char* text;
};

// Sorted by code. 404 and 410 keep this system's own wording; 305 has no entry.
constexpr StatusText kStatusTexts[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {306, "(Unused)"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Page Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Page Does Not Exist"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity too large"},
    {414, "Request-URI too long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

// An entry put in the wrong place stops the build; otherwise lower_bound could pass over codes
// that are in the table.
static_assert(std::is_sorted(std::begin(kStatusTexts), std::end(kStatusTexts),
                             [](const StatusText& a, const StatusText& b) {
                                 return a.code < b.code;
                             }));

}  // namespace

// lower_bound stops at the first entry whose code is not below the wanted one, which need not be a
// match: 305 stops at 306, and 600 runs to the end. Both tests are therefore needed, and the end
// is tested first because it must not be dereferenced.
CKvcString& KvcGetHttpStatusText(int code, CKvcString& out) {
    const auto* it =
        std::lower_bound(std::begin(kStatusTexts), std::end(kStatusTexts), code,
                         [](const StatusText& entry, int c) { return entry.code < c; });
    out.Set(it != std::end(kStatusTexts) && it->code == code ? it->text : "Generic Error");
    return out;
}
