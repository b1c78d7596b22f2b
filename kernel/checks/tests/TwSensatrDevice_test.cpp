// The sensor unit client against a fake unit (the python3 test web server on loopback): the
// models and their pages, the probe list with its type mapping, the values, the conversion of
// the plain pages, and the HTTP failures; and the pure text functions behind them.
#include "kernel/checks/TwSensatrDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/TwNames.h"
#include "foundation/KvcErrorCatalogue.h"
#include "kernel/checks/tests/SensatrUnit.h"
#include "platform/xml/XmlDocument.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DebugFolder.h"
#include "tests/support/FreePort.h"
#include "toolkits/all/RealToolkitFactory.h"
#include "toolkits/tests/FakeToolkitFactory.h"

namespace {

using sensatrtest::SensatrUnit;
using tw::test::TempFolder;

// Configuration and data objects load pages from a fake unit over one shared HTTP object, and the
// tests compare the probes, values and messages that come out. A test first calls Init with the
// HTTP object, then Load with a model and an address, and only then reads the result. The model
// decides whether XML pages are fetched or plain pages that are converted to XML first. The tests
// at the end call the text functions directly and need no unit.
std::string Description(int32_t code) {
    CKvcString text;
    KvcDescribeError(code, text);
    return text.str();
}

class SensatrDeviceTest : public ::testing::Test {
protected:
    // Without a web server the set-up ends at the skip, before m_http exists, and the test body
    // does not run. A test may therefore use m_http without checking it.
    void SetUp() override {
        if (m_unit.Port() == 0) GTEST_SKIP() << tw::test::MissingPeer("python3 web server");
        m_http = m_factory.CreateBrennixHttp();
        ASSERT_NE(m_http, nullptr);
        m_http->SetFlag(true);
        m_http->SetTimeout(kSensatrPageTimeoutSeconds);
    }

    // The probes of a configuration as "id type name units scale" lines.
    static std::vector<std::string> Probes(CTwSensatrDeviceCfg& cfg) {
        // The list is walked with its own cursor, so GetFirst has to come before GetNext. The cast
        // is unchecked and relies on the list holding probe configurations only.
        std::vector<std::string> out;
        CKvcList& probes = cfg.GetProbes();
        for (CKvcBase* item = probes.GetFirst(); item != nullptr; item = probes.GetNext()) {
            const auto* p = static_cast<CTwSensatrProbeCfg*>(item);
            // Empty units still leave their separator, which is why expected lines such as "9 201
            // Mains  0" have two spaces before the scale.
            out.push_back(std::to_string(p->ProbeId) + " " + std::to_string(p->Type) + " " +
                          p->Name.str() + " " + p->Units.str() + " " + std::to_string(p->Scale));
        }
        return out;
    }

