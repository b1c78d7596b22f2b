/*
 * Reads one probe of a sensor unit over HTTP, judges its value against two bounds and, on request,
 * logs it. DoCheck leads through a one-row table to CheckProbe, which loads the unit's
 * configuration first and its values second, converts a temperature and writes the node's result.
 * Only a value that was really read goes on to LogProbeValue, which fills one entry and hands it
 * to the text or the table writer. The state kept from one check to the next here is m_pAdo:
 * LogProbeToTable makes it on demand and OnStop gives it up.
 */
#include "kernel/checks/WThreadCheckHttpSensatronics.h"

#include <string>

#include "config/TwNames.h"
#include "config/TwSettings.h"
#include "config/TwSettingsText.h"
#include "config/TwStatsTables.h"
#include "foundation/KvcTimeText.h"
#include "kernel/checks/CheckLog.h"
#include "kernel/checks/CheckOptions.h"
#include "kernel/checks/TwSensatrDevice.h"
#include "kernel/checks/TwTemperatureCalc.h"

namespace {

// The option positions of the check: the wanted temperature scale, and the probe log.
constexpr int kOptionScale = 5;
constexpr int kOptionLog = 6;
// The probe log settings' fields and targets.
constexpr const char* kLogFieldSeparator = "||";
// A target other than these two, an empty one included, switches the probe log off without a
// trace; see LogProbeValue.
constexpr const char* kLogToText = "1";
constexpr const char* kLogToTable = "0";

// Works on a copy, so the log entry keeps its text as it was. LogProbeToTable passes its text
// parameters through here; the numbers go in directly.
CKvcString TableText(const CKvcString& text) {
    CKvcString out(text);
    out.ReplaceSingleQuotes(0);
    return out;
}

// The index counts from 0: in "0||conn||probes" index 0 gives "0" and index 2 gives "probes". A
// field that is not there comes back empty, so short settings need no test of their own.
CKvcString Field(const CKvcString& text, int index) {
    CKvcString out;
    text.GetToken(kLogFieldSeparator, "", out, index);
    return out;
}

}  // namespace

std::unique_ptr<CWThread> CreateCWThreadCheckHttpSensatronics(int index, const char* name) {
    return std::make_unique<CWThreadCheckHttpSensatronics>(index, name);
}

CWThreadCheckHttpSensatronics::CWThreadCheckHttpSensatronics(int32_t index, const char* name)
    : CWThreadCheckHttp(static_cast<int32_t>(CheckThreadKind::HttpSensatronics), index, name) {}

CWThreadCheckHttpSensatronics::~CWThreadCheckHttpSensatronics() = default;

// The object exists only if a value has gone to a database table, hence the test. Dropping the
// pointer as well keeps LogProbeToTable from using an object that is no longer initialized.
int CWThreadCheckHttpSensatronics::OnStop() {
    if (m_pAdo) {
        m_pAdo->Uninit();
        m_pAdo.reset();
    }
    return CWThreadCheckHttp::OnStop();
}

// ---- Scales ----------------------------------------------------------------------------------

CKvcString& CWThreadCheckHttpSensatronics::GetScaleSymbol(char scale, CKvcString& out) {
    switch (scale) {
        case '1':
            out.Set("°C");
            break;
        case '2':
            out.Set("°K");
            break;
        case '3':
            out.Set("°R");
            break;
        // Also the case of '\0', which CheckProbe passes when the option text is too short to name
        // a scale.
        default:
            out.Set("°F");
            break;
    }
    return out;
}

// All four variables start as the input, and the chosen branch overwrites the other three, so the
// one in the source scale keeps the value as given. For 25 with from Celsius and to '0',
// FromCelsius sets f to 77, which is returned, and text becomes "77.0". The returned number is not
// rounded, only the text is.
double CWThreadCheckHttpSensatronics::ConvertTemperature(double value, int32_t from, char to,
                                                         CKvcString& text) {
    CTwTemperatureCalc calc;
    double f = value;
    double c = value;
    double k = value;
    double r = value;
    switch (from) {
        case kSensatrScaleCelsius:
            calc.FromCelsius(value, f, k, r);
            break;
        case kSensatrScaleKelvin:
            calc.FromKelvin(value, f, c, r);
            break;
        case kSensatrScaleRankine:
            calc.FromRankine(value, f, c, k);
            break;
        default:
            calc.FromFahrenheit(value, c, k, r);
            break;
    }
    // Must follow the same characters as GetScaleSymbol, or the number and the symbol printed
    // beside it would belong to different scales.
    const double result = to == '1' ? c : to == '2' ? k : to == '3' ? r : f;
    text = TwSensatrFormatValue(result);
    return result;
}

