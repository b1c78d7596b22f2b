// The local back end: systemd's manager on the system bus. A restart waits for its job to be
// removed and reports the job's result, as systemctl does; a reboot is the start of
// reboot.target, which systemd carries out after the call has returned.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "Backend.h"
#include "KvsTwWmi.h"
#include "platform/CGuard.h"

namespace kvstwwmi {

namespace {

constexpr const char* kService = "org.freedesktop.systemd1";
constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";
// Longer than systemd's default start time-out, so that its own verdict comes first.
constexpr std::chrono::seconds kJobWait(120);

// unique_ptr runs this only for a non-null bus. Queued outgoing messages are written before the
// connection closes, so a call that was sent late is not dropped with it.
struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;

// Owns an error, a reply and a slot of one call.
struct CallState {
    sd_bus_error Error = SD_BUS_ERROR_NULL;
    sd_bus_message* Reply = nullptr;
    // Both release calls accept the untouched initial values, so a call that failed before any
    // reply came needs no case of its own. Text read from Reply or Error dies here, so it must be
    // copied if it is to outlive the call.
    ~CallState() {
        sd_bus_error_free(&Error);
        sd_bus_message_unref(Reply);
    }
    // Prefers the message that came with the error. Without one it falls back to the errno text:
    // sd-bus returns errors as negative errno values, so r = -2 is looked up as 2, ENOENT.
    std::string Text(int r) const {
        if (Error.message != nullptr) return Error.message;
        return std::strerror(-r);
    }
};

struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

class SystemdBusBackend final : public Backend {
public:
    SystemdBusBackend(BusPtr bus, TraceFn trace)
        : m_bus(std::move(bus)), m_trace(std::move(trace)) {}

    // Queues the restart, then runs the bus on the calling thread until OnJobRemoved has stored a
    // result under this job's path. Success is a job that ended as "done"; a refused call, a lost
    // bus, a time-out and any other result all give KVSTWWMI_E_FAILED, and the trace tells them
    // apart.
    int32_t RestartUnit(const std::string& unit) override {
        sd_bus_slot* rawSlot = nullptr;
        // The match must exist before RestartUnit is sent: a short job can be finished before its
        // reply is read, and its signal would otherwise be missed and the loop below would wait
        // out the full time.
        int r = sd_bus_match_signal(m_bus.get(), &rawSlot, kService, kPath, kManager, "JobRemoved",
                                    &SystemdBusBackend::OnJobRemoved, this);
        // Holding the slot keeps the match alive; leaving the function by any path drops it, so
        // the callback's pointer to this object is not used after that. On failure rawSlot is
        // still null and nothing is released.
        std::unique_ptr<sd_bus_slot, SlotDeleter> slot(rawSlot);
        if (r < 0) {
            m_trace(std::string("Restart of [") + unit + "]: no job signal: " + std::strerror(-r));
            return KVSTWWMI_E_FAILED;
        }
        {
            // Without a subscription systemd sends no job signals to this client; a manager
            // that refuses it (another client subscribed for us) still sends them.
            CallState call;
            sd_bus_call_method(m_bus.get(), kService, kPath, kManager, "Subscribe", &call.Error,
                               &call.Reply, "");
        }
        CallState call;
        // The answer is only the object path of the queued job, not its outcome. "replace" lets
        // this job take the place of a conflicting one already queued.
        r = sd_bus_call_method(m_bus.get(), kService, kPath, kManager, "RestartUnit", &call.Error,
                               &call.Reply, "ss", unit.c_str(), "replace");
        if (r < 0) {
            m_trace("Restart of [" + unit + "] refused: " + call.Text(r));
            return KVSTWWMI_E_FAILED;
        }
        const char* job = nullptr;
        r = sd_bus_message_read(call.Reply, "o", &job);
        if (r < 0 || job == nullptr) {
            m_trace("Restart of [" + unit + "]: no job in the answer");
            return KVSTWWMI_E_FAILED;
        }
        // job points into call.Reply; the copy is the key under which OnJobRemoved files the
        // result.
        const std::string jobPath(job);
        const auto end = std::chrono::steady_clock::now() + kJobWait;
        // Signals that arrived during the blocking call above are queued by sd-bus and handed out
        // here. Jobs of other units end up in m_removed as well, hence the look-up by path rather
        // than a test for any entry.
        while (m_removed.find(jobPath) == m_removed.end()) {
            r = sd_bus_process(m_bus.get(), nullptr);
            if (r < 0) {
                m_trace("Restart of [" + unit + "]: bus lost: " + std::strerror(-r));
                return KVSTWWMI_E_FAILED;
            }
            // A positive value means that something was processed and more may be queued, so the
            // map is checked again before sleeping. The deadline is therefore looked at only when
            // the queue is empty.
            if (r > 0) continue;
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) {
                m_trace("Restart of [" + unit + "]: no outcome in time");
                return KVSTWWMI_E_FAILED;
            }
            // sd_bus_wait takes microseconds: 2.5 s left become 2500000. The value cannot be
            // negative because now >= end has returned above. An early wake-up does no harm, as
            // the loop checks everything again.
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - now);
            sd_bus_wait(m_bus.get(), static_cast<uint64_t>(left.count()));
        }
        const std::string result = m_removed[jobPath];
        m_trace("Restart of [" + unit + "]: " + result);
        // Other results, such as "failed", "timeout", "canceled" or "dependency", mean that the
        // unit was not restarted as asked.
        return result == "done" ? KVSTWWMI_OK : KVSTWWMI_E_FAILED;
    }

