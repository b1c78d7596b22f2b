// The recording back end: each call is a line in a log file, and the configuration file says
// which calls fail and which units exist.
#include <fstream>
#include <map>
#include <mutex>

#include "Backend.h"
#include "KvsTwWmi.h"

namespace kvstwwmi {

namespace {

struct RecordingConfig {
    std::string LogFile;
    std::vector<std::pair<std::string, std::string>> Failures;  // call, argument ("" = any)
    std::vector<UnitEntry> Units;
    std::map<std::string, UnitStatus> States;

    bool Fails(const std::string& call, const std::string& argument) const {
        for (const auto& [c, a] : Failures) {
            if (c == call && (a.empty() || a == argument)) return true;
        }
        return false;
    }
};

bool ReadConfig(const std::string& path, RecordingConfig& config) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "log") {
            config.LogFile = value;
        } else if (key == "fail") {
            const size_t blank = value.find(' ');
            config.Failures.emplace_back(value.substr(0, blank),
                                         blank == std::string::npos ? "" : value.substr(blank + 1));
        } else if (key == "unit") {
            std::vector<std::string> fields;
            for (size_t start = 0;;) {
                const size_t tab = value.find('\t', start);
                fields.push_back(value.substr(start, tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            fields.resize(5);
            config.States[fields[0]] = {fields[1], fields[2], fields[3], fields[4]};
        } else if (key == "service") {
            const size_t tab = value.find('\t');
            config.Units.push_back(
                {value.substr(0, tab), tab == std::string::npos ? "" : value.substr(tab + 1)});
        }
    }
    return true;
}

// Appends one line; the probes of several threads may write the same log.
void Record(const std::string& logFile, const std::string& line) {
    static std::mutex mutex;  // guards the appends to every recording log
    std::lock_guard<std::mutex> guard(mutex);
    std::ofstream(logFile, std::ios::app) << line << "\n";
}

class RecordingBackend final : public Backend {
public:
    RecordingBackend(RecordingConfig config, std::string computer)
        : m_config(std::move(config)), m_computer(std::move(computer)) {}
    ~RecordingBackend() override { Record(m_config.LogFile, "Disconnect " + m_computer); }

    int32_t RestartUnit(const std::string& unit) override {
        Record(m_config.LogFile, "RestartService " + m_computer + " " + unit);
        return m_config.Fails("RestartService", unit) ? KVSTWWMI_E_FAILED : KVSTWWMI_OK;
    }
    int32_t Reboot() override {
        Record(m_config.LogFile, "RebootComputer " + m_computer);
        return m_config.Fails("RebootComputer", m_computer) ? KVSTWWMI_E_FAILED : KVSTWWMI_OK;
    }
    int32_t ListUnits(std::vector<UnitEntry>& units) override {
        Record(m_config.LogFile, "EnumServices " + m_computer);
        if (m_config.Fails("EnumServices", m_computer)) return KVSTWWMI_E_FAILED;
        units = m_config.Units;
        return KVSTWWMI_OK;
    }

    int32_t UnitState(const std::string& unit, UnitStatus& status) override {
        Record(m_config.LogFile, "GetServiceState " + m_computer + " " + unit);
        if (m_config.Fails("GetServiceState", unit)) return KVSTWWMI_E_FAILED;
        const auto it = m_config.States.find(unit);
        status = it != m_config.States.end() ? it->second
                                             : UnitStatus{"not-found", "inactive", "dead", ""};
        return KVSTWWMI_OK;
    }

private:
    RecordingConfig m_config;
    std::string m_computer;
};

}  // namespace

int32_t ConnectRecording(const std::string& configFile, const std::string& computer,
                         const char* user, const char* password, const TraceFn& trace,
                         std::unique_ptr<Backend>& backend) {
    RecordingConfig config;
    if (!ReadConfig(configFile, config)) {
        trace("Test back end: configuration [" + configFile + "] cannot be read");
        return KVSTWWMI_E_CONNECT;
    }
    Record(config.LogFile, "Connect " + computer + " user=" + (user != nullptr ? user : "(none)") +
                               " password=" + (password != nullptr ? "set" : "(none)"));
    if (config.Fails("Connect", computer)) return KVSTWWMI_E_CONNECT;
    backend = std::make_unique<RecordingBackend>(std::move(config), computer);
    return KVSTWWMI_OK;
}

}  // namespace kvstwwmi
