// The local back end against a real message bus: a private dbus-daemon on a socket in a
// temporary folder, with a stand-in service manager on it that owns systemd's bus name, answers
// the manager calls the library makes and records them. The library reaches the bus through
// DBUS_SYSTEM_BUS_ADDRESS, as sd-bus reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Backend.h"
#include "KvsTwWmi.h"
#include "Probe.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/SshdFixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Interface and object path serve both the method table and the JobRemoved signal, so a client
// finds the signal where it makes its calls.
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kPath = "/org/freedesktop/systemd1";

// One unit object of the stand-in manager.
struct UnitObject {
    const char* Name;
    // The object path writes the dot of the unit name as _2e, since a path element may hold only
    // letters, digits and underscores.
    const char* Path;
    const char* LoadState;
    const char* ActiveState;
    const char* SubState;
    const char* Description;
};

// The array is static because sd-bus keeps the pointers to its elements as user data for as long
// as the objects are registered.
const UnitObject kUnits[] = {
    {"nginx.service", "/org/freedesktop/systemd1/unit/nginx_2eservice", "loaded", "active",
     "running", "A high performance web server"},
    {"cron.service", "/org/freedesktop/systemd1/unit/cron_2eservice", "loaded", "failed", "failed",
     "Regular background program processing daemon"},
    {"reload.service", "/org/freedesktop/systemd1/unit/reload_2eservice", "loaded", "reloading",
     "reload", "Reloading"},
};
// What LoadUnit answers for a unit nobody has.
const UnitObject kMissingUnit = {
    "", "/org/freedesktop/systemd1/unit/missing", "not-found", "inactive", "dead", ""};

// A service manager stand-in on the bus at address: restarts end with the result "failed" for
// the units listed as failing, "done" otherwise; LoadUnit gives the unit objects above.
class ManagerStandIn {
public:
    // The failing set does not change after construction, so the bus thread reads it without the
    // lock.
    ManagerStandIn(std::string address, std::set<std::string> failing)
        : m_address(std::move(address)), m_failing(std::move(failing)) {}
    ~ManagerStandIn() { Stop(); }

    // Connects, claims the name, registers the objects and only then starts the thread. Calls that
    // arrive in between wait, as nothing answers them until the thread runs sd_bus_process. After
    // a successful start m_bus belongs to that thread until Stop has joined it.
    bool Start(std::string& why) {
        sd_bus* bus = nullptr;
        int r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, m_address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
        // Stored before r is looked at, so that Stop also releases a connection that failed half
        // way.
        m_bus = bus;
        // With flags 0 the call neither queues for the name nor takes it over, so a name that is
        // already owned is an error.
        if (r >= 0) r = sd_bus_request_name(m_bus, "org.freedesktop.systemd1", 0);
        if (r >= 0) r = sd_bus_add_object_vtable(m_bus, nullptr, kPath, kManager, kVtable, this);
        for (const UnitObject& unit : kUnits) {
            if (r >= 0) {
                // The unit itself is the user data, which lets one getter serve all unit objects.
                // The const_cast only satisfies the void* parameter; GetUnitProperty reads through
                // a const pointer.
                r = sd_bus_add_object_vtable(m_bus, nullptr, unit.Path, kUnitInterface, kUnitVtable,
                                             const_cast<UnitObject*>(&unit));
            }
        }
        if (r >= 0) {
            r = sd_bus_add_object_vtable(m_bus, nullptr, kMissingUnit.Path, kUnitInterface,
                                         kUnitVtable, const_cast<UnitObject*>(&kMissingUnit));
        }
        if (r < 0) {
            // sd-bus returns errors as negative errno values, so the sign is turned for strerror.
            why = std::string("stand-in manager not on the bus: ") + std::strerror(-r);
            return false;
        }
        m_thread = std::thread([this] {
            // sd_bus_process returns 0 when nothing is left to do, and only then does the loop
            // wait. The wait is in microseconds, so it lasts at most 50 ms and bounds how late an
            // idle thread sees m_stop.
            while (!m_stop.load()) {
                const int n = sd_bus_process(m_bus, nullptr);
                if (n < 0) break;
                if (n == 0) sd_bus_wait(m_bus, 50 * 1000);
            }
        });
        return true;
    }
    // The order matters: set the flag, join the thread, then close the bus, because an sd_bus
    // object must not be used from two threads at once. A second call, such as the destructor's
    // after an explicit Stop, finds no joinable thread and a null bus and does nothing.
    void Stop() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        if (m_bus != nullptr) sd_bus_flush_close_unref(m_bus);
        m_bus = nullptr;
    }
    // Returns a copy made under the lock, since the bus thread may append while the test compares.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }

