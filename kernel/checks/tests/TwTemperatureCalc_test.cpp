// The temperature converter: the four scales, and its cache of two temperatures matched by
// truncated tenths.
#include "kernel/checks/TwTemperatureCalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNear = 1e-9;

TEST(TwTemperatureCalc, ConvertsBetweenTheFourScales) {
    struct Case {
        const char* name;
        int from;  // 0 F, 1 C, 2 K, 3 R
        double value;
        double f, c, k, r;
    };
    const Case cases[] = {
        {"boiling water from Fahrenheit", 0, 212, 212, 100, 373.15, 671.67},
        {"-40 is the same in F and C", 0, -40, -40, -40, 233.15, 419.67},
        {"from Celsius", 1, 100, 212, 100, 373.15, 671.67},
        {"from Kelvin", 2, 273.15, 32, 0, 273.15, 491.67},
        {"from Rankine", 3, 491.67, 32, 0, 273.15, 491.67},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTwTemperatureCalc calc;
        double f = c.value, cel = c.value, k = c.value, r = c.value;
        switch (c.from) {
            case 0:
                calc.FromFahrenheit(c.value, cel, k, r);
                break;
            case 1:
                calc.FromCelsius(c.value, f, k, r);
                break;
            case 2:
                calc.FromKelvin(c.value, f, cel, r);
                break;
            default:
                calc.FromRankine(c.value, f, cel, k);
                break;
        }
        EXPECT_NEAR(c.f, f, kNear);
        EXPECT_NEAR(c.c, cel, kNear);
        EXPECT_NEAR(c.k, k, kNear);
        EXPECT_NEAR(c.r, r, kNear);
    }
}

// The Fahrenheit value of a Celsius input; a cache hit gives the remembered one.
double Fahrenheit(CTwTemperatureCalc& calc, double celsius) {
    double f = 0, k = 0, r = 0;
    calc.FromCelsius(celsius, f, k, r);
    return f;
}

TEST(TwTemperatureCalc, TheCacheMatchesByTruncatedTenthsAndHoldsTwoTemperatures) {
    const double f2004 = 1.8 * 20.04 + 32;
    struct Case {
        const char* name;
        std::vector<double> before;  // converted first, in order
        double input;
        double expected;
    };
    const Case cases[] = {
        {"20.06 matches 20.04 (both 200 tenths)", {20.04}, 20.06, f2004},
        {"20.09 does not match 20.1", {20.1}, 20.09, 1.8 * 20.09 + 32},
        {"the second entry matches too", {20.04, 30}, 20.06, f2004},
        {"a third temperature empties both entries", {20.04, 30, 40}, 20.06, 1.8 * 20.06 + 32},
        {"the third one is kept in the first entry", {20.04, 30, 40}, 40.05, 1.8 * 40 + 32},
        {"a negative value truncates towards zero", {-20.04}, -20.06, 1.8 * -20.04 + 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTwTemperatureCalc calc;
        for (double value : c.before) Fahrenheit(calc, value);
        EXPECT_NEAR(c.expected, Fahrenheit(calc, c.input), kNear);
    }
}

TEST(TwTemperatureCalc, HugeValuesAndNanNeverMatchWrongly) {
    CTwTemperatureCalc calc;
    // Both beyond 32 bits of tenths: clamped to the same key, the second gets the first's values.
    const double huge = 1e12;
    EXPECT_NEAR(1.8 * huge + 32, Fahrenheit(calc, huge), 1.0);
    EXPECT_NEAR(1.8 * huge + 32, Fahrenheit(calc, 2 * huge), 1.0);
    // NaN matches nothing, not even an earlier NaN, and a number after it is computed.
    CTwTemperatureCalc other;
    EXPECT_TRUE(std::isnan(Fahrenheit(other, std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(Fahrenheit(other, std::numeric_limits<double>::quiet_NaN())));
    EXPECT_NEAR(32.0, Fahrenheit(other, 0), kNear);
}

TEST(TwTemperatureCalc, EachScaleLooksUpItsOwnValues) {
    CTwTemperatureCalc calc;
    double c = 0, k = 0, r = 0, f = 0;
    calc.FromFahrenheit(212, c, k, r);
    // 100 °C is the same temperature: a hit in the Celsius values of the entry.
    calc.FromCelsius(100.04, f, k, r);
    EXPECT_NEAR(212, f, kNear);
    // 212 K is another temperature, though its number equals the Fahrenheit value.
    calc.FromKelvin(212, f, c, r);
    EXPECT_NEAR(212 - 273.15, c, kNear);
}

}  // namespace
