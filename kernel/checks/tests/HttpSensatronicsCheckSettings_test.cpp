// The probe check reads its settings from a node: which text holds what, the model's default,
// the bounds, the temperature scale and the probe log option.
#include "kernel/checks/HttpSensatronicsCheckSettings.h"

#include <gtest/gtest.h>

#include "config/TwNames.h"
#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// Reads the node anew at each call, which lets a test change one field and read again.
HttpSensatronicsCheckSettings Probe(const CTwNode& node) {
    return HttpSensatronicsCheckSettings::FromNode(node);
}

TEST(HttpSensatronicsCheckSettingsTest, ReadItsTexts) {
    CTwNode node = NodeWithNamedTexts();
    // One text carries both bounds, split at the bar: the part before it is the lower bound and
    // the part behind it the upper. They stay texts here, so 10.5 is compared as written and not
    // as a number.
    node.Cfg.Function.Text9.Set("10.5|30");
    const HttpSensatronicsCheckSettings probe = Probe(node);
    ExpectFields({
        {"host", probe.Host.str(), "text5"},
        {"lower bound", probe.LowerBound.str(), "10.5"},
        {"upper bound", probe.UpperBound.str(), "30"},
        {"log settings", probe.LogSettings.str(), "text11"},
        {"log password", probe.LogStoredPassword.str(), "text3"},
    });
}

// Without a bar the whole text is the lower bound: "5" gives a lower bound of 5 and leaves the
// upper one at the no-bound value. An empty text leaves both there.
TEST(HttpSensatronicsCheckSettingsTest, MissingBoundsAreNoBound) {
    const struct {
        const char* text;
        const char* lower;
        const char* upper;
    } cases[] = {
        {"", kCheckSensatronicsNoBound, kCheckSensatronicsNoBound},
        {"5", "5", kCheckSensatronicsNoBound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CTwNode node;
        node.Cfg.Function.Text9.Set(c.text);
        EXPECT_EQ(c.lower, Probe(node).LowerBound.str());
        EXPECT_EQ(c.upper, Probe(node).UpperBound.str());
    }
}

// An empty model and a model of 0 both fall back to the default. The scale is the sixth character
// of Text6: "000002" gives the character 2, while "00000" is one character too short and gives the
// zero character, which stands for no scale and differs from the digit 0.
TEST(HttpSensatronicsCheckSettingsTest, ReadItsNumbers) {
    using F = CTwNodeCfgFunction;
    const auto model = [](const CTwNode& n) { return Probe(n).Model; };
    const auto probeId = [](const CTwNode& n) { return Probe(n).ProbeId; };
    const auto scale = [](const CTwNode& n) { return Probe(n).Scale; };
    ExpectNumbers({
        {"model", &F::Text7, "101", model, 101},
        {"model, none", &F::Text7, "", model, kSensatrDefaultModel},
        {"model, 0", &F::Text7, "0", model, kSensatrDefaultModel},
        {"probe", &F::Text8, "3", probeId, 3},
        {"scale", &F::Text6, "000002", scale, '2'},
        {"scale, none", &F::Text6, "00000", scale, '\0'},
    });
}

// One node is read twice with only its type changed, so the type alone decides whether the value
// is a temperature.
TEST(HttpSensatronicsCheckSettingsTest, TemperatureByType) {
    CTwNode node;
    node.Cfg.Function.Type = TW_CHECK_TEMPERATURE;
    EXPECT_TRUE(Probe(node).Temperature);
    node.Cfg.Function.Type = TW_CHECK_HUMIDITY;
    EXPECT_FALSE(Probe(node).Temperature);
}

TEST(HttpSensatronicsCheckSettingsTest, Options) {
    ExpectOptionReadings({
        {"probe log", 6, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return Probe(n).LogValue; }},
    });
}

}  // namespace
