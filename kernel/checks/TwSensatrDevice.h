// The client side of an environmental sensor unit: CTwSensatrDevice fetches one of the unit's
// pages over the HTTP object and loads it as XML; CTwSensatrDeviceCfg reads the unit's
// configuration with its probes (CTwSensatrProbeCfg, sorted by id), CTwSensatrDeviceData the
// current probe values. Units of the older firmware serve plain '|'-separated pages, which are
// converted into the same XML first. A device object belongs to one thread; it borrows the HTTP
// object it is given, or owns the one it makes itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/KvcList.h"
#include "foundation/KvcString.h"
#include "foundation/KvcXmlDoc.h"
#include "toolkits/Toolkit.h"

// The texts of the unit client.
inline constexpr const char* kSensatrTextNoFirmwareXml =
    "%s: firmware does not support xml-based configuration.";
inline constexpr const char* kSensatrTextUnsupportedModel = "Unsupported model";
inline constexpr const char* kSensatrTextHttpNotLoaded = "'Korvane:Http' not loaded";
inline constexpr const char* kSensatrTextInvalidConfigXml = "Invalid XML format.";
inline constexpr const char* kSensatrTextInvalidDataXml = "Invalid XML format";
// The maker's web address written into a converted configuration, and the part of an address
// that names the maker's demonstration unit, whose temperatures are in Fahrenheit.
inline constexpr const char* kSensatrWebsite = "www.sensatronics.com";
inline constexpr const char* kSensatrDemoHost = "sensatronics.com";
inline constexpr const char* kSensatrManufacturer = "Sensatronics";
// The log of the HTTP object a device makes itself, in the debug folder.
inline constexpr const char* kSensatrHttpLogName = "sensa.log";
// The limit of each page fetched.
inline constexpr int32_t kSensatrPageTimeoutSeconds = 15;

// Temperature scales of a probe.
inline constexpr int32_t kSensatrScaleFahrenheit = 0;
inline constexpr int32_t kSensatrScaleCelsius = 1;
inline constexpr int32_t kSensatrScaleKelvin = 2;
inline constexpr int32_t kSensatrScaleRankine = 3;

// A text read as a finite number in the C locale (surrounding blanks allowed); false for
// anything else ("", "abc", "nan", "12x").
bool TwSensatrReadNumber(const char* text, double& value);
// A value as "%3.1f" in the C locale.
CKvcString TwSensatrFormatValue(double value);
// The temperature scale of a units text, lower-cased ASCII: "f"/"°f" 0, "c"/"°c" 1,
// "k"/"°k" 2, "r"/"°r" 3, anything else 0.
int32_t TwSensatrScaleOfUnits(const char* units);
// The check type of a probe's type and xtype attributes ("" or missing xtype: "*"); 0 when the
// combination is none of the table's.
int32_t TwSensatrProbeType(const char* type, const char* xtype);
// The plain pages of the older firmware as XML. A field that is not UTF-8 is read as
// Windows-1252, every field is escaped, and a missing field is "". address is the lower-cased
// page address, which tells the demonstration unit.
std::string TwSensatrPlainConfigToXml(const char* page, const char* address);
std::string TwSensatrPlainDataToXml(const char* page);

class CTwSensatrProbeCfg : public CKvcBase {
public:
    CTwSensatrProbeCfg();
    CTwSensatrProbeCfg(int32_t probeId, int32_t type, const char* name, const char* units,
                       int32_t scale);
    CTwSensatrProbeCfg(const CTwSensatrProbeCfg& other);
    CTwSensatrProbeCfg& operator=(const CTwSensatrProbeCfg& other);

    // By probe id.
    int IsEqual(const CKvcBase* other) const override;
    int IsGreater(const CKvcBase* other) const override;
    int IsLess(const CKvcBase* other) const override;
    CKvcBase* Clone() const override;

    int32_t ProbeId = 0;
    int32_t Type = 0;  // TwNodeType
    CKvcString Name;
    CKvcString Units;
    int32_t Scale = kSensatrScaleFahrenheit;
};

class CTwSensatrDevice : public CKvcXmlDoc {
public:
    explicit CTwSensatrDevice(const char* name);
    ~CTwSensatrDevice() override;

    using CKvcXmlDoc::Init;
    // The document's Init, then the HTTP object: http borrowed when given, else one made
    // through the current toolkit factory, accepted only inside the network toolkit's build
    // window, logging to sensa.log of the debug folder, and owned. 0, or -1 (no object then).
    int Init(BrennixHttp* http, const char* traceFile);
    // Releases an owned HTTP object, then the document.
    void Uninit() override;

    // GET of the url into page: 0; the object's code with "Unable to connect to [url]: text";
    // -1 with "URL [url]: Error N" for a status other than 200, or with the text of a missing
    // object.
    int32_t HttpGet(const char* url, CKvcString& page, CKvcString& message);

protected:
    // The page address: host, a '/' unless it ends with one, the page; lower-cased when asked;
    // "http://" before an address that names no scheme.
    static CKvcString PageAddress(const char* host, const char* page, bool lower);
    // The page of the model into xml (plain pages converted): 0, else the code with message.
    int32_t FetchXml(int32_t model, const char* host, bool configuration, std::string& xml,
                     CKvcString& message);
    // A page that did not parse: the text as message, the parser's code (-1 when it has none).
    int32_t InvalidXml(const char* text, CKvcString& message) const;

private:
    BrennixHttp* m_http = nullptr;
    std::unique_ptr<BrennixHttp> m_ownHttp;  // the object made by Init, when it made one
};

class CTwSensatrDeviceCfg : public CTwSensatrDevice {
public:
    explicit CTwSensatrDeviceCfg(const char* name);

    void Reset();
    // Reads the unit's configuration page: 0, else a non-zero code with message.
    int32_t Load(int32_t model, const char* host, CKvcString& message);
    // The stored probe with the probe's id; null when none.
    CTwSensatrProbeCfg* FindProbe(const CTwSensatrProbeCfg& probe);
    CKvcList& GetProbes() { return m_probes; }

    CKvcString Name;
    CKvcString Model;
    CKvcString Serial_Number;
    CKvcString Firmware_Release_Date;
    CKvcString Firmware_Version;
    CKvcString Unused;  // stays empty
    CKvcString Manufacturer;

private:
    CKvcList m_probes{1, "CTwSensatrProbeCfgList"};
};

class CTwSensatrDeviceData : public CTwSensatrDevice {
public:
    explicit CTwSensatrDeviceData(const char* name);

    // Reads the unit's data page: 0, else a non-zero code with message.
    int32_t Load(int32_t model, const char* host, CKvcString& message);
    // The Value text of the probe ("" when none) and, read as a number, value. 0 when the text
    // is a finite number other than the "nothing measured" marks -999.9 and -99.9, else -1.
    int GetProbeValue(int32_t probeId, double& value, CKvcString& text);
};