    // KVSTWWMI_OK means that the job was accepted, not that the computer is down.
    // "replace-irreversibly" keeps later conflicting jobs from cancelling the shutdown once it is
    // queued.
    int32_t Reboot() override {
        CallState call;
        const int r =
            sd_bus_call_method(m_bus.get(), kService, kPath, kManager, "StartUnit", &call.Error,
                               &call.Reply, "ss", "reboot.target", "replace-irreversibly");
        if (r < 0) {
            m_trace("Reboot refused: " + call.Text(r));
            return KVSTWWMI_E_FAILED;
        }
        m_trace("Reboot started");
        return KVSTWWMI_OK;
    }

    // The request is built by hand because the method takes two string arrays, states and then
    // patterns. units is emptied first and holds the whole list only when the result is
    // KVSTWWMI_OK.
    int32_t ListUnits(std::vector<UnitEntry>& units) override {
        units.clear();
        CallState call;
        sd_bus_message* request = nullptr;
        int r = sd_bus_message_new_method_call(m_bus.get(), &request, kService, kPath, kManager,
                                               "ListUnitsByPatterns");
        // A null list is appended as an empty array, which means no filter by state. It has to
        // come first, since the arguments are told apart by position alone.
        if (r >= 0) r = sd_bus_message_append_strv(request, nullptr);
        // The append call takes a null-terminated array of non-const char pointers, so a string
        // literal cannot be passed directly.
        char pattern[] = "*.service";
        char* patterns[] = {pattern, nullptr};
        if (r >= 0) r = sd_bus_message_append_strv(request, patterns);
        if (r >= 0) r = sd_bus_call(m_bus.get(), request, 0, &call.Error, &call.Reply);
        // Released here once for all outcomes, before the result is tested. A null request, left
        // by a failed creation, is accepted.
        sd_bus_message_unref(request);
        if (r < 0) {
            m_trace("Unit list refused: " + call.Text(r));
            return KVSTWWMI_E_FAILED;
        }
        r = sd_bus_message_enter_container(call.Reply, 'a', "(ssssssouso)");
        if (r < 0) return KVSTWWMI_E_FAILED;
        for (;;) {
            const char *name = nullptr, *description = nullptr, *load = nullptr, *active = nullptr,
                       *sub = nullptr, *following = nullptr, *unitPath = nullptr,
                       *jobType = nullptr, *jobPath = nullptr;
            uint32_t jobId = 0;
            // The ten variables must match the signature letter by letter: six strings, an object
            // path, a number, a string and an object path. Zero marks the end of the array. The
            // strings belong to the reply, so the entry copies them.
            r = sd_bus_message_read(call.Reply, "(ssssssouso)", &name, &description, &load, &active,
                                    &sub, &following, &unitPath, &jobId, &jobType, &jobPath);
            if (r < 0) return KVSTWWMI_E_FAILED;
            if (r == 0) break;
            units.push_back(
                {name != nullptr ? name : "", description != nullptr ? description : ""});
        }
        return KVSTWWMI_OK;
    }