// ---- The check -------------------------------------------------------------------------------

void CWThreadCheckHttpSensatronics::DoCheck(CTwNode& node) {
    using Row = CheckTableRow<CWThreadCheckHttpSensatronics>;
    // The single row leads to CheckProbe, which tells temperature from the other quantities itself
    // by Function.Type.
    static constexpr Row kRows[] = {
        {kCheckTypesOfKind, &CWThreadCheckHttpSensatronics::CheckProbe,
         &Row::Uses<&CWThreadCheckHttpSensatronics::m_pHttp>},
    };
    static constexpr CheckTable<CWThreadCheckHttpSensatronics> kTable = {
        kCheckSensatronicsSourceName, kCheckStateUncertain, {ToolkitGroup::Network}, kRows};
    RunCheckTable(node, kTable);
}

// Works in three stages: set-up, a lambda called on the spot that writes exactly one result, then
// logging and release. A return inside the lambda leaves only the lambda, so the Uninit calls at
// the end run whichever way the check goes. What the log needs is declared outside it for the same
// reason.
void CWThreadCheckHttpSensatronics::CheckProbe(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const CKvcString& options = function.Text6;
    // The length test keeps a short option text from being read past its end; '\0' then stands for
    // Fahrenheit.
    const char scale = options.GetLength() > kOptionScale ? options.c_str()[kOptionScale] : '\0';

    // ---- Set-up
    CTwSensatrDeviceCfg unit(GetName().c_str());
    CTwSensatrDeviceData data(GetName().c_str());
    PrepareHttpObject();
    if (m_pHttp) m_pHttp->SetTimeout(kSensatrPageTimeoutSeconds);
    // Both objects work through the thread's one HTTP object. They get a plain pointer while
    // m_pHttp keeps the ownership, so they are released before the method ends.
    unit.Init(m_pHttp.get(), "");
    data.Init(m_pHttp.get(), "");

    int32_t model = TwKeyValueToInt(function.Text7.c_str());
    // A model of 0 counts as not configured.
    if (model == 0) model = kSensatrDefaultModel;
    const int32_t probeId = TwKeyValueToInt(function.Text8.c_str());
    CKvcString lowerText;
    CKvcString upperText;
    // The field reads "lower|upper": "60|80" gives 60 and 80, while "60" alone leaves the upper
    // text at "-999.9" and makes the bounds unusable. The comparison is on text, so a user who
    // types exactly "-999.9" is treated as having given no bound.
    function.Text9.GetToken("|", kCheckSensatronicsNoBound, lowerText, 0);
    function.Text9.GetToken("|", kCheckSensatronicsNoBound, upperText, 1);
    double lower = 0;
    double upper = 0;
    // A bound that is no number is as unusable as a missing one.
    const bool boundsUsable = lowerText != kCheckSensatronicsNoBound &&
                              upperText != kCheckSensatronicsNoBound &&
                              TwSensatrReadNumber(lowerText.c_str(), lower) &&
                              TwSensatrReadNumber(upperText.c_str(), upper);
    CKvcString host(function.Text5);
    host.Trim();

    CKvcString name(kCheckSensatronicsUnknown);
    CKvcString units(kCheckSensatronicsUnknown);
    CKvcString valueText;
    bool valueRead = false;
    [&] {
        CKvcString message;
        if (unit.Load(model, host.c_str(), message) != 0) {
            WriteResult(node, kCheckStateUncertain, "", message.c_str());
            return;
        }
        CTwSensatrProbeCfg wanted;
        wanted.ProbeId = probeId;
        // An unconfigured probe keeps the empty probe's Fahrenheit scale.
        CTwSensatrProbeCfg probe;
        // An unknown probe is not a failure here: its name and units stay "unknown" and the
        // reading goes on.
        if (const CTwSensatrProbeCfg* found = unit.FindProbe(wanted)) {
            probe = *found;
            name = probe.Name;
            units = probe.Units;
        }
        const bool temperature = function.Type == TW_CHECK_TEMPERATURE;
        // Replaces the units the device states, because the value is converted to the wanted scale
        // further down.
        if (temperature) GetScaleSymbol(scale, units);

        // Tested after the configuration is loaded, so that the message can name the probe, but
        // before the data is, as a value could not be judged anyway.
        if (!boundsUsable) {
            WriteResultF(node, kCheckStateUncertain, "", "Probe [%d-%s]: Invalid boundary values",
                         probeId, name.c_str());
            node.Srvc.Result.EndTime = 0;
            return;
        }
        if (data.Load(model, host.c_str(), message) != 0) {
            WriteResult(node, kCheckStateUncertain, "", message.c_str());
            return;
        }
        CKvcString typeName;
        TwGetNodeTypeName(&node, typeName);
        double value = 0;
        // Even on failure valueText is used: the message shows it as the text that was read.
        if (data.GetProbeValue(probeId, value, valueText) != 0) {
            WriteResultF(node, kCheckStateUncertain, "",
                         "Probe [%d-%s]: %s is not monitored on this probe (value read:[%s])",
                         probeId, name.c_str(), typeName.c_str(), valueText.c_str());
            return;
        }
        // Set before the value is judged, so a value out of range is logged too, while each
        // failure above leaves it false.
        valueRead = true;
        // Values other than temperatures keep the text GetProbeValue gave them.
        if (temperature) value = ConvertTemperature(value, probe.Scale, scale, valueText);
        typeName.MakeLower();
        // Both bounds belong to the range: with "60|80", 60 and 80 succeed. The unrounded value is
        // compared, so 80.04 is out of range although the explanation shows it as 80.0. A lower
        // bound above the upper one lets no value pass.
        const bool inRange = lower <= value && value <= upper;
        WriteResultF(node, inRange ? kCheckStateSuccess : kCheckStateError, valueText.c_str(),
                     "Probe [%d-%s]: Current %s value [%s %s] is %sin [%s %s] and [%s %s] range",
                     probeId, name.c_str(), typeName.c_str(), valueText.c_str(), units.c_str(),
                     inRange ? "" : "not ", lowerText.c_str(), units.c_str(), upperText.c_str(),
                     units.c_str());
    }();

    // Comes after the result is written, so trouble with the log cannot change what the check
    // reports.
    if (valueRead && CheckOptionIs(options, kOptionLog)) {
        LogProbeValue(NowSeconds(), function.Text5.c_str(), probeId, name.c_str(), units.c_str(),
                      valueText.c_str(), function.Text11.c_str(), function.Text3.c_str());
    }
    unit.Uninit();
    data.Uninit();
}

