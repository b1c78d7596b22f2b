// Sessions of this computer from logind: python3-dbusmock's logind template on a private
// dbus-daemon, which the library reaches as the system bus.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <string>

#include "EventJournal.h"
#include "Probe.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace {

// The interpreter both checks for the dbusmock module and runs the mock; the test skips where it
// is not executable.
constexpr const char* kPython = "/usr/bin/python3";

// Adds a session through the mock's own interface; false while the mock is not on the bus.
bool AddSession(const std::string& address, const char* id, uint32_t uid, bool active) {
    sd_bus* bus = nullptr;
    // Each step runs only while r is not negative, so the first error passes through to the return
    // value and the two unref calls, which accept null, clean up on both paths.
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    // sd_bus_start says Hello to the daemon only with this set, and the daemon routes calls only
    // after a Hello.
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    sd_bus_message* reply = nullptr;
    if (r >= 0) {
        // "ssusb" stands for id, seat, uid, user name and active flag; sd-bus takes a boolean as
        // an int, hence 1 : 0.
        r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.DBus.Mock", "AddSession", nullptr, &reply, "ssusb",
                               id, "seat0", uid, "user", active ? 1 : 0);
    }
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

TEST(LogindSessions, ActiveSessionsAndTheOthers) {
    tw::test::PrivateBus bus;
    std::string why;
    // An empty why after this means that the bus came up and the interpreter or the module is
    // lacking, which picks the skip text below.
    if (!bus.Start(why) || ::access(kPython, X_OK) != 0 ||
        tw::test::ChildProcess().Run({kPython, "-c", "import dbusmock"}, "/dev/null") != 0) {
        GTEST_SKIP() << tw::test::MissingPeer(why.empty() ? "python3-dbusmock is not installed"
                                                          : why);
    }
    tw::test::TempFolder dir("logind");
    tw::test::ChildProcess logind;
    ASSERT_TRUE(logind.Start({kPython, "-m", "dbusmock", "--system", "-t", "logind"},
                             dir / "logind.log", {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address()}));
    // The mock takes a while to claim its name, so the first add that succeeds both shows that it
    // is ready and creates c1.
    ASSERT_TRUE(tw::test::WaitFor([&] { return AddSession(bus.Address(), "c1", 1000, true); },
                                  std::chrono::seconds(20)))
        << tw::test::ReadAll(dir / "logind.log");
    ASSERT_TRUE(AddSession(bus.Address(), "c2", 1001, false));
    ASSERT_TRUE(AddSession(bus.Address(), "c3", 1002, false));

    tw::test::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    // Both variables must be set before the probe connects, as the library reads them from the
    // environment.
    tw::test::ScopedEnv root(kvstwwmi::kSystemRootVariable, dir.Path());  // no utmp there
    kvstwwmi::Probe probe("T", "");
    ASSERT_EQ(KVSTWWMI_OK, probe.Connect("localhost", nullptr, nullptr));
    // At -1 an output that was never written cannot pass for a count.
    int32_t active = -1, inactive = -1, total = -1;
    ASSERT_EQ(KVSTWWMI_OK, probe.GetTerminalServerSessions(&active, &inactive, &total));
    EXPECT_EQ(1, active);
    EXPECT_EQ(2, inactive) << "\"online\" sessions";
    EXPECT_EQ(3, total);
}

}  // namespace
