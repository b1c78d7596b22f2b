// CWThreadCheckHttpSensatronics: the check thread of kind 10, which reads one probe of an
// environmental sensor unit through the thread's BrennixHttp object (temperature, humidity,
// power, light, motion, smoke, door, resistance, switches, wetness) and reports whether its
// value lies between a lower and an upper bound, temperatures in the scale the check asks for.
// Each value read may also go to the probe log, a text file or a database table; the table's
// database object is the thread's, made on first use and released when the thread stops.
// Everything but construction runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/KvcAdo.h"
#include "foundation/KvcString.h"
#include "kernel/checks/WThreadCheckHttp.h"

inline constexpr const char* kCheckSensatronicsSourceName = "ThreadCheckHttpSensatronics";
// The bound a missing or unusable bounds field stands for.
inline constexpr const char* kCheckSensatronicsNoBound = "-999.9";
// The name and units of a probe the unit does not configure.
inline constexpr const char* kCheckSensatronicsUnknown = "unknown";

// One value of the probe log.
struct CSensatrLogEntry {
    int64_t Time = 0;  // seconds since 1970
    CKvcString TimeText;
    CKvcString Device;
    int32_t ProbeId = 0;
    CKvcString ProbeName;
    CKvcString Units;
    CKvcString Value;
};

class CWThreadCheckHttpSensatronics : public CWThreadCheckHttp {
public:
    CWThreadCheckHttpSensatronics(int32_t index, const char* name);
    ~CWThreadCheckHttpSensatronics() override;

    // "°C" for '1', "°K" for '2', "°R" for '3', "°F" otherwise. Returns out.
    static CKvcString& GetScaleSymbol(char scale, CKvcString& out);
    // The value of scale from (1 Celsius, 2 Kelvin, 3 Rankine, else Fahrenheit) in the scale of
    // the character, as GetScaleSymbol reads it; text gets it as "%3.1f".
    static double ConvertTemperature(double value, int32_t from, char to, CKvcString& text);

protected:
    void DoCheck(CTwNode& node) override;
    // Releases the probe log's database object, then the base stop.
    int OnStop() override;
    void CheckProbe(CTwNode& node);
    // One probe log entry as the settings text ("||"-separated: target, connection, table,
    // file, separator) asks; failures are traced and never reach the result.
    void LogProbeValue(int64_t time, const char* device, int32_t probeId, const char* probeName,
                       const char* units, const char* valueText, const char* settings,
                       const char* scrambledPassword);

private:
    void LogProbeToText(const char* path, const char* separator, const CSensatrLogEntry& entry);
    void LogProbeToTable(const char* connection, const char* table, const CSensatrLogEntry& entry);

    std::unique_ptr<CKvcAdo> m_pAdo;  // the probe log's database, made on first use
};

// The kernel's factory of kind 10.
std::unique_ptr<CWThread> CreateCWThreadCheckHttpSensatronics(int index, const char* name);