// ---- The probe log ---------------------------------------------------------------------------

void CWThreadCheckHttpSensatronics::LogProbeValue(int64_t time, const char* device, int32_t probeId,
                                                  const char* probeName, const char* units,
                                                  const char* valueText, const char* settings,
                                                  const char* scrambledPassword) {
    // Null settings become an empty text, whose empty target ends the method at the test below.
    const CKvcString fields(settings != nullptr ? settings : "");
    CKvcString target = Field(fields, 0);
    target.Trim();
    if (target != kLogToText && target != kLogToTable) return;

    CKvcString root;
    CTwDateTimeSettings formats;
    // Without a configuration the root stays empty and the date and time formats keep their
    // defaults.
    if (CTwCfg* cfg = GetCfg()) {
        cfg->GetRootFolder(root);
        cfg->GetDateTimeSettings(formats);
    }
    CSensatrLogEntry entry;
    entry.Time = time;
    KvcFormatDateTime(time, entry.TimeText, formats.DateFormat.c_str(), formats.TimeFormat.c_str());
    entry.Device = device;
    entry.ProbeId = probeId;
    entry.ProbeName = probeName;
    entry.Units = units;
    entry.Value = valueText;

    if (target == kLogToText) {
        CKvcString path = Field(fields, 3);
        path.Trim();
        CKvcString file;
        // Only the file name this call fills in is written to; the path from the settings is used
        // for nothing but the trace.
        if (!CheckLogTextFile(path.c_str(), root.c_str(), file)) {
            Trace(1,
                  "Probe log [%s] refused: only files in the engine's Logs folder or the "
                  "debug folder are written.",
                  path.c_str());
            return;
        }
        // The separator is not trimmed, unlike the target, the path and the table name, so a blank
        // or a tab can serve as one.
        LogProbeToText(file.c_str(), Field(fields, 4).c_str(), entry);
        return;
    }
    // The password is handed over still scrambled, and the plain settings fields supply the rest.
    const CKvcString connection =
        TwMakeDbConnectionText(Field(fields, 1).c_str(), scrambledPassword, root.c_str());
    CKvcString table = Field(fields, 2);
    table.Trim();
    LogProbeToTable(connection.c_str(), table.c_str(), entry);
}

