/*
 * Reads the probes of a networked sensor unit from its web pages. FetchXml chooses the page by
 * model code, gets it through HttpGet and, for a model with plain pages, converts the
 * '|'-separated text to the XML layout the loaders parse. CTwSensatrDeviceCfg::Load turns the
 * configuration page into sorted probe objects; CTwSensatrDeviceData::Load keeps the parsed data
 * page for GetProbeValue. The probe id ties the two pages together. Init has to succeed before a
 * load, as it supplies the HTTP object, and a data load has to succeed before values are read.
 */
#include "kernel/checks/TwSensatrDevice.h"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "config/TwNames.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcWebFile.h"
#include "kernel/WThread.h"
#include "platform/win/WinApi.h"
#include "toolkits/ToolkitFactory.h"

namespace {

constexpr int32_t kHttpOk = 200;

// What the model code of a check selects.
struct SensatrModel {
    int32_t Code;
    const char* OldFirmwareName;  // not null: the model serves no XML
    bool Plain;                   // the plain pages, converted
};

// FetchXml refuses a code that has no row here. Of those listed, 41 ends in the message about
// missing XML with "Model E4", 42 gets xmlconfig or xmldata, and 201 gets config or data and has
// the page converted.
constexpr SensatrModel kModels[] = {
    {41, "Model E4", false}, {81, "Model E8", false}, {161, "Model E16", false},
    {42, nullptr, false},    {82, nullptr, false},    {162, nullptr, false},
    {202, nullptr, false},   {251, nullptr, false},   {252, nullptr, false},
    {301, nullptr, false},   {201, nullptr, true},
};

// The check type of each probe type attribute; xtype "" stands for any.
struct SensatrTypeRow {
    const char* Type;
    const char* XType;
    int32_t CheckType;
};

// TwSensatrProbeType puts "*" in place of a missing xtype, so the Resistive row matches a probe
// without one, while a Switch without xtype matches no row.
constexpr SensatrTypeRow kTypes[] = {
    {"Temperature", "", TW_CHECK_TEMPERATURE},
    {"Humidity", "", TW_CHECK_HUMIDITY},
    {"Wetness", "", TW_CHECK_WETNESS},
    {"Power", "", TW_CHECK_POWER_PRESENCE},
    {"Light", "", TW_CHECK_LIGHT},
    {"Switch", "M", TW_CHECK_MOTION},
    {"Switch", "S", TW_CHECK_SMOKE},
    {"Switch", "D", TW_CHECK_DOOR},
    {"Resistive", "*", TW_CHECK_RESISTANCE},
    {"Switch", "C", TW_CHECK_SWITCH_NC},
    {"Switch", "O", TW_CHECK_SWITCH_NO},
};

// The three probes of each group of a plain page: type and units.
struct PlainProbe {
    const char* Type;
    const char* Units;
};
// The order counts: both converters number the probes by it, so Humidity is probe 2, 5, 8 and 11.
constexpr PlainProbe kPlainProbes[] = {
    {"Temperature", "°C or °F"}, {"Humidity", "% RH"}, {"Wetness", ""}};
constexpr int kPlainGroups = 4;
// The group names of a plain configuration page: fields 6, 14, 22 and 30.
constexpr int kPlainGroupNameField[kPlainGroups] = {6, 14, 22, 30};
constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

const SensatrModel* FindModel(int32_t code) {
    for (const SensatrModel& model : kModels) {
        if (model.Code == code) return &model;
    }
    return nullptr;
}

// Made once, on the first call, and kept until the process ends; the initialisation of a local
// static is thread-safe.
locale_t CLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// An id attribute as atoi reads it, saturating instead of overflowing.
int32_t ReadId(const CKvcString& text) {
    // strtol stops at the limits of long by itself, and the tests below narrow that to 32 bits:
    // "3000000000" becomes 2147483647. A text without a number gives 0.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The '|'-separated fields of a page.
std::vector<std::string> SplitFields(const char* page) {
    // Empty fields are kept so that field numbers stay right: "a||b" gives three. A null or empty
    // page gives one empty field. The strings are copies, so the page need not outlive them.
    std::vector<std::string> fields;
    std::string_view rest(page != nullptr ? page : "");
    for (;;) {
        const size_t bar = rest.find('|');
        fields.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return fields;
}

// A field ready for the XML text: blanks at its ends dropped, Windows-1252 where it is not
// UTF-8, every markup character escaped. "" for a field the page does not have.
std::string XmlField(const std::vector<std::string>& fields, int index) {
    // A page that is too short therefore gives empty elements instead of failing the conversion.
    if (index < 0 || static_cast<size_t>(index) >= fields.size()) return {};
    std::string_view field(fields[static_cast<size_t>(index)]);
    while (!field.empty() && IsBlank(field.front())) field.remove_prefix(1);
    while (!field.empty() && IsBlank(field.back())) field.remove_suffix(1);
    // The way through UTF-16 and back gives valid UTF-8, without which the XML built from the
    // field could not be parsed. Escaping comes last, so it works on the final characters.
    const std::string text = tw::platform::Utf16ToUtf8(tw::platform::Utf8ToUtf16(field));
    return KvcMarkupEscape(text.c_str()).str();
}

std::string Element(const char* name, const std::string& value) {
    // The value goes in as it stands. Text from a page has to pass XmlField first, or a '<' in it
    // would break the document.
    return std::string("<") + name + ">" + value + "</" + name + ">\n";
}

std::string ProbeOpen(int id, const char* type) {
    return "<Probe id=\"" + std::to_string(id) + "\" type=\"" + type + "\">\n";
}

std::string GroupOpen(int group) { return "<Group id=\"" + std::to_string(group) + "\">\n"; }

}  // namespace

// ---- Texts and numbers -----------------------------------------------------------------------

bool TwSensatrReadNumber(const char* text, double& value) {
    if (text == nullptr) return false;
    char* end = nullptr;
    // The C locale keeps '.' as the decimal point whatever locale the process has set; with a
    // comma locale, plain strtod would stop at the point of "21.5".
    const double read = ::strtod_l(text, &end, CLocale());
    if (end == text) return false;
    while (IsBlank(*end)) ++end;
    // Refuses trailing text, as in "21.5 C", and also "inf" and "nan", which strtod reads as
    // numbers.
    if (*end != '\0' || !std::isfinite(read)) return false;
    value = read;
    return true;
}

CKvcString TwSensatrFormatValue(double value) {
    // Fixed with one decimal, which is "%3.1f" without the locale's separator.
    std::array<char, 400> buffer{};
    // The largest double has 309 digits before the point, so 400 characters hold any finite value
    // with its sign and decimal. 21.46 gives "21.5".
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 1, value,
                                      std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return CKvcString("");
    // to_chars writes no closing zero, so the length comes from result.ptr.
    return CKvcString(std::string(buffer.data(), result.ptr));
}

int32_t TwSensatrScaleOfUnits(const char* units) {
    CKvcString lower(units != nullptr ? units : "");
    lower.MakeLower();
    if (lower == "c" || lower == "°c") return kSensatrScaleCelsius;
    if (lower == "k" || lower == "°k") return kSensatrScaleKelvin;
    if (lower == "r" || lower == "°r") return kSensatrScaleRankine;
    // Everything not recognised ends here, including null, an empty text and the "°C or °F" of the
    // plain pages.
    return kSensatrScaleFahrenheit;
}

int32_t TwSensatrProbeType(const char* type, const char* xtype) {
    const std::string_view wantedType(type != nullptr ? type : "");
    const std::string_view given(xtype != nullptr && *xtype != '\0' ? xtype : "*");
    for (const SensatrTypeRow& row : kTypes) {
        // Type and xtype are compared with letter case: "temperature" matches no row and gives 0,
        // which the configuration load takes as a probe to leave out.
        if (wantedType != row.Type) continue;
        if (*row.XType == '\0' || given == row.XType) return row.CheckType;
    }
    return 0;
}

std::string TwSensatrPlainConfigToXml(const char* page, const char* address) {
    const std::vector<std::string> fields = SplitFields(page);
    const std::string id = XmlField(fields, 0);
    const std::string name = XmlField(fields, 1);
    // The search minds letter case; FetchXml passes the address that PageAddress has lower-cased
    // for this page.
    const bool demo = std::strstr(address != nullptr ? address : "", kSensatrDemoHost) != nullptr;
    std::string xml = kXmlDeclaration;
    xml += "<Sensatronics id=\"" + id + "\">\n";
    // Field 1 serves as both the name and the model of the unit, and field 0 as its serial number.
    xml += "<Unit>\n" + Element("Name", name) + Element("Model", name) +
           Element("Serial_Number", id) + Element("Website", kSensatrWebsite) +
           Element("Manufacturer", kSensatrManufacturer) + "</Unit>\n";
    for (int group = 1; group <= kPlainGroups; ++group) {
        // The page has one name for each group, so its three probes all carry it and differ only
        // in type and id.
        const std::string groupName = XmlField(fields, kPlainGroupNameField[group - 1]);
        xml += GroupOpen(group);
        // Group 1 gets ids 1 to 3 and group 4 gets 10 to 12. TwSensatrPlainDataToXml must number
        // the same way, or values would be read for the wrong probes.
        int id3 = 3 * group - 2;
        for (const PlainProbe& probe : kPlainProbes) {
            const bool temperature = std::strcmp(probe.Type, "Temperature") == 0;
            // Both unit texts for a temperature lead to the same scale, since
            // TwSensatrScaleOfUnits falls back to Fahrenheit for "°C or °F".
            xml += ProbeOpen(id3++, probe.Type) + Element("Name", groupName) +
                   Element("Units", temperature && demo ? "°F" : probe.Units) + "</Probe>\n";
        }
        xml += "</Group>\n";
    }
    xml += "</Sensatronics>\n";
    return xml;
}

std::string TwSensatrPlainDataToXml(const char* page) {
    const std::vector<std::string> fields = SplitFields(page);
    std::string xml = kXmlDeclaration;
    xml += "<Sensatronics id=\"not used\">\n";
    for (int group = 1; group <= kPlainGroups; ++group) {
        xml += GroupOpen(group);
        int id = 3 * group - 2;
        for (const PlainProbe& probe : kPlainProbes) {
            // The id is also the index of the field with the value: the humidity of group 2 has id
            // 5 and comes from field 5. Field 0 is not used.
            xml +=
                ProbeOpen(id, probe.Type) + Element("Value", XmlField(fields, id)) + "</Probe>\n";
            ++id;
        }
        xml += "</Group>\n";
    }
    xml += "</Sensatronics>\n";
    return xml;
}

// ---- CTwSensatrProbeCfg ----------------------------------------------------------------------

CTwSensatrProbeCfg::CTwSensatrProbeCfg() : CKvcBase("CTwSensatrProbeCfg") {}

CTwSensatrProbeCfg::CTwSensatrProbeCfg(int32_t probeId, int32_t type, const char* name,
                                       const char* units, int32_t scale)
    : CKvcBase("CTwSensatrProbeCfg"),
      ProbeId(probeId),
      Type(type),
      Name(name != nullptr ? name : ""),
      Units(units != nullptr ? units : ""),
      Scale(scale) {}

CTwSensatrProbeCfg::CTwSensatrProbeCfg(const CTwSensatrProbeCfg& other) = default;
CTwSensatrProbeCfg& CTwSensatrProbeCfg::operator=(const CTwSensatrProbeCfg& other) = default;

// Only the id counts, so a probe object with nothing but its ProbeId set is enough as a key for
// FindProbe.
int CTwSensatrProbeCfg::IsEqual(const CKvcBase* other) const {
    const auto* probe = dynamic_cast<const CTwSensatrProbeCfg*>(other);
    return probe != nullptr && probe->ProbeId == ProbeId ? 1 : 0;
}

int CTwSensatrProbeCfg::IsGreater(const CKvcBase* other) const {
    const auto* probe = dynamic_cast<const CTwSensatrProbeCfg*>(other);
    return probe != nullptr && ProbeId > probe->ProbeId ? 1 : 0;
}

int CTwSensatrProbeCfg::IsLess(const CKvcBase* other) const {
    const auto* probe = dynamic_cast<const CTwSensatrProbeCfg*>(other);
    return probe != nullptr && ProbeId < probe->ProbeId ? 1 : 0;
}

CKvcBase* CTwSensatrProbeCfg::Clone() const { return new CTwSensatrProbeCfg(*this); }

// ---- CTwSensatrDevice ------------------------------------------------------------------------

CTwSensatrDevice::CTwSensatrDevice(const char* name) : CKvcXmlDoc(name) {}

// Named with its class because a virtual call from a destructor does not reach the override of a
// derived class.
CTwSensatrDevice::~CTwSensatrDevice() { CTwSensatrDevice::Uninit(); }

// An object passed in stays the caller's and must live until Uninit or until another Init replaces
// it. Without one, the device makes and owns its own. Returns 0 when an HTTP object is ready, else
// -1.
int CTwSensatrDevice::Init(BrennixHttp* http, const char* traceFile) {
    CKvcXmlDoc::Init(traceFile);
    if (http != nullptr) {
        // An own object from an earlier call is freed here, as the one passed in takes its place.
        m_ownHttp.reset();
        m_http = http;
        return 0;
    }
    // A repeated Init without an object keeps the one in use, whether borrowed or own.
    if (m_http != nullptr) return 0;
    std::unique_ptr<BrennixHttp> made = CurrentToolkitFactory().CreateBrennixHttp();
    if (!made) {
        Trace(1, "No HTTP object could be created.");
        return -1;
    }
    CKvcString build;
    made->GetVersion(build);
    // On a refused build, made is freed by the return and m_http stays null, so a later HttpGet
    // reports that HTTP is not loaded.
    if (NetworkToolkitBuildState(build.c_str()) != TOOLKIT_LOADED) {
        Trace(1, "HTTP object of build [%s] not accepted.", build.c_str());
        return -1;
    }
    CKvcString log = KvcDebugFolder();
    log.Append("/");
    log.Append(kSensatrHttpLogName);
    made->SetLogFile(log.c_str());
    made->SetFlag(true);
    made->SetTimeout(kSensatrPageTimeoutSeconds);
    // Stored only once it is fully set up, so m_ownHttp does not hold a refused or half-configured
    // object.
    m_ownHttp = std::move(made);
    m_http = m_ownHttp.get();
    return 0;
}

void CTwSensatrDevice::Uninit() {
    // Cleared first so that it does not point to a freed object. A borrowed object is only
    // forgotten here, since m_ownHttp holds nothing then.
    m_http = nullptr;
    m_ownHttp.reset();
    CKvcXmlDoc::Uninit();
}

// Returns 0 only for a request that succeeded with status 200. Otherwise the page is empty, the
// message tells the reason, and the result is the toolkit's own code or -1.
int32_t CTwSensatrDevice::HttpGet(const char* url, CKvcString& page, CKvcString& message) {
    page.Set("");
    message.Set("");
    const char* address = url != nullptr ? url : "";
    if (m_http == nullptr) {
        message.Set(kSensatrTextHttpNotLoaded);
        return -1;
    }
    const int32_t code = m_http->GetUrl(address, page);
    if (code != 0) {
        CKvcString description;
        m_http->GetErrorDescription(code, description);
        message.Format("Unable to connect to [%s]: %s", address, description.c_str());
        page.Set("");
        return code;
    }
    // A code of 0 from GetUrl does not settle the HTTP status, so it is tested separately. The
    // text of an error page is dropped, or it would go on to the converters or the XML parser as
    // if it came from a good page.
    const int32_t status = m_http->GetLastResponseCode();
    if (status != kHttpOk) {
        CKvcString error;
        error.Format("Error %d", status);
        message.Format("URL [%s]: %s", address, error.c_str());
        page.Set("");
        return -1;
    }
    return 0;
}

CKvcString CTwSensatrDevice::PageAddress(const char* host, const char* page, bool lower) {
    CKvcString address(host != nullptr ? host : "");
    if (!address.EndsWith("/", 1)) address.Append("/");
    address.Append(page);
    if (lower) address.MakeLower();
    // Tested on the joined address, so a host configured with a scheme of its own, such as https,
    // keeps it.
    if (!address.Contains("://", 1)) {
        CKvcString withScheme("http://");
        withScheme.Append(address);
        return withScheme;
    }
    return address;
}

// Leaves xml empty unless it returns 0. An unknown model or one without XML is turned away before
// a request is sent.
int32_t CTwSensatrDevice::FetchXml(int32_t model, const char* host, bool configuration,
                                   std::string& xml, CKvcString& message) {
    xml.clear();
    const SensatrModel* found = FindModel(model);
    if (found == nullptr) {
        message.Set(kSensatrTextUnsupportedModel);
        return -1;
    }
    if (found->OldFirmwareName != nullptr) {
        message.Format(kSensatrTextNoFirmwareXml, found->OldFirmwareName);
        return -1;
    }
    // Pages by model kind: config and data for plain ones, xmlconfig and xmldata for the rest.
    const char* page = found->Plain ? (configuration ? "config" : "data")
                                    : (configuration ? "xmlconfig" : "xmldata");
    const CKvcString url = PageAddress(host, page, found->Plain && configuration);
    CKvcString text;
    const int32_t code = HttpGet(url.c_str(), text, message);
    if (code != 0) return code;
    if (!found->Plain) {
        // Passed on as received; whether it is well-formed shows only when the caller gives it to
        // LoadXml.
        xml = text.str();
    } else if (configuration) {
        // The converter gets the full address besides the page, because it looks for the demo host
        // in it.
        xml = TwSensatrPlainConfigToXml(text.c_str(), url.c_str());
    } else {
        xml = TwSensatrPlainDataToXml(text.c_str());
    }
    return 0;
}

int32_t CTwSensatrDevice::InvalidXml(const char* text, CKvcString& message) const {
    message.Set(text);
    // The result must not be 0, which callers take as success, so -1 stands in when the parser has
    // no error code.
    return GetParseErrorCode() != 0 ? GetParseErrorCode() : -1;
}

// ---- CTwSensatrDeviceCfg ---------------------------------------------------------------------

CTwSensatrDeviceCfg::CTwSensatrDeviceCfg(const char* name) : CTwSensatrDevice(name) {}

// Load calls this first, so a failed load does not leave the texts or probes of an earlier unit
// behind.
void CTwSensatrDeviceCfg::Reset() {
    for (CKvcString* text : {&Name, &Model, &Serial_Number, &Firmware_Release_Date,
                             &Firmware_Version, &Unused, &Manufacturer}) {
        text->Set("");
    }
    m_probes.RemoveAll();
}

int32_t CTwSensatrDeviceCfg::Load(int32_t model, const char* host, CKvcString& message) {
    Reset();
    std::string xml;
    const int32_t code = FetchXml(model, host, true, xml, message);
    if (code != 0) return code;
    if (LoadXml(xml.c_str()) != 0) return InvalidXml(kSensatrTextInvalidConfigXml, message);

    CKvcXmlElements units("/Unit");
    // A page without a Unit element is no error: the unit texts stay empty and the probes are
    // still read.
    if (Parse(units) == 0) {
        if (CKvcXmlElement* unit = units.GetFirst()) {
            unit->GetText("Name", Name);
            unit->GetText("Model", Model);
            unit->GetText("Serial_Number", Serial_Number);
            unit->GetText("Manufacturer", Manufacturer);
            unit->GetText("Firmware_Version", Firmware_Version);
            unit->GetText("Firmware_Release_Date", Firmware_Release_Date);
        }
    }

    CKvcXmlElements probes("/Group/Probe");
    Parse(probes);
    for (CKvcXmlElement* probe = probes.GetFirst(); probe != nullptr; probe = probes.GetNext()) {
        CKvcString type;
        CKvcString xtype;
        if (probe->GetAttribute("type", type) == 0) continue;
        // A missing xtype needs no handling here, as TwSensatrProbeType accepts an empty one.
        probe->GetAttribute("xtype", xtype);
        const int32_t checkType = TwSensatrProbeType(type.c_str(), xtype.c_str());
        // Probes of unknown type are left out and the load still succeeds, so the list can be
        // shorter than the page, or empty.
        if (checkType == 0) continue;
        CKvcString id;
        CKvcString name;
        CKvcString probeUnits;
        probe->GetAttribute("id", id);
        probe->GetText("Name", name);
        probe->GetText("Units", probeUnits);
        // Has to happen before the object is made, as the units are copied into it. The "?" of
        // other probe types is kept.
        if (checkType == TW_CHECK_RESISTANCE && probeUnits == "?") probeUnits.Set("Ohm");
        // The scale is set for every type, but it means something only for temperatures: "% RH"
        // also falls back to Fahrenheit.
        m_probes.Add(new CTwSensatrProbeCfg(ReadId(id), checkType, name.c_str(), probeUnits.c_str(),
                                            TwSensatrScaleOfUnits(probeUnits.c_str())),
                     1);
    }
    m_probes.Sort();
    return 0;
}

CTwSensatrProbeCfg* CTwSensatrDeviceCfg::FindProbe(const CTwSensatrProbeCfg& probe) {
    // The cast holds because Load adds only CTwSensatrProbeCfg objects. Do not keep the pointer
    // across another Load, which empties the list.
    return static_cast<CTwSensatrProbeCfg*>(m_probes.Find(&probe));
}

// ---- CTwSensatrDeviceData --------------------------------------------------------------------

CTwSensatrDeviceData::CTwSensatrDeviceData(const char* name) : CTwSensatrDevice(name) {}

// The parsed page stays in this object, where GetProbeValue searches it. Use that only after a 0
// from here: a failed fetch returns before LoadXml and does not replace an earlier page.
int32_t CTwSensatrDeviceData::Load(int32_t model, const char* host, CKvcString& message) {
    std::string xml;
    const int32_t code = FetchXml(model, host, false, xml, message);
    if (code != 0) return code;
    return LoadXml(xml.c_str()) != 0 ? InvalidXml(kSensatrTextInvalidDataXml, message) : 0;
}

// Returns 0 with value set, or -1 with value unchanged. The text is handed back in both cases, so
// a caller can show what the unit sent.
int CTwSensatrDeviceData::GetProbeValue(int32_t probeId, double& value, CKvcString& text) {
    text.Set("");
    CKvcXmlElements probes("/Group/Probe");
    Parse(probes);
    for (CKvcXmlElement* probe = probes.GetFirst(); probe != nullptr; probe = probes.GetNext()) {
        CKvcString id;
        probe->GetAttribute("id", id);
        if (ReadId(id) == probeId) {
            probe->GetText("Value", text);
            break;
        }
    }
    // An empty text covers an id that is not on the page as well as a probe without a value, such
    // as one from a plain page that was too short. The two numbers count as no reading and are
    // compared as texts, so they must match to the character.
    if (text.IsEmpty() || text == "-999.9" || text == "-99.9") return -1;
    return TwSensatrReadNumber(text.c_str(), value) ? 0 : -1;
}
