/*
 * Answers SNMP GET requests one variable at a time and hands each answer out as an object of its
 * own. The manager keeps one request that the setters and Open fill in; Open sends nothing, it
 * only checks and stores the agent and marks the manager open. Get then adds the OID, makes the
 * exchange and wraps the variable it received. Open has to succeed before Get, and Close or Clear
 * ends that state. Each outcome is left in m_lastError, which is how a null answer is explained.
 */
#include "toolkits/network/SnmpManagerObject.h"

#include <string>
#include <utility>

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "platform/snmp/SnmpGet.h"
#include "toolkits/network/BrennixObjectBase.h"
#include "toolkits/network/NetworkToolkit.h"

namespace {

namespace snmp = tw::platform::snmp;
namespace snmptrap = tw::platform::snmptrap;

// A read-only view of one answer. It owns its variable, so it stays usable after the manager has
// made another request or is gone.
class ReadVariable final : public BrennixSnmpObject {
public:
    explicit ReadVariable(snmptrap::Variable variable) : m_variable(std::move(variable)) {}
    BrennixTrapVariable GetVariable() const override {
        return {m_variable.Oid, m_variable.BerTag, m_variable.Value};
    }
    std::string GetOid() const override { return m_variable.Oid; }
    std::string GetValue() const override { return m_variable.Value; }
    int32_t GetType() const override { return m_variable.BerTag; }

private:
    snmptrap::Variable m_variable;
};

class SnmpManager final : public BrennixObjectBase<BrennixSnmpManager> {
public:
    // The library is set up once by the program's main.
    int32_t Initialize() override { return 0; }
    int32_t Shutdown() override { return 0; }
    // The protocol version is part of the request and is reset with it, so SetProtocolVersion has
    // to follow a Clear, not precede it.
    void Clear() override {
        m_request = snmp::GetRequest();
        m_open = false;
        m_lastError = 0;
    }

    // Just 1 selects v1; any other number, 0 and 3 included, means v2c.
    void SetProtocolVersion(int32_t version) override { m_request.Version = version == 1 ? 1 : 2; }
    int32_t Open(const char* host, const char* community, int32_t port) override {
        CKvcString agent(host != nullptr ? host : "");
        agent.Trim();
        // Closed before the checks, so that a refused Open does not leave Get working with the
        // agent of an earlier one.
        m_open = false;
        if (agent.IsEmpty() || port < 0 || port > 65535) {
            return m_lastError = snmptrap::kSnmpErrAgentAddress;
        }
        m_request.Host = agent.str();
        m_request.Community = community != nullptr ? community : "";
        // Port 0 stands for 161, the standard agent port. The range check above has to come first:
        // the cast would turn 70000 into 4464.
        m_request.Port = static_cast<uint16_t>(port == 0 ? 161 : port);
        m_open = true;
        return m_lastError = 0;
    }
    std::unique_ptr<BrennixSnmpObject> Get(const char* oid) override {
        if (!m_open) {
            m_lastError = kSnmpErrNotOpen;
            return nullptr;
        }
        m_request.Oid = oid != nullptr ? oid : "";
        snmptrap::Variable variable;
        std::string detail;
        m_lastError = snmp::Get(m_request, variable, detail);
        // Failed requests are noted as well as good ones, hence the log before the return. The
        // community is left out of the line.
        if (!m_logFile.empty()) {
            KvcTraceToFile(m_logFile.c_str(), "SNMP GET v%s [%s:%d] %s: %d%s%s\n",
                           m_request.Version == 1 ? "1" : "2c", m_request.Host.c_str(),
                           m_request.Port, m_request.Oid.c_str(), m_lastError,
                           detail.empty() ? "" : ", ", detail.c_str());
        }
        if (m_lastError != 0) return nullptr;
        return std::make_unique<ReadVariable>(std::move(variable));
    }
    int32_t Close() override {
        m_open = false;
        return m_lastError = 0;
    }

private:
    // "SNMP: session not opened, open a session first".
    static constexpr int32_t kSnmpErrNotOpen = 22204;

    snmp::GetRequest m_request;
    bool m_open = false;
};

}  // namespace

std::unique_ptr<BrennixSnmpManager> CreateBrennixSnmpManagerObject() {
    return std::make_unique<SnmpManager>();
}