private:
    // The method handlers record before they reply. When the client's call returns, its entry is
    // therefore already in the list and a test need not wait for it.
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(call);
    }

    static int GetVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "s", "252 (stand-in)");
    }
    static int Subscribe(sd_bus_message* m, void* self, sd_bus_error*) {
        static_cast<ManagerStandIn*>(self)->Record("Subscribe");
        return sd_bus_reply_method_return(m, "");
    }
    // Answers with the job's path and then reports the job's end in a JobRemoved signal with the
    // same id and path. In the restart test nginx.service gets job/1 with "done" and cron.service
    // job/2 with "failed", which the back end must turn into its return codes.
    static int RestartUnit(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<ManagerStandIn*>(data);
        const char *unit = nullptr, *mode = nullptr;
        // The strings point into the message m and are valid only as long as it is, hence the copy
        // made for the record.
        int r = sd_bus_message_read(m, "ss", &unit, &mode);
        if (r < 0) return r;
        self->Record(std::string("RestartUnit ") + unit + " " + mode);
        const uint32_t id = ++self->m_jobs;
        const std::string job = std::string(kPath) + "/job/" + std::to_string(id);
        // The reply is sent before the signal. Both travel over one connection in order, so the
        // client knows its job's path before the result for it arrives.
        r = sd_bus_reply_method_return(m, "o", job.c_str());
        if (r < 0) return r;
        const char* result = self->m_failing.count(unit) != 0 ? "failed" : "done";
        return sd_bus_emit_signal(sd_bus_message_get_bus(m), kPath, kManager, "JobRemoved", "uoss",
                                  id, job.c_str(), unit, result);
    }
    // Gives a fixed job path and sends no JobRemoved, so a client that waited for the job's result
    // would not get one. Reboot has to succeed on the reply alone.
    static int StartUnit(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<ManagerStandIn*>(data);
        const char *unit = nullptr, *mode = nullptr;
        const int r = sd_bus_message_read(m, "ss", &unit, &mode);
        if (r < 0) return r;
        self->Record(std::string("StartUnit ") + unit + " " + mode);
        return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/100");
    }
    // The patterns are only recorded, not applied: the reply holds the same two units whatever was
    // asked for.
    static int ListUnitsByPatterns(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<ManagerStandIn*>(data);
        char** states = nullptr;
        char** patterns = nullptr;
        // The arrays are read in the order of the signature "asas", states first. Both pointers
        // start as null and the loops test for it, so an array that was not filled in adds
        // nothing.
        sd_bus_message_read_strv(m, &states);
        sd_bus_message_read_strv(m, &patterns);
        std::string call = "ListUnitsByPatterns";
        for (char** p = patterns; p != nullptr && *p != nullptr; ++p) call += std::string(" ") + *p;
        // sd_bus_message_read_strv hands the strings and the array over to the caller, so each
        // string is freed before the array that holds it.
        for (char** p = states; p != nullptr && *p != nullptr; ++p) free(*p);
        for (char** p = patterns; p != nullptr && *p != nullptr; ++p) free(*p);
        free(states);
        free(patterns);
        self->Record(call);
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        // The structs must be appended between opening and closing the array; their signature has
        // to agree with the one in kVtable.
        if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ssssssouso)");
        for (const auto& [name, description] :
             {std::pair<const char*, const char*>{"nginx.service", "A high performance web server"},
              {"cron.service", "Regular background program processing daemon"}}) {
            if (r >= 0) {
                // Both units are listed as active and running, even cron.service, whose unit
                // object says failed; the list test looks at names and descriptions only.
                r = sd_bus_message_append(reply, "(ssssssouso)", name, description, "loaded",
                                          "active", "running", "",
                                          "/org/freedesktop/systemd1/unit/x", 0u, "", "/");
            }
        }
        if (r >= 0) r = sd_bus_message_close_container(reply);
        // A null bus means the one the message belongs to. Sending takes its own reference, so the
        // unref below is due whether or not it worked.
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    // An unknown name is not an error here: the reply is the path of kMissingUnit, and the client
    // learns only from its LoadState "not-found" that there is no such unit. That is how "absent"
    // comes to E_FAILED in the state test.
    static int LoadUnit(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<ManagerStandIn*>(data);
        const char* name = nullptr;
        const int r = sd_bus_message_read(m, "s", &name);
        if (r < 0) return r;
        self->Record(std::string("LoadUnit ") + name);
        const char* path = kMissingUnit.Path;
        for (const UnitObject& unit : kUnits) {
            if (std::strcmp(unit.Name, name) == 0) path = unit.Path;
        }
        return sd_bus_reply_method_return(m, "o", path);
    }
    static int GetUnitProperty(sd_bus*, const char*, const char*, const char* property,
                               sd_bus_message* reply, void* data, sd_bus_error*) {
        const auto* unit = static_cast<const UnitObject*>(data);
        // The last branch needs no comparison, because kUnitVtable registers just four properties
        // and Description is the one left. A property added to that table needs its own branch, or
        // it would answer with the description.
        const char* value = std::strcmp(property, "LoadState") == 0     ? unit->LoadState
                            : std::strcmp(property, "ActiveState") == 0 ? unit->ActiveState
                            : std::strcmp(property, "SubState") == 0    ? unit->SubState
                                                                        : unit->Description;
        return sd_bus_message_append(reply, "s", value);
    }

    static const sd_bus_vtable kVtable[];
    static const sd_bus_vtable kUnitVtable[];
    static constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";

    std::string m_address;
    std::set<std::string> m_failing;
    sd_bus* m_bus = nullptr;
    std::thread m_thread;
    // Set by the thread that calls Stop and read by the bus thread, hence atomic.
    std::atomic<bool> m_stop{false};
    // The id of the last restart job; it is raised before use, so the first job is number 1.
    std::atomic<uint32_t> m_jobs{0};
    std::mutex m_mutex;  // guards m_calls
    std::vector<std::string> m_calls;
};

