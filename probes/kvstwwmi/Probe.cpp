/*
 * Carries out the calls of a probe handle and keeps the table that maps handle numbers to probes.
 * Connect chooses between a recording test back end, this computer and SSH; for this computer the
 * system bus stays closed until ServiceBackend is first asked for it. Restart, reboot and
 * enumeration all pass through ServiceBackend, while event counts go to the back end's remote
 * system or to the local journal. Disconnect drops everything learned about a computer and runs
 * before each new connection. The table is shared under its mutex, but the probe methods here take
 * no lock, so a handle must not be used by two threads at once.
 */
#include "Probe.h"

#include <dlfcn.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <map>
#include <thread>

#include "EventJournal.h"
#include "platform/ssh/SshLocal.h"

namespace kvstwwmi {

namespace {

std::string OwnHostName() {
    // Zeroed and filled to one byte less than its size, because gethostname need not terminate a
    // name it had to cut.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

// An unset variable and an empty one both give "".
std::string Getenv(const char* name) {
    const char* value = ::getenv(name);
    return value != nullptr ? value : "";
}

// The folder of this library's file ("" when unknown).
std::string LibraryFolder() {
    Dl_info info{};
    // The function serves only as an address inside this library, by which dladdr finds the file
    // it was loaded from.
    if (::dladdr(reinterpret_cast<void*>(&KnownHostsFile), &info) == 0 ||
        info.dli_fname == nullptr) {
        return "";
    }
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The probe handles. Made on first use rather than at load time: several threads may load the
// library at once, and a function's static is initialised once, visibly to all of them.
struct HandleTable {
    std::mutex mutex;  // guards probes and next
    // Shared ownership lets a call that has already found its probe finish while another thread
    // removes the handle.
    std::map<int32_t, std::shared_ptr<Probe>> probes;
    int32_t next = 1;
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

}  // namespace

std::string KnownHostsFile() {
    // The engine's root is the folder above the library's Program folder.
    const std::string folder = LibraryFolder();
    const size_t slash = folder.rfind('/');
    // "/opt/app/Program" gives "/opt/app", a bare "Program" gives ".", and an unknown folder gives
    // "".
    const std::string root = folder.empty()               ? ""
                             : slash == std::string::npos ? "."
                                                          : folder.substr(0, slash);
    return tw::platform::ssh::KnownHostsPath(kKnownHostsVariable, root);
}

Probe::Probe(std::string threadName, std::string traceFile)
    : m_threadName(std::move(threadName)),
      m_traceFile(std::move(traceFile)),
      m_sleep([](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }) {}

Probe::~Probe() { Disconnect(); }

// Opens the file for appending and closes it again with each line, so no line waits in a buffer
// between calls. A file that cannot be opened is passed over silently.
void Probe::Trace(const std::string& text) const {
    if (m_traceFile.empty()) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The stamp, such as "[12:34:56] ", takes 11 characters and the terminator.
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", local.tm_hour, local.tm_min,
                  local.tm_sec);
    std::ofstream(m_traceFile, std::ios::app) << stamp << m_threadName << ": " << text << "\n";
}

int32_t Probe::Connect(const char* computer, const char* user, const char* password) {
    // The old connection goes first, so after a failed Connect the handle is connected to nothing.
    Disconnect();
    const std::string text = computer != nullptr ? computer : "";
    const TraceFn trace = [this](const std::string& line) { Trace(line); };
    const std::string testBackend = Getenv(kTestBackendVariable);
    int32_t result = KVSTWWMI_E_CONNECT;
    // Takes precedence over every other way; the computer's name is then not split or checked
    // here.
    if (!testBackend.empty()) {
        Trace("Test back end [" + testBackend + "] for [" + text + "]");
        result = ConnectRecording(testBackend, text, user, password, trace, m_backend);
    } else {
        std::string host;
        int port = 0;
        if (!SplitComputer(text, host, port)) {
            Trace("Computer [" + text + "] cannot be reached: not a host name");
            return KVSTWWMI_E_ARGUMENT;
        }
        // A given port always means SSH, even together with this computer's own name.
        if (port == 0 && IsLocalComputer(host, OwnHostName())) {
            // The bus opens at the first service call: the journal needs none.
            Trace("Connected to this computer [" + text + "]");
            m_computer = text;
            m_connected = true;
            m_local = true;
            return KVSTWWMI_OK;
        } else {
            SshTarget target;
            target.Host = host;
            target.Port = port != 0 ? port : 22;
            // A Windows form "DOMAIN\user" logs on as its user part.
            target.User = user != nullptr ? user : "";
            if (const size_t slash = target.User.rfind('\\'); slash != std::string::npos) {
                target.User.erase(0, slash + 1);
            }
            // An empty password counts as none, just like a null one.
            target.HasPassword = password != nullptr && *password != '\0';
            target.Password = target.HasPassword ? password : "";
            target.KnownHostsFile = KnownHostsFile();
            target.IdentityFile = Getenv(kIdentityVariable);
            result = ConnectSsh(target, trace, m_backend);
        }
    }
    // Removes whatever a failed attempt left behind; m_connected is still false at this point.
    if (result != KVSTWWMI_OK) {
        m_backend.reset();
        return result;
    }
    m_computer = text;
    m_connected = true;
    return KVSTWWMI_OK;
}

// Lends the back end, which the probe keeps owning: the pointer ends with Disconnect. For this
// computer the first call opens the bus and later ones reuse it.
int32_t Probe::ServiceBackend(Backend*& backend) {
    backend = nullptr;
    if (!m_connected) return KVSTWWMI_E_NOT_CONNECTED;
    if (!m_backend && m_local) {
        const int32_t result =
            ConnectSystemdBus([this](const std::string& line) { Trace(line); }, m_backend);
        if (result != KVSTWWMI_OK) {
            // With the back end empty again, the next service call makes a new attempt. The caller
            // gets KVSTWWMI_E_CONNECT whatever the cause was.
            m_backend.reset();
            return KVSTWWMI_E_CONNECT;
        }
    }
    backend = m_backend.get();
    return backend != nullptr ? KVSTWWMI_OK : KVSTWWMI_E_CONNECT;
}

int32_t Probe::GetEventFromEventLog(const char* log, const char* criteria, int32_t* count) {
    if (count == nullptr) return KVSTWWMI_E_HANDLE;
    *count = 0;
    if (!m_connected) return KVSTWWMI_E_NOT_CONNECTED;
    std::string host;
    int port = 0;
    // m_backend is null for this computer until a service call was made, hence the test.
    SystemSource* remote = m_backend ? m_backend->RemoteSystem() : nullptr;
    if (remote != nullptr) {
        return remote->CountEvents(log != nullptr ? log : "", criteria != nullptr ? criteria : "",
                                   std::time(nullptr), *count);
    }
    // Without a remote system the name is judged once more, so that this computer's journal is
    // never counted as that of another one.
    if (!SplitComputer(m_computer, host, port) || port != 0 ||
        !IsLocalComputer(host, OwnHostName())) {
        Trace("Event log of [" + m_computer + "]: only this computer's journal can be read");
        return KVSTWWMI_E_FAILED;
    }
    return CountJournalEvents(
        log != nullptr ? log : "", criteria != nullptr ? criteria : "", std::time(nullptr),
        [this](const std::string& line) { Trace(line); }, *count);
}

int32_t Probe::Disconnect() {
    if (!m_connected) return KVSTWWMI_OK;
    m_connected = false;
    m_local = false;
    // The samples belong to the computer being left; kept, they would answer for the next one.
    m_before.reset();
    m_after.reset();
    m_localSource.reset();
    m_backend.reset();
    Trace("Disconnected from [" + m_computer + "]");
    m_computer.clear();
    return KVSTWWMI_OK;
}

int32_t Probe::RestartService(const char* service) {
    if (!m_connected) return KVSTWWMI_E_NOT_CONNECTED;
    const std::string name = service != nullptr ? service : "";
    if (!IsValidUnitName(name)) {
        Trace("Service [" + name + "] refused: not a unit name");
        return KVSTWWMI_E_ARGUMENT;
    }
    const std::string unit = MangleUnitName(name);
    // The completed name is longer than the one checked above, so it has to pass the check again.
    if (!IsValidUnitName(unit)) return KVSTWWMI_E_ARGUMENT;
    Backend* backend = nullptr;
    if (const int32_t rc = ServiceBackend(backend); rc != KVSTWWMI_OK) return rc;
    const int32_t result = backend->RestartUnit(unit);
    Trace("Restart of [" + unit + "] on [" + m_computer + "]: " + std::to_string(result));
    return result;
}

int32_t Probe::RebootComputer() {
    Backend* backend = nullptr;
    if (const int32_t rc = ServiceBackend(backend); rc != KVSTWWMI_OK) return rc;
    const int32_t result = backend->Reboot();
    Trace("Reboot of [" + m_computer + "]: " + std::to_string(result));
    return result;
}

// The whole list is fetched before the first callback. The texts belong to that list, so the
// callback must copy what it wants to keep; ending early still returns KVSTWWMI_OK.
int32_t Probe::EnumServices(KvsTwWmiServiceCallback callback, void* context) {
    if (!m_connected) return KVSTWWMI_E_NOT_CONNECTED;
    if (callback == nullptr) return KVSTWWMI_E_HANDLE;
    Backend* backend = nullptr;
    if (const int32_t rc = ServiceBackend(backend); rc != KVSTWWMI_OK) return rc;
    std::vector<UnitEntry> units;
    const int32_t result = backend->ListUnits(units);
    if (result != KVSTWWMI_OK) return result;
    for (const UnitEntry& unit : units) {
        if (callback(context, unit.Name.c_str(), unit.Description.c_str()) != 0) break;
    }
    return KVSTWWMI_OK;
}

int32_t AddProbe(std::unique_ptr<Probe> probe) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    // Passes over numbers still in use, which matters once the count has started again at 1 after
    // INT32_MAX. Handles are therefore always positive.
    while (table.probes.count(table.next) != 0 || table.next <= 0) {
        table.next = table.next <= 0 ? 1 : table.next + 1;
    }
    const int32_t handle = table.next;
    table.next = table.next == INT32_MAX ? 1 : table.next + 1;
    table.probes[handle] = std::move(probe);
    return handle;
}

// Returns a share in the probe, which keeps it alive after the lock is released; null for an
// unknown handle.
std::shared_ptr<Probe> FindProbe(int32_t handle) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    const auto it = table.probes.find(handle);
    return it != table.probes.end() ? it->second : nullptr;
}

bool RemoveProbe(int32_t handle) {
    std::shared_ptr<Probe> probe;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.mutex);
        const auto it = table.probes.find(handle);
        if (it == table.probes.end()) return false;
        // Moved out of the table so that erasing the entry does not destroy the probe under the
        // lock. If a running call still holds a share, the probe ends with that call.
        probe = std::move(it->second);
        table.probes.erase(it);
    }
    // Disconnected outside the lock: a session may take a while to say goodbye.
    probe.reset();
    return true;
}

}  // namespace kvstwwmi
