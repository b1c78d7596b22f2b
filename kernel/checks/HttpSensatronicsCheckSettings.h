// The settings of the probe check (temperature and other probe values of a sensor unit), read
// once from a check node's configuration by FromNode. A plain value; FromNode is a pure
// function, safe from any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

// The model of a check that names none.
inline constexpr int32_t kSensatrDefaultModel = 201;
// The bound a missing or unusable bounds field stands for.
inline constexpr const char* kCheckSensatronicsNoBound = "-999.9";

struct HttpSensatronicsCheckSettings {
    CKvcString Host;           // as configured; the unit is asked at the trimmed host
    bool Temperature = false;  // the temperature type: its value is shown in Scale
    char Scale = '\0';         // '1' Celsius, '2' Kelvin, '3' Rankine, else Fahrenheit
    int32_t Model = 0;         // kSensatrDefaultModel when none is configured
    int32_t ProbeId = 0;
    // The bounds as texts, kCheckSensatronicsNoBound where none is given.
    CKvcString LowerBound;
    CKvcString UpperBound;
    bool LogValue = false;  // write each value read to the probe log
    CKvcString LogSettings;
    CKvcString LogStoredPassword;  // scrambled, as the configuration keeps it

    static HttpSensatronicsCheckSettings FromNode(const CTwNode& node);
};