    // LoadUnit turns the name into the unit's object path, and the properties are then read from
    // that object one by one. status is written only after all four were read, so a failure leaves
    // the caller's value as it was.
    int32_t UnitState(const std::string& unit, UnitStatus& status) override {
        CallState call;
        // LoadUnit answers for a unit not loaded yet too: its LoadState then says "not-found".
        int r = sd_bus_call_method(m_bus.get(), kService, kPath, kManager, "LoadUnit", &call.Error,
                                   &call.Reply, "s", unit.c_str());
        const char* path = nullptr;
        if (r >= 0) r = sd_bus_message_read(call.Reply, "o", &path);
        if (r < 0 || path == nullptr) {
            m_trace("State of [" + unit + "] refused: " + call.Text(r));
            return KVSTWWMI_E_FAILED;
        }
        UnitStatus read;
        for (auto [name, out] : {std::pair<const char*, std::string*>{"LoadState", &read.LoadState},
                                 {"ActiveState", &read.ActiveState},
                                 {"SubState", &read.SubState},
                                 {"Description", &read.Description}}) {
            CallState property;
            char* value = nullptr;
            r = sd_bus_get_property_string(m_bus.get(), kService, path, kUnit, name,
                                           &property.Error, &value);
            if (r < 0) {
                m_trace("State of [" + unit + "]: no " + name + ": " + property.Text(r));
                return KVSTWWMI_E_FAILED;
            }
            *out = value;
            // The property call hands over allocated memory, so each pass frees its own value
            // after copying it.
            std::free(value);
        }
        status = std::move(read);
        return KVSTWWMI_OK;
    }

private:
    // Called by sd-bus from within sd_bus_process. String and map operations can throw, and an
    // exception must not unwind through the library's C frames, hence the guard around the body.
    static int OnJobRemoved(sd_bus_message* message, void* user, sd_bus_error*) {
        auto* self = static_cast<SystemdBusBackend*>(user);
        return tw::platform::CGuard(
            -ENOMEM,
            [&] {
                uint32_t id = 0;
                const char *job = nullptr, *unit = nullptr, *result = nullptr;
                if (sd_bus_message_read(message, "uoss", &id, &job, &unit, &result) >= 0 &&
                    job != nullptr) {
                    // A missing result is stored as "", which ends the wait in RestartUnit and
                    // counts as a failure there.
                    self->m_removed[job] = result != nullptr ? result : "";
                }
                // Zero leaves the signal to further handlers; a positive value would end its
                // dispatch here.
                return 0;
            },
            [&](const char* what) { self->m_trace(std::string("Job signal lost: ") + what); });
    }

    BusPtr m_bus;
    TraceFn m_trace;
    std::map<std::string, std::string> m_removed;  // job path -> result, from JobRemoved
};

}  // namespace

// backend is assigned only on success; both failures give KVSTWWMI_E_CONNECT and release the bus
// through BusPtr.
int32_t ConnectSystemdBus(const TraceFn& trace, std::unique_ptr<Backend>& backend) {
    sd_bus* raw = nullptr;
    int r = sd_bus_open_system(&raw);
    BusPtr bus(raw);
    if (r < 0) {
        trace(std::string("System bus not reached: ") + std::strerror(-r));
        return KVSTWWMI_E_CONNECT;
    }
    // The bus alone is not enough: the manager must answer on it.
    CallState call;
    char* version = nullptr;
    r = sd_bus_get_property_string(bus.get(), kService, kPath, kManager, "Version", &call.Error,
                                   &version);
    if (r < 0) {
        trace("Service manager not reached: " + call.Text(r));
        return KVSTWWMI_E_CONNECT;
    }
    trace(std::string("Connected to the local service manager ") + version);
    // The version text is allocated for the caller, and the trace line above was its only use.
    std::free(version);
    backend = std::make_unique<SystemdBusBackend>(std::move(bus), trace);
    return KVSTWWMI_OK;
}

}  // namespace kvstwwmi