// sd-bus checks the arguments of a call against these signatures before it runs the handler, so
// they must change together with the reads and appends there. SD_BUS_VTABLE_UNPRIVILEGED admits
// callers without a check of their privileges.
const sd_bus_vtable ManagerStandIn::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "s", ManagerStandIn::GetVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Subscribe", "", "", ManagerStandIn::Subscribe, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RestartUnit", "ss", "o", ManagerStandIn::RestartUnit,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartUnit", "ss", "o", ManagerStandIn::StartUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListUnitsByPatterns", "asas", "a(ssssssouso)",
                  ManagerStandIn::ListUnitsByPatterns, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("LoadUnit", "s", "o", ManagerStandIn::LoadUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("JobRemoved", "uoss", 0),
    SD_BUS_VTABLE_END};

// Shared by all unit objects, the missing one included; the user data given at registration
// decides which unit answers.
const sd_bus_vtable ManagerStandIn::kUnitVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("LoadState", "s", ManagerStandIn::GetUnitProperty, 0, 0),
    SD_BUS_PROPERTY("ActiveState", "s", ManagerStandIn::GetUnitProperty, 0, 0),
    SD_BUS_PROPERTY("SubState", "s", ManagerStandIn::GetUnitProperty, 0, 0),
    SD_BUS_PROPERTY("Description", "s", ManagerStandIn::GetUnitProperty, 0, 0),
    SD_BUS_VTABLE_END};

// Gives each test its own bus with a fresh manager on it, so recorded calls and job ids start
// anew, and points the library to that bus through the environment.
class SystemdBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!m_bus.Start(why)) {
            // Under CI a bus that does not start is a failure, so the tests cannot drop out there
            // unnoticed; elsewhere they are skipped.
            if (tw::test::UnderCi()) FAIL() << why;
            GTEST_SKIP() << why;
        }
        // cron.service is the one unit whose restart job ends with "failed".
        m_manager = std::make_unique<ManagerStandIn>(m_bus.Address(),
                                                     std::set<std::string>{"cron.service"});
        ASSERT_TRUE(m_manager->Start(why)) << why;
        const char* old = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        // The value is copied because setenv may invalidate the pointer from getenv. m_hadSaved
        // tells an unset variable from an empty one.
        m_saved = old != nullptr ? old : "";
        m_hadSaved = old != nullptr;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.Address().c_str(), 1);
    }
    void TearDown() override {
        // The manager goes first, while the daemon it is connected to still runs; m_bus is
        // destroyed later, with the fixture.
        m_manager.reset();
        if (m_hadSaved) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_saved.c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }

    tw::test::PrivateBus m_bus;
    std::unique_ptr<ManagerStandIn> m_manager;
    std::vector<std::string> m_trace;
    kvstwwmi::TraceFn Tracer() {
        // The function holds a pointer to the fixture, so a back end that traces with it must not
        // outlive the test.
        return [this](const std::string& line) { m_trace.push_back(line); };
    }

private:
    std::string m_saved;
    bool m_hadSaved = false;
};

