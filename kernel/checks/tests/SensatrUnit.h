// A fake environmental sensor unit for tests: the python3 test web server on loopback serving a
// folder with one subfolder per unit, each holding the unit's pages ("xmlconfig"/"xmldata" of
// the XML firmware, "config"/"data" of the plain one). The units of every test:
//   xml     a configuration with probes of every scale, unsorted, and probes to skip
//   latin1  an XML unit that declares ISO-8859-1 and writes its degree sign as the byte 0xB0
//   plain   a unit of the plain pages
// A test adds pages of its own with Write. One owner; not thread-safe.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/HttpTestServer.h"
#include "tests/support/TempFolder.h"

namespace sensatrtest {

inline constexpr const char* kXmlConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<Sensatronics id="4711">
<Unit>
<Name>Server room</Name>
<Model>EM1</Model>
<Serial_Number>SN-4711</Serial_Number>
<Manufacturer>Sensatronics</Manufacturer>
<Firmware_Version>2.1</Firmware_Version>
<Firmware_Release_Date>2021-03-04</Firmware_Release_Date>
</Unit>
<Group id="1">
<Probe id="9" type="Power"><Name>Mains</Name><Units></Units></Probe>
<Probe id="2" type="Humidity"><Name>Air</Name><Units>% RH</Units></Probe>
<Probe id="1" type="Temperature"><Name>Rack F</Name><Units>°F</Units></Probe>
<Probe id="3" type="Temperature"><Name>Rack K</Name><Units>K</Units></Probe>
<Probe id="4" type="Temperature"><Name>Rack R</Name><Units>°R</Units></Probe>
<Probe id="5" type="Temperature"><Name>Rack C</Name><Units>C</Units></Probe>
<Probe id="6" type="Resistive"><Name>Leak</Name><Units>?</Units></Probe>
<Probe id="7" type="Switch" xtype="X"><Name>Odd switch</Name></Probe>
<Probe id="8"><Name>No type</Name></Probe>
</Group>
<Group id="2">
<Probe id="10" type="Temperature"><Name>Off</Name><Units>F</Units></Probe>
<Probe id="11" type="Temperature"><Name>Gone</Name><Units>F</Units></Probe>
<Probe id="12" type="Humidity"><Name>Broken</Name><Units>%</Units></Probe>
<Probe id="14" type="Switch" xtype="D"><Name>Door</Name><Units></Units></Probe>
</Group>
</Sensatronics>
)";

inline constexpr const char* kXmlData = R"(<?xml version="1.0" encoding="UTF-8"?>
<Sensatronics id="4711">
<Group id="1">
<Probe id="1"><Value>68.0</Value></Probe>
<Probe id="2"><Value>25</Value></Probe>
<Probe id="3"><Value>293.15</Value></Probe>
<Probe id="4"><Value>527.67</Value></Probe>
<Probe id="5"><Value>20</Value></Probe>
<Probe id="6"><Value>120.5</Value></Probe>
<Probe id="9"><Value>1</Value></Probe>
</Group>
<Group id="2">
<Probe id="10"><Value>-99.9</Value></Probe>
<Probe id="11"><Value>-999.9</Value></Probe>
<Probe id="12"><Value>abc</Value></Probe>
<Probe id="13"><Value>42</Value></Probe>
<Probe id="14"><Value>nan</Value></Probe>
</Group>
</Sensatronics>
)";

inline constexpr const char* kLatin1Config =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Sensatronics id=\"1\">\n"
    "<Unit><Name>Keller</Name></Unit>\n<Group id=\"1\">\n"
    "<Probe id=\"1\" type=\"Temperature\"><Name>Kessel</Name><Units>\xB0K</Units></Probe>\n"
    "</Group>\n</Sensatronics>\n";
inline constexpr const char* kLatin1Data =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Sensatronics id=\"1\">\n"
    "<Group id=\"1\"><Probe id=\"1\"><Value>293.15</Value></Probe></Group>\n</Sensatronics>\n";

// Serial, name, four fields, then eight fields per group with the group's name first.
inline constexpr const char* kPlainConfig =
    "SN201|Lab unit|a|b|c|d|Front|x|x|x|x|x|x|x|Back|x|x|x|x|x|x|x|Top|x|x|x|x|x|x|x|Floor\r\n";
inline constexpr const char* kPlainData = "0|70.5|33|0|71|34|1|72|35|0|73|36|0\r\n";

class SensatrUnit {
public:
    explicit SensatrUnit(const tw::test::TempFolder& work)
        : m_root(work / "units"), m_server(work, WriteUnits()) {}

    // 0 when the server did not start.
    int Port() const { return m_server.Port(); }
    // What the server logged: one line per request.
    std::string Log() const { return m_server.Log(); }
    // The address of a unit, as a check's Text5 names it.
    std::string Host(const std::string& unit = "") const {
        std::string host = "127.0.0.1:" + std::to_string(Port());
        return unit.empty() ? host : host + "/" + unit;
    }
    // Adds or replaces a page of a unit; returns the folder served.
    const std::string& Write(const std::string& unit, const std::string& page,
                             const std::string& text) {
        std::filesystem::create_directories(m_root + "/" + unit);
        tw::test::WriteAll(m_root + "/" + unit + "/" + page, text);
        return m_root;
    }

private:
    // The units every test has; the folder served.
    const std::string& WriteUnits() {
        Write("xml", "xmlconfig", kXmlConfig);
        Write("xml", "xmldata", kXmlData);
        Write("latin1", "xmlconfig", kLatin1Config);
        Write("latin1", "xmldata", kLatin1Data);
        Write("plain", "config", kPlainConfig);
        return Write("plain", "data", kPlainData);
    }

    std::string m_root;
    tw::test::HttpTestServer m_server;
};

}  // namespace sensatrtest