    // The order of these members matters: m_unit is built from m_work, and destruction runs
    // backwards, so the HTTP object goes before its factory and the unit before its folder.
    TempFolder m_work{"sensatr"};
    SensatrUnit m_unit{m_work};
    RealToolkitFactory m_factory;
    std::unique_ptr<BrennixHttp> m_http;
};

TEST_F(SensatrDeviceTest, ModelsSelectTheirPagesOrFail) {
    struct Case {
        int32_t model;
        const char* unit;
        int32_t code;  // 0: loads
        const char* message;
    };
    // Both classes have to agree on each model. 41, 81 and 161 are refused with a firmware message
    // of their own, while 42, 82 and 162 load. 201 is the one model here that reads the plain
    // pages, so it gets the "plain" unit. Unknown models share one text.
    const Case cases[] = {
        {41, "xml", -1, "Model E4: firmware does not support xml-based configuration."},
        {81, "xml", -1, "Model E8: firmware does not support xml-based configuration."},
        {161, "xml", -1, "Model E16: firmware does not support xml-based configuration."},
        {42, "xml", 0, ""},
        {82, "xml", 0, ""},
        {162, "xml", 0, ""},
        {202, "xml", 0, ""},
        {251, "xml", 0, ""},
        {252, "xml", 0, ""},
        {301, "xml", 0, ""},
        {201, "plain", 0, ""},
        {999, "xml", -1, "Unsupported model"},
        {0, "xml", -1, "Unsupported model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        CTwSensatrDeviceCfg cfg("cfg");
        CTwSensatrDeviceData data("data");
        ASSERT_EQ(0, cfg.Init(m_http.get(), ""));
        ASSERT_EQ(0, data.Init(m_http.get(), ""));
        // A successful load has to leave this text empty, as the rows with code 0 expect.
        CKvcString message;
        EXPECT_EQ(c.code, cfg.Load(c.model, m_unit.Host(c.unit).c_str(), message));
        EXPECT_EQ(c.message, message.str());
        EXPECT_EQ(c.code, data.Load(c.model, m_unit.Host(c.unit).c_str(), message));
        EXPECT_EQ(c.message, message.str());
    }
}

TEST_F(SensatrDeviceTest, TheConfigurationListsTheMappedProbesSortedById) {
    CTwSensatrDeviceCfg cfg("cfg");
    ASSERT_EQ(0, cfg.Init(m_http.get(), ""));
    CKvcString message;
    // The trailing slash of the address is not doubled.
    ASSERT_EQ(0, cfg.Load(42, (m_unit.Host("xml") + "/").c_str(), message)) << message.c_str();
    EXPECT_EQ("Server room", cfg.Name.str());
    EXPECT_EQ("EM1", cfg.Model.str());
    EXPECT_EQ("SN-4711", cfg.Serial_Number.str());
    EXPECT_EQ("Sensatronics", cfg.Manufacturer.str());
    EXPECT_EQ("2.1", cfg.Firmware_Version.str());
    EXPECT_EQ("2021-03-04", cfg.Firmware_Release_Date.str());
    // "Switch" with xtype "X" and the probe without a type are skipped; "?" becomes "Ohm".
    const std::vector<std::string> expected = {
        "1 41 Rack F °F 0", "2 200 Air % RH 0",  "3 41 Rack K K 2", "4 41 Rack R °R 3",
        "5 41 Rack C C 1",  "6 206 Leak Ohm 0",  "9 201 Mains  0",  "10 41 Off F 0",
        "11 41 Gone F 0",   "12 200 Broken % 0", "14 205 Door  0",
    };
    // The comparison covers the order too: ids sort as numbers, so 10 follows 9 instead of 1. The
    // last number is the scale taken from the units: °F gives 0, C gives 1, K gives 2 and °R gives
    // 3.
    EXPECT_EQ(expected, Probes(cfg));
    // The search goes by ProbeId; the other fields of the key keep their defaults, yet the probe
    // found has its name.
    CTwSensatrProbeCfg wanted;
    wanted.ProbeId = 3;
    const CTwSensatrProbeCfg* found = cfg.FindProbe(wanted);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ("Rack K", found->Name.str());
    // 13 is not among the listed probes, so the search has to give null rather than a neighbour
    // such as 12 or 14.
    wanted.ProbeId = 13;
    EXPECT_EQ(nullptr, cfg.FindProbe(wanted));
    // The unit's log shows the path as it was requested. A doubled slash would appear there as
    // "/xml//xmlconfig", which the second search would find.
    const std::string log = m_unit.Log();
    EXPECT_NE(log.find("/xml/xmlconfig auth="), std::string::npos) << log;
    EXPECT_EQ(log.find("//xmlconfig"), std::string::npos) << log;
}

TEST_F(SensatrDeviceTest, ValuesAreNumbersOrTheProbeMeasuresNothing) {
    CTwSensatrDeviceData data("data");
    ASSERT_EQ(0, data.Init(m_http.get(), ""));
    CKvcString message;
    ASSERT_EQ(0, data.Load(42, m_unit.Host("xml").c_str(), message)) << message.c_str();
    struct Case {
        int32_t probe;
        int result;
        const char* text;
        double value;
    };
    // A failed reading still hands out the text of the page. -99.9 and -999.9 are well-formed
    // numbers but count as no measurement; "abc" and "nan" are no numbers; probe 99 is not on the
    // page and gives an empty text. Probe 13 has a value here although the configuration does not
    // list it, so the data object does not filter by the configuration.
    const Case cases[] = {
        {1, 0, "68.0", 68.0}, {13, 0, "42", 42.0}, {10, -1, "-99.9", 0}, {11, -1, "-999.9", 0},
        {12, -1, "abc", 0},   {14, -1, "nan", 0},  {99, -1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe);
        double value = 0;
        CKvcString text;
        EXPECT_EQ(c.result, data.GetProbeValue(c.probe, value, text));
        EXPECT_EQ(c.text, text.str());
        // The number is compared for successful readings only; the 0 in the failing rows is a
        // filler and says nothing about what is left in value.
        if (c.result == 0) {
            EXPECT_DOUBLE_EQ(c.value, value);
        }
    }
}

TEST_F(SensatrDeviceTest, ALatin1UnitReachesTheClientAsUtf8) {
    CTwSensatrDeviceCfg cfg("cfg");
    ASSERT_EQ(0, cfg.Init(m_http.get(), ""));
    CKvcString message;
    ASSERT_EQ(0, cfg.Load(42, m_unit.Host("latin1").c_str(), message)) << message.c_str();
    // The expected literal is UTF-8, where the degree sign takes two bytes. A sign passed on as
    // its single Latin-1 byte would not match, and K after it has to be recognised to give scale
    // 2.
    EXPECT_EQ(std::vector<std::string>{"1 41 Kessel °K 2"}, Probes(cfg));
}

TEST_F(SensatrDeviceTest, PlainPagesAreConvertedIntoTheSameXml) {
    struct Case {
        const char* name;
        const char* unit;    // lower case: the configuration's address is lower-cased
        const char* config;  // the plain configuration page
        std::string unitName;
        std::vector<std::string> probes;  // probes 1 to 4
    };
    // Fields are separated by '|' and counted from 0. Field 1 names the unit, field 6 names probes
    // 1 to 3 and field 14 names probe 4. In "field 6 empty" the seven x fill fields 7 to 13, so
    // "Back" lands in field 14 and only probe 4 gets a name. Fields beyond the end of the page
    // read as empty. For the demonstration unit's address the temperature units are °F alone
    // instead of "°C or °F".
    const Case cases[] = {
        {"a whole page",
         "plain",
         sensatrtest::kPlainConfig,
         "Lab unit",
         {"1 41 Front °C or °F 0", "2 200 Front % RH 0", "3 210 Front  0", "4 41 Back °C or °F 0"}},
        {"field 6 empty",
         "empty6",
         "S|Unit|a|b|c|d||x|x|x|x|x|x|x|Back",
         "Unit",
         {"1 41  °C or °F 0", "2 200  % RH 0", "3 210   0", "4 41 Back °C or °F 0"}},
        {"markup in the names",
         "markup",
         "S|R&D <lab> \"1\"|a|b|c|d|A&B's <group>",
         "R&D <lab> \"1\"",
         {"1 41 A&B's <group> °C or °F 0", "2 200 A&B's <group> % RH 0", "3 210 A&B's <group>  0",
          "4 41  °C or °F 0"}},
        {"a Latin-1 byte",
         "latin1plain",
         "S|Caf\xE9|a|b|c|d|K\xFChlraum",
         "Café",
         {"1 41 Kühlraum °C or °F 0", "2 200 Kühlraum % RH 0", "3 210 Kühlraum  0",
          "4 41  °C or °F 0"}},
        {"three fields only",
         "short",
         "S|Unit|a",
         "Unit",
         {"1 41  °C or °F 0", "2 200  % RH 0", "3 210   0", "4 41  °C or °F 0"}},
        {"the demonstration unit",
         "demo.sensatronics.com",
         "S|Demo|a|b|c|d|Lobby",
         "Demo",
         {"1 41 Lobby °F 0", "2 200 Lobby % RH 0", "3 210 Lobby  0", "4 41  °F 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The page has to be in place before Load asks for it. Model 201 fetches "config" from the
        // folder named in the address.
        m_unit.Write(c.unit, "config", c.config);
        CTwSensatrDeviceCfg cfg("cfg");
        ASSERT_EQ(0, cfg.Init(m_http.get(), ""));
        CKvcString message;
        ASSERT_EQ(0, cfg.Load(201, m_unit.Host(c.unit).c_str(), message)) << message.c_str();
        EXPECT_EQ(c.unitName, cfg.Name.str());
        EXPECT_EQ("Sensatronics", cfg.Manufacturer.str());
        const std::vector<std::string> probes = Probes(cfg);
        // Twelve probes come out however short the page is, even with three fields. This check has
        // to stop the test on a shorter list, because the next line takes an iterator four places
        // in.
        ASSERT_EQ(12u, probes.size());
        EXPECT_EQ(c.probes, std::vector<std::string>(probes.begin(), probes.begin() + 4));
    }
}

TEST_F(SensatrDeviceTest, PlainDataPagesGiveTheValuesOfTwelveProbes) {
    struct Case {
        const char* name;
        const char* page;
        std::vector<std::pair<int32_t, std::string>> texts;
    };
    // Field 0 is no value; field n belongs to probe n. "0|21.5|40" gives probe 1 the text 21.5 and
    // probe 2 the text 40, and probes 3 to 12 stay empty. The markup row has to survive the way
    // into XML and back with its '<' and '&' unchanged.
    const Case cases[] = {
        {"a whole page", sensatrtest::kPlainData, {{1, "70.5"}, {2, "33"}, {12, "0"}}},
        {"a short page", "0|21.5|40", {{1, "21.5"}, {2, "40"}, {3, ""}, {12, ""}}},
        {"markup in a value", "0|1<2&3", {{1, "1<2&3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_unit.Write("plaindata", "data", c.page);
        CTwSensatrDeviceData data("data");
        ASSERT_EQ(0, data.Init(m_http.get(), ""));
        CKvcString message;
        ASSERT_EQ(0, data.Load(201, m_unit.Host("plaindata").c_str(), message)) << message.c_str();
        for (const auto& [probe, text] : c.texts) {
            double value = 0;
            CKvcString read;
            // The result is left unused on purpose of the table: an empty text and "1<2&3" are no
            // numbers, and only the text is compared here.
            data.GetProbeValue(probe, value, read);
            EXPECT_EQ(text, read.str()) << probe;
        }
    }
}

TEST_F(SensatrDeviceTest, HttpFailuresGiveTheirMessages) {
    // A free port is picked and nothing is started on it, so a connection there is refused.
    const std::string closed = "127.0.0.1:" + std::to_string(tw::test::FreeLoopbackPort());
    struct Case {
        const char* name;
        std::string host;
        int32_t model;
        int32_t code;
        std::string message;
    };
    // A page answered with an HTTP error gives -1 and a text with the status, while a failed
    // connection gives the library's own code and its description. Both texts quote the full URL,
    // which also shows which page the model asked for: xmlconfig for 42, config for 201. The NONE
    // row expects the lower-cased address in its message.
    const Case cases[] = {
        {"missing page", m_unit.Host("none"), 42, -1,
         "URL [http://" + m_unit.Host("none") + "/xmlconfig]: Error 404"},
        {"plain address lower-cased", m_unit.Host("NONE"), 201, -1,
         "URL [http://" + m_unit.Host("none") + "/config]: Error 404"},
        {"nothing listens", closed, 42, 22404,
         "Unable to connect to [http://" + closed + "/xmlconfig]: " + Description(22404)},
        {"not XML", m_unit.Host("plain"), 42, -1, ""},
    };
    // This adds an XML page name to the unit that otherwise serves plain pages. Model 42 asks for
    // xmlconfig, so the request itself succeeds and the failure comes from parsing.
    m_unit.Write("plain", "xmlconfig", "this is | no XML");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTwSensatrDeviceCfg cfg("cfg");
        ASSERT_EQ(0, cfg.Init(m_http.get(), ""));
        CKvcString message;
        const int32_t code = cfg.Load(c.model, c.host.c_str(), message);
        // An empty message marks the row whose page is not XML. Its exact code is not compared,
        // only that it is not 0 and that the fixed text for an invalid configuration is given.
        if (c.message.empty()) {
            EXPECT_NE(0, code);
            EXPECT_EQ(kSensatrTextInvalidConfigXml, message.str());
        } else {
            EXPECT_EQ(c.code, code);
            EXPECT_EQ(c.message, message.str());
        }
    }
}

TEST_F(SensatrDeviceTest, WithoutAnObjectTheDeviceMakesItsOwnOrSaysSo) {
    {
        SCOPED_TRACE("its own object, logging to the debug folder");
        // The folder has to exist before the device makes its HTTP object, since that object's log
        // is read back from it below.
        tw::test::DebugFolder debug;
        CTwSensatrDeviceData own("own");
        // With a null object Init makes one through the current toolkit factory; no scoped factory
        // is set in this block.
        ASSERT_EQ(0, own.Init(nullptr, ""));
        CKvcString message;
        EXPECT_EQ(0, own.Load(42, m_unit.Host("xml").c_str(), message)) << message.c_str();
        const std::string log = tw::test::ReadAll((debug.Debug() / kSensatrHttpLogName).string());
        EXPECT_NE(log.find("/xml/xmldata"), std::string::npos) << log;
    }
    struct Case {
        const char* name;
        const char* build;  // of the factory's objects; null: no object at all
        int init;
    };
    // The third part of the build decides: 100 and 102 are refused even with other last parts,
    // while 101 is accepted from its first build on.
    const Case cases[] = {
        {"no object", nullptr, -1},
        {"a build below the window", "4.2.100.9", -1},
        {"a build above the window", "4.2.102.1", -1},
        {"the window's first build", "4.2.101.1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeToolkitFactory fake;
        fake.SetVersion(c.build != nullptr ? c.build : "");
        // The plain base factory stands for a system without an HTTP object.
        ToolkitFactory none;
        // It is declared after both factories and before the device, so the device is destroyed
        // first, then the scope, and the factory it points to last.
        ScopedToolkitFactory scoped(c.build != nullptr ? static_cast<ToolkitFactory*>(&fake)
                                                       : &none);
        CTwSensatrDeviceData device("device");
        EXPECT_EQ(c.init, device.Init(nullptr, ""));
        // A device whose Init failed can still be asked to load: it has to report the missing
        // object instead of using a null pointer.
        if (c.init != 0) {
            CKvcString message;
            EXPECT_NE(0, device.Load(42, m_unit.Host("xml").c_str(), message));
            EXPECT_EQ(kSensatrTextHttpNotLoaded, message.str());
        }
    }
}

TEST(SensatrTexts, ProbeTypesFollowTheTable) {
    struct Case {
        const char* type;
        const char* xtype;
        int32_t expected;
    };
    // 0 stands for a probe that is not supported. Names are matched with their case, so
    // "temperature" gives 0. The extra type is ignored for Temperature, as "Q" shows. Resistive
    // takes an empty one or "*" but not "R", and Switch has no type of its own without a known
    // letter.
    const Case cases[] = {
        {"Temperature", "", TW_CHECK_TEMPERATURE},
        {"Temperature", "Q", TW_CHECK_TEMPERATURE},
        {"Humidity", "", TW_CHECK_HUMIDITY},
        {"Wetness", "", TW_CHECK_WETNESS},
        {"Power", "", TW_CHECK_POWER_PRESENCE},
        {"Light", "", TW_CHECK_LIGHT},
        {"Switch", "M", TW_CHECK_MOTION},
        {"Switch", "S", TW_CHECK_SMOKE},
        {"Switch", "D", TW_CHECK_DOOR},
        {"Resistive", "", TW_CHECK_RESISTANCE},
        {"Resistive", "*", TW_CHECK_RESISTANCE},
        {"Resistive", "R", 0},
        {"Switch", "C", TW_CHECK_SWITCH_NC},
        {"Switch", "O", TW_CHECK_SWITCH_NO},
        {"Switch", "X", 0},
        {"Switch", "", 0},
        {"temperature", "", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.xtype);
        EXPECT_EQ(c.expected, TwSensatrProbeType(c.type, c.xtype));
    }
}

TEST(SensatrTexts, TheConvertedPagesDeclareTheEncodingOfTheirBytes) {
    // Read by its own declaration, as any XML reader would, the text keeps its characters.
    const std::string config = TwSensatrPlainConfigToXml("S|Caf\xE9|a|b|c|d|K\xFChlraum", "");
    const std::string data = TwSensatrPlainDataToXml("0|20 \xB0|30");
    // The text of the root joins the texts of its children without a separator, so the probe name
    // runs straight into its units in the first expected text.
    const std::pair<std::string, const char*> pages[] = {
        {config, "Kühlraum°C or °F"}, {config, "Café"}, {data, "20 °"}};
    for (const auto& [xml, expected] : pages) {
        SCOPED_TRACE(expected);
        tw::platform::XmlDocument document;
        ASSERT_EQ(0, document.ParseText(xml, false)) << xml;
        const std::string text = document.Root().Text();
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
    // The opening is compared to the byte at position 0, because an XML declaration may have
    // nothing before it. The id of the root comes from field 0 of the page, here "S".
    EXPECT_EQ(
        0u, config.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Sensatronics id=\"S\">\n"));
}

TEST(SensatrTexts, UnitsGiveTheScale) {
    struct Case {
        const char* units;
        int32_t scale;
    };
    // One optional degree sign and then exactly one letter in either case select the scale.
    // Everything else gives 0, the same as Fahrenheit: "cc" is too long, and "°C or °F" is not a
    // single unit, which is why converted plain pages list their temperature probes with scale 0.
    const Case cases[] = {{"f", 0},  {"°F", 0}, {"c", 1},       {"°C", 1},   {"K", 2},
                          {"°k", 2}, {"r", 3},  {"°R", 3},      {"% RH", 0}, {"", 0},
                          {"°", 0},  {"cc", 0}, {"°C or °F", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        EXPECT_EQ(c.scale, TwSensatrScaleOfUnits(c.units));
    }
}

TEST(SensatrTexts, NumbersAreReadAndWrittenInTheCLocale) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // The whole text has to be one finite number, with blanks around it allowed. "12x" fails on
    // what follows the number, "1,5" on the comma, and "1e999" because it overflows a double.
    const Case cases[] = {{"25", true, 25},   {" -12.5 ", true, -12.5}, {"1e2", true, 100},
                          {"abc", false, 0},  {"", false, 0},           {"nan", false, 0},
                          {"inf", false, 0},  {"12x", false, 0},        {"1,5", false, 0},
                          {"1e999", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects -1, so a reader that reports success without storing a value is noticed.
        double value = -1;
        EXPECT_EQ(c.ok, TwSensatrReadNumber(c.text, value));
        if (c.ok) {
            EXPECT_DOUBLE_EQ(c.value, value);
        }
    }
    // Values are rounded to one decimal, not cut: 19.99999 becomes 20.0. The other two lie just
    // past the middle, so the result does not depend on how an exact half is stored: -0.05001 goes
    // to -0.1 and 123456.75001 to 123456.8.
    EXPECT_EQ("20.0", TwSensatrFormatValue(19.99999).str());
    EXPECT_EQ("-0.1", TwSensatrFormatValue(-0.05001).str());
    EXPECT_EQ("123456.8", TwSensatrFormatValue(123456.75001).str());
}

}  // namespace
