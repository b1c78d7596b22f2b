// CTwTemperatureCalc: converts a temperature between Fahrenheit, Celsius, Kelvin and Rankine,
// remembering the last two temperatures converted. Two inputs of one scale count as the same
// temperature when their tenths, truncated towards zero, are equal; such an input gives the
// remembered values. One object belongs to one thread.
#pragma once

#include <array>

#include "foundation/KvcBase.h"

// The Fahrenheit value that marks a cache entry empty.
inline constexpr double kTwTemperatureEmpty = -999.99;

class CTwTemperatureCalc : public CKvcBase {
public:
    CTwTemperatureCalc();

    void FromFahrenheit(double f, double& c, double& k, double& r);
    void FromCelsius(double c, double& f, double& k, double& r);
    void FromKelvin(double k, double& f, double& c, double& r);
    void FromRankine(double r, double& f, double& c, double& k);

private:
    enum Scale { kF = 0, kC = 1, kK = 2, kR = 3 };
    // One temperature in the four scales, indexed by Scale.
    using Values = std::array<double, 4>;

    // The entry (0 or 1) whose value of the scale matches the input; -1 when none.
    int Find(Scale scale, double value) const;
    // Stores the four values of one temperature: the first entry when empty, else the second
    // when empty, else both are emptied and the first gets it.
    void Store(const Values& values);
    // The input's temperature in every scale, from the cache or computed (and stored).
    Values Convert(Scale scale, double value);

    // Per scale, the values of the two entries.
    double m_cache[4][2];
};
