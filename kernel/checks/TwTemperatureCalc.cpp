/*
 * Converts one temperature into four scales at once and keeps recent results in a small cache. The
 * public methods go through Convert, which asks Find for a remembered entry and computes and calls
 * Store only on a miss. Whether an entry is in use is judged by its Fahrenheit value alone.
 */
#include "kernel/checks/TwTemperatureCalc.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

// The tenths of a value truncated towards zero, clamped to 32 bits first so that a large value
// cannot overflow; none for NaN, which matches nothing.
std::optional<int32_t> Tenths(double value) {
    if (std::isnan(value)) return std::nullopt;
    const double tenths = value * 10.0;
    // Casting a double beyond the 32-bit range is undefined, so the ends are cut off before the
    // cast; infinities end here too.
    if (tenths >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (tenths <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(tenths);
}

}  // namespace

CTwTemperatureCalc::CTwTemperatureCalc() : CKvcBase("CTwTemperatureCalc") {
    for (auto& scale : m_cache) scale[0] = scale[1] = 0.0;
    // Without this mark the zeros above would match an input of 0.
    m_cache[kF][0] = m_cache[kF][1] = kTwTemperatureEmpty;
}

int CTwTemperatureCalc::Find(Scale scale, double value) const {
    const std::optional<int32_t> wanted = Tenths(value);
    if (!wanted) return -1;
    for (int entry = 0; entry < 2; ++entry) {
        if (m_cache[kF][entry] == kTwTemperatureEmpty) continue;
        // A stored NaN has no tenths and so never equals the wanted ones. Inputs 21.5 and 21.57
        // both give 215 and match.
        if (Tenths(m_cache[scale][entry]) == wanted) return entry;
    }
    return -1;
}

void CTwTemperatureCalc::Store(const Values& values) {
    int entry = 0;
    if (m_cache[kF][0] != kTwTemperatureEmpty) {
        if (m_cache[kF][1] == kTwTemperatureEmpty) {
            entry = 1;
        } else {
            // With A and B stored, C leaves {C, empty}; marking Fahrenheit is enough, since Find
            // then skips the entry.
            m_cache[kF][1] = kTwTemperatureEmpty;
        }
    }
    for (int scale = 0; scale < 4; ++scale) m_cache[scale][entry] = values[scale];
}

CTwTemperatureCalc::Values CTwTemperatureCalc::Convert(Scale scale, double value) {
    Values out{};
    const int entry = Find(scale, value);
    if (entry >= 0) {
        for (int s = 0; s < 4; ++s) out[s] = m_cache[s][entry];
        return out;
    }
    // The references alias out, so the switch fills the result in place: 100 Celsius gives 212,
    // 373.15 and 671.67.
    double& f = out[kF];
    double& c = out[kC];
    double& k = out[kK];
    double& r = out[kR];
    switch (scale) {
        case kF:
            f = value;
            c = (f - 32.0) / 1.8;
            k = c + 273.15;
            r = k * 9.0 / 5.0;
            break;
        case kC:
            c = value;
            f = 1.8 * c + 32.0;
            k = 273.15 + c;
            r = k * 9.0 / 5.0;
            break;
        case kK:
            k = value;
            c = k - 273.15;
            f = c * 1.8 + 32.0;
            r = 9.0 * k / 5.0;
            break;
        case kR:
            r = value;
            k = 5.0 * r / 9.0;
            c = k - 273.15;
            f = c * 1.8 + 32.0;
            break;
    }
    Store(out);
    return out;
}

// On a hit the outputs belong to the remembered input: 70.04 after 70.0 gives the Celsius value of
// 70.0.
void CTwTemperatureCalc::FromFahrenheit(double f, double& c, double& k, double& r) {
    const Values v = Convert(kF, f);
    c = v[kC], k = v[kK], r = v[kR];
}

void CTwTemperatureCalc::FromCelsius(double c, double& f, double& k, double& r) {
    const Values v = Convert(kC, c);
    f = v[kF], k = v[kK], r = v[kR];
}

void CTwTemperatureCalc::FromKelvin(double k, double& f, double& c, double& r) {
    const Values v = Convert(kK, k);
    f = v[kF], c = v[kC], r = v[kR];
}

void CTwTemperatureCalc::FromRankine(double r, double& f, double& c, double& k) {
    const Values v = Convert(kR, r);
    f = v[kF], c = v[kC], k = v[kK];
}