void CWThreadCheckHttpSensatronics::LogProbeToText(const char* path, const char* separator,
                                                   const CSensatrLogEntry& entry) {
    // Header and line must name their columns in the same order. The header goes along with every
    // call, and the text fields pass through CheckLogField, which is told the separator in use.
    const std::string s(separator != nullptr ? separator : "");
    const auto field = [separator](const CKvcString& text) {
        return CheckLogField(text.c_str(), separator).str();
    };
    const std::string header = "Time" + s + "Time String" + s + "Device" + s + "ProbeID" + s +
                               "ProbeName" + s + "ProbeUnits" + s + "Value\n";
    const std::string line = std::to_string(entry.Time) + s + field(entry.TimeText) + s +
                             field(entry.Device) + s + std::to_string(entry.ProbeId) + s +
                             field(entry.ProbeName) + s + field(entry.Units) + s +
                             field(entry.Value) + "\n";
    std::string error;
    if (CheckLogAppend(path, header, line, error) != 0) {
        Trace(1, "Probe log [%s] not written: %s.", path != nullptr ? path : "", error.c_str());
    }
}

void CWThreadCheckHttpSensatronics::LogProbeToTable(const char* connection, const char* table,
                                                    const CSensatrLogEntry& entry) {
    // The table's name stands in the statement itself; only a plain identifier may.
    if (!CheckLogIsTableName(table)) {
        Trace(1, "Probe log table name [%s] is not a plain identifier; no row written.",
              table != nullptr ? table : "");
        return;
    }
    if (!m_pAdo) {
        auto ado = std::make_unique<CKvcAdo>(GetName().c_str(), kCheckLogAdoConnectionTimeout,
                                             kCheckLogAdoCommandTimeout, kCheckLogAdoRetryPeriod,
                                             kCheckLogAdoOptimistic);
        // Not kept when it fails: the next value tries again.
        if (ado->Init("") != 0) {
            Trace(1, "Probe log database not initialized: %s", ado->GetLastError().c_str());
            return;
        }
        // Stored only after Init succeeded, so a set m_pAdo is an initialized one; OnStop relies
        // on this when it calls Uninit.
        m_pAdo = std::move(ado);
    }
    const std::string name(table);
    const std::string create = "CREATE TABLE IF NOT EXISTS " + name +
                               " ( DateTimeSecs INTEGER, DateTimeString VARCHAR(255), DeviceName "
                               "VARCHAR(255), ProbeID INTEGER, ProbeName VARCHAR(255), "
                               "ProbeUnits VARCHAR(255), ProbeValue VARCHAR(255) )";
    // The seven values are bound by position, so the column list, the question marks and params
    // below must stay in step. Only the table name is part of the statement's text.
    const std::string insert = "INSERT INTO " + name +
                               " ( DateTimeSecs, DateTimeString, DeviceName, ProbeID, ProbeName, "
                               "ProbeUnits, ProbeValue ) VALUES ( ?, ?, ?, ?, ?, ?, ? )";
    const KvcAdoParams params = {KvcAdoValue::MakeInteger(entry.Time),
                                 KvcAdoValue::MakeText(TableText(entry.TimeText).str()),
                                 KvcAdoValue::MakeText(TableText(entry.Device).str()),
                                 KvcAdoValue::MakeInteger(entry.ProbeId),
                                 KvcAdoValue::MakeText(TableText(entry.ProbeName).str()),
                                 KvcAdoValue::MakeText(TableText(entry.Units).str()),
                                 KvcAdoValue::MakeText(TableText(entry.Value).str())};
    const CheckLogRowResult written =
        CheckLogWriteRow(*m_pAdo, connection, kCheckLogAdoCommandTimeout, create, insert, params);
    // The connection text can hold the password, so the trace gets the masked form.
    Trace(1, "Connect [%s], result:%d.", TwMaskConnectionText(connection).c_str(),
          written.Connected);
    if (written.Connected != 0) Trace(1, "%s", m_pAdo->GetLastError().c_str());
    // The creation is traced only when it fails, the insert below whenever it was run, successful
    // or not.
    if (written.CreateRun && written.Created != 0) {
        Trace(1, "Execute [%s], result:%d.", create.c_str(), written.Created);
    }
    if (written.InsertRun) {
        Trace(1, "Update database: [%s], result: %d", insert.c_str(), written.Inserted);
    }
}