// The whole list of calls is compared, so a further recorded call, a missing one or a changed
// order fails the test. Each RestartUnit has its Subscribe before it, since a client that
// subscribed afterwards could miss JobRemoved.
TEST_F(SystemdBusTest, RestartsWaitForTheJobsResultAndRebootStartsTheRebootTarget) {
    std::unique_ptr<kvstwwmi::Backend> backend;
    ASSERT_EQ(KVSTWWMI_OK, kvstwwmi::ConnectSystemdBus(Tracer(), backend));
    EXPECT_EQ(KVSTWWMI_OK, backend->RestartUnit("nginx.service"));
    EXPECT_EQ(KVSTWWMI_E_FAILED, backend->RestartUnit("cron.service")) << "its job failed";
    std::vector<kvstwwmi::UnitEntry> units;
    ASSERT_EQ(KVSTWWMI_OK, backend->ListUnits(units));
    // Ends the test on a wrong size, because the lines below index into the list.
    ASSERT_EQ(2u, units.size());
    EXPECT_EQ("nginx.service", units[0].Name);
    EXPECT_EQ("Regular background program processing daemon", units[1].Description);
    EXPECT_EQ(KVSTWWMI_OK, backend->Reboot());

    const std::vector<std::string> expected = {"Subscribe",
                                               "RestartUnit nginx.service replace",
                                               "Subscribe",
                                               "RestartUnit cron.service replace",
                                               "ListUnitsByPatterns *.service",
                                               "StartUnit reboot.target replace-irreversibly"};
    EXPECT_EQ(expected, m_manager->Calls());
}

// A name without a suffix gets ".service", while "cron.service" is left as it is. The probe then
// asks LoadUnit for the object and derives the text from its properties, so reload.service with
// reloading/reload reads "Running".
TEST_F(SystemdBusTest, ServiceStatesThroughLoadUnitAndTheUnitsProperties) {
    kvstwwmi::Probe probe("T", "");
    ASSERT_EQ(KVSTWWMI_OK, probe.Connect("localhost", nullptr, nullptr));
    struct Case {
        const char* service;
        int32_t rc;
        const char* name;
        const char* state;
    };
    const Case cases[] = {
        {"nginx", KVSTWWMI_OK, "A high performance web server", "Running"},
        {"cron.service", KVSTWWMI_OK, "Regular background program processing daemon",
         "failed (failed)"},
        {"reload", KVSTWWMI_OK, "Reloading", "Running"},
        {"absent", KVSTWWMI_E_FAILED, "", ""},
        {"bad name;reboot", KVSTWWMI_E_ARGUMENT, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        char name[512] = {}, state[512] = {};
        // The lengths passed do not count the closing zero: 511 for a buffer of 512.
        EXPECT_EQ(c.rc, probe.GetServiceState(c.service, name, 511, state, 511));
        // Name and state are compared after errors too, where both must be empty.
        EXPECT_EQ(c.name, std::string(name));
        EXPECT_EQ(c.state, std::string(state));
    }
    char name[8] = {}, state[8] = {};
    // Three characters of the name leave "A h". "Running" has exactly 7, so with its closing zero
    // it just fills the 8 bytes.
    ASSERT_EQ(KVSTWWMI_OK, probe.GetServiceState("nginx", name, 3, state, 7));
    EXPECT_EQ("A h", std::string(name)) << "cut to the length given";
    const std::vector<std::string> calls = m_manager->Calls();
    // Seven queries leave five entries: "bad name;reboot" is refused before it reaches the bus,
    // and the last nginx query asks LoadUnit again.
    EXPECT_EQ(std::vector<std::string>({"LoadUnit nginx.service", "LoadUnit cron.service",
                                        "LoadUnit reload.service", "LoadUnit absent.service",
                                        "LoadUnit nginx.service"}),
              calls);
}

// True once the bus at address has released the name; the daemon frees the name of a closed
// connection only when it has read the close, so a caller right after it may still find it.
bool NameReleased(const std::string& address, const char* name) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    bool released = false;
    // The deadline keeps a name that is never released from hanging the test; the function then
    // returns false.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (r >= 0 && !released && std::chrono::steady_clock::now() < end) {
        sd_bus_message* reply = nullptr;
        // Starts as owned, so only an answer that was really read can count as a release. sd-bus
        // writes a boolean into an int.
        int owned = 1;
        // The daemon itself answers this call, so it works without the manager. An error makes r
        // negative, which ends the loop with released still false.
        r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", name);
        if (r >= 0) r = sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        released = r >= 0 && owned == 0;
        if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sd_bus_flush_close_unref(bus);
    return released;
}

TEST_F(SystemdBusTest, ABusWithoutTheManagerIsNotAConnection) {
    // Destroying the manager runs Stop, which closes its connection and thereby gives up the name.
    m_manager.reset();
    // Without this wait the connect below could still find the old owner of the name.
    ASSERT_TRUE(NameReleased(m_bus.Address(), "org.freedesktop.systemd1"));
    std::unique_ptr<kvstwwmi::Backend> backend;
    // A daemon that answers is not enough: without an owner of systemd's name the result is
    // E_CONNECT, and the caller's pointer stays null.
    EXPECT_EQ(KVSTWWMI_E_CONNECT, kvstwwmi::ConnectSystemdBus(Tracer(), backend));
    EXPECT_EQ(nullptr, backend);
}

}  // namespace
