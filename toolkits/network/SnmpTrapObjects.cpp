// The real SNMP trap objects over platform/snmptrap and the pop-up sender over platform/popup.
#include "toolkits/network/SnmpTrapObjects.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "platform/popup/Popup.h"
#include "platform/snmptrap/SnmpTrap.h"
#include "platform/snmptrap/TrapReceiver.h"
#include "toolkits/network/NetworkToolkit.h"

namespace {

namespace snmptrap = tw::platform::snmptrap;
namespace popup = tw::platform::popup;

// One variable binding that the caller can fill in: an OID, a BER type tag and the value's bytes.
// It serves both ways, built empty for a trap to be sent or from a received variable. Nothing is
// checked here, and the value is taken by length, so zero bytes inside it are kept.
class SnmpObject final : public BrennixSnmpObject {
public:
    SnmpObject() = default;
    explicit SnmpObject(BrennixTrapVariable variable) : m_variable(std::move(variable)) {}

    void Clear() override { m_variable = BrennixTrapVariable(); }
    void SetOid(std::string_view oid) override { m_variable.Oid.assign(oid); }
    void SetType(int32_t berTag) override { m_variable.BerTag = berTag; }
    void SetValue(std::string_view value) override { m_variable.Value.assign(value); }
    BrennixTrapVariable GetVariable() const override { return m_variable; }
    std::string GetOid() const override { return m_variable.Oid; }
    std::string GetValue() const override { return m_variable.Value; }
    int32_t GetType() const override { return m_variable.BerTag; }

private:
    BrennixTrapVariable m_variable;
};

// A trap as it was received: its sender and its bindings, walked one by one.
class ReceivedTrapObject final : public BrennixSnmpTrap {
public:
    // Copies the sender and each binding, because the polled traps this is built from are local to
    // GetFirstTrap and are gone when it returns.
    explicit ReceivedTrapObject(const snmptrap::ReceivedTrap& trap) : m_agent(trap.Agent) {
        for (const snmptrap::Variable& variable : trap.Variables) {
            m_objects.emplace_back(
                BrennixTrapVariable{variable.Oid, variable.BerTag, variable.Value});
        }
    }

    std::string GetAgentAddress() const override { return m_agent; }
    // Rewinds and then takes the ordinary step, so the first item and the later ones share one
    // path and one end-of-list result. m_objects is filled only in the constructor, so its
    // elements do not move while the trap lives.
    const BrennixSnmpObject* GetFirstObject() override {
        m_next = 0;
        return GetNextObject();
    }
    const BrennixSnmpObject* GetNextObject() override {
        return NextListItem(m_objects, m_next, m_lastError);
    }
    int32_t GetLastError() const override { return m_lastError; }

private:
    std::string m_agent;
    std::vector<SnmpObject> m_objects;
    size_t m_next = 0;
    int32_t m_lastError = 0;
};

// Collects the data of a trap to be sent. It neither checks nor converts anything, which is why
// GetLastError is a constant 0; SnmpTrapManager::Send reads the whole through GetData and deals
// with ports and a missing enterprise there.
class SnmpTrap final : public BrennixSnmpTrap {
public:
    void Clear() override { m_data = BrennixTrapData(); }
    void SetHost(std::string_view host) override { m_data.Host.assign(host); }
    void SetCommunity(std::string_view community) override { m_data.Community.assign(community); }
    void SetPort(int32_t port) override { m_data.Port = port; }
    void SetGenericTrap(int32_t generic) override { m_data.GenericTrap = generic; }
    void SetSpecificTrap(int32_t specific) override { m_data.SpecificTrap = specific; }
    void SetEnterprise(std::string_view oid) override { m_data.Enterprise.assign(oid); }
    int32_t AddVariable(const BrennixSnmpObject& variable) override {
        // GetVariable returns a copy, so the caller may change or reuse the same object for the
        // next binding. The order of the calls is the order in the trap, and the first binding can
        // also supply the enterprise.
        m_data.Variables.push_back(variable.GetVariable());
        return 0;
    }
    const BrennixTrapData& GetData() const override { return m_data; }
    int32_t GetLastError() const override { return 0; }

private:
    BrennixTrapData m_data;
};

// Sends traps and receives them, two jobs that share only the log file, m_lastError and m_detail.
// A call on one side therefore overwrites the error left by the other, and has to be followed by
// the error query before the next call.
class SnmpTrapManager final : public BrennixObjectCommon<BrennixSnmpTrapManager> {
public:
    // The library is set up once by the program's main.
    int32_t Initialize() override { return 0; }
    int32_t Shutdown() override { return 0; }
    // Resets the version and the last error only. A running receiver goes on listening, and the
    // listen address and the traps already fetched stay as they are; StopListening is what ends
    // reception.
    void Clear() override {
        m_version = 2;
        m_lastError = 0;
        m_detail.clear();
    }
    void SetProtocolVersion(int32_t version) override { m_version = version; }
    int32_t Send(const BrennixSnmpTrap& trap) override {
        const BrennixTrapData& data = trap.GetData();
        snmptrap::Trap out;
        out.Host = data.Host;
        // A port outside 1 to 65535 is passed on as 0. A bare cast would send 70000 to port 4464
        // instead.
        out.Port = data.Port > 0 && data.Port <= 65535 ? static_cast<uint16_t>(data.Port) : 0;
        out.Community = data.Community;
        out.Version = m_version;
        out.GenericTrap = data.GenericTrap;
        out.SpecificTrap = data.SpecificTrap;
        out.Enterprise = data.Enterprise;
        // Without an enterprise of its own the trap takes the OID of its first binding. With no
        // bindings either, it stays empty and goes to SendTrap like that.
        if (out.Enterprise.empty() && !data.Variables.empty()) {
            out.Enterprise = data.Variables.front().Oid;
        }
        for (const BrennixTrapVariable& variable : data.Variables) {
            out.Variables.push_back({variable.Oid, variable.BerTag, variable.Value});
        }
        m_lastError = snmptrap::SendTrap(out, m_detail);
        if (!m_logFile.empty()) {
            // The port shown is the one the caller set, not the converted one, so an out-of-range
            // setting can be seen in the log. The community is not written.
            KvcTraceToFile(m_logFile.c_str(), "SNMP trap v%s to [%s:%d], %zu binding(s): %d%s%s\n",
                           m_version == 1 ? "1" : "2c", out.Host.c_str(), data.Port,
                           out.Variables.size(), m_lastError, m_detail.empty() ? "" : ", ",
                           m_detail.c_str());
        }
        return m_lastError;
    }
    std::string GetLastErrorDetail() const override { return m_detail; }

    // ---- Receiving
    void SetListenAddress(std::string_view address) override { m_listenAddress.assign(address); }
    int32_t StartListening(std::string_view community, int32_t port) override {
        // Refused before the receiver is touched, so a receiver that was already listening is not
        // disturbed by a bad port. The check also protects the cast below.
        if (port < 0 || port > 65535) {
            m_detail = "invalid port " + std::to_string(port);
            return m_lastError = snmptrap::kSnmpErrSession;
        }
        m_lastError = m_receiver.Start(m_listenAddress, static_cast<uint16_t>(port),
                                       std::string(community), m_detail);
        // The drop count starts again with the new receiver; TracePoll compares against it, so any
        // drops in the first poll count as new.
        m_kernelDrops = 0;
        if (!m_logFile.empty()) {
            KvcTraceToFile(m_logFile.c_str(), "SNMP trap receiver on [%s]:%d: %d%s%s\n",
                           m_listenAddress.empty() ? "*" : m_listenAddress.c_str(), port,
                           m_lastError, m_detail.empty() ? "" : ", ", m_detail.c_str());
        }
        return m_lastError;
    }
    int32_t StopListening() override {
        m_receiver.Stop();
        // Frees the traps, so pointers from GetFirstTrap and GetNextTrap must not be used after
        // this call.
        m_received.clear();
        return m_lastError = 0;
    }
    // Fetches a new batch with every call and destroys the one before it, along with every pointer
    // handed out from it. A caller reads a batch by calling this once and then GetNextTrap until
    // null; calling it again to rewind would lose the traps not yet read.
    BrennixSnmpTrap* GetFirstTrap() override {
        m_received.clear();
        m_next = 0;
        if (!m_receiver.IsListening()) {
            m_lastError = kSnmpErrNotListening;
            return nullptr;
        }
        std::vector<snmptrap::ReceivedTrap> traps;
        snmptrap::TrapPollStats stats;
        m_receiver.Poll(traps, stats);
        for (const snmptrap::ReceivedTrap& trap : traps) {
            m_received.push_back(std::make_unique<ReceivedTrapObject>(trap));
        }
        TracePoll(stats, traps.size());
        // An empty poll ends here with null and kToolkitNoMoreItems, which tells a quiet network
        // from a receiver that is not listening.
        return GetNextTrap();
    }
    BrennixSnmpTrap* GetNextTrap() override {
        if (m_next >= m_received.size()) {
            m_lastError = kToolkitNoMoreItems;
            return nullptr;
        }
        m_lastError = 0;
        // The manager keeps ownership; the pointer is good until the next GetFirstTrap or
        // StopListening.
        return m_received[m_next++].get();
    }

private:
    // "SNMP: session not opened".
    static constexpr int32_t kSnmpErrNotListening = 22204;

    // One line for a poll that read anything, and whenever the kernel dropped datagrams since
    // the last one. Communities never appear.
    void TracePoll(const snmptrap::TrapPollStats& stats, size_t traps) {
        // KernelDrops is a running total, so only a change matters: 5 after 5 is silent, 8 after 5
        // writes a line even if no datagram was read. The new total is stored before the log file
        // is tested, so drops seen while no log was set are not reported as new later.
        const bool dropped = stats.KernelDrops != m_kernelDrops;
        m_kernelDrops = stats.KernelDrops;
        if (m_logFile.empty() || (stats.Datagrams == 0 && !dropped)) return;
        KvcTraceToFile(m_logFile.c_str(),
                       "SNMP trap receiver: %zu datagram(s), %zu trap(s); dropped: %zu of another "
                       "community, %zu broken, %zu not traps; kernel queue drops so far: %u\n",
                       stats.Datagrams, traps, stats.WrongCommunity, stats.Broken, stats.NotTraps,
                       stats.KernelDrops);
    }

    snmptrap::TrapReceiver m_receiver;
    std::string m_listenAddress;
    std::vector<std::unique_ptr<ReceivedTrapObject>> m_received;
    size_t m_next = 0;
    uint32_t m_kernelDrops = 0;
    int32_t m_version = 2;
    std::string m_detail;
};

// Sends one pop-up at a time and keeps the code and its catalogue text for GetResult.
class PopupSender final : public KvPopupOps {
public:
    void Reset() override {
        // Unlike the trap manager's Clear, this also forgets the log file, so SetLogFile has to
        // come after Reset.
        m_logFile.clear();
        m_result = 0;
        m_text.clear();
    }
    void SetLogFile(const char* path) override { m_logFile = path != nullptr ? path : ""; }
    int32_t Send(std::string_view recipient, std::string_view message) override {
        int delivered = 0;
        std::string detail;
        m_result = popup::SendPopup(std::string(recipient), std::string(message),
                                    popup::PopupOptions(), delivered, detail);
        CKvcString text;
        // The stored text is the catalogue's description of the code, for success too. The detail
        // from SendPopup goes to the log alone.
        KvcDescribeError(m_result, text);
        m_text = text.str();
        if (!m_logFile.empty()) {
            // The recipient is a string_view and need not end in a zero byte, so its length is
            // passed along with the pointer.
            KvcTraceToFile(m_logFile.c_str(), "Pop-up to [%.*s]: %d terminal(s), result %d%s%s\n",
                           static_cast<int>(recipient.size()), recipient.data(), delivered,
                           m_result, detail.empty() ? "" : ", ", detail.c_str());
        }
        return m_result;
    }
    int32_t GetResult(std::string& text) const override {
        text = m_text;
        return m_result;
    }

private:
    std::string m_logFile;
    int32_t m_result = 0;
    std::string m_text;
};

}  // namespace

std::unique_ptr<BrennixSnmpTrap> CreateBrennixSnmpTrapObject() {
    return std::make_unique<SnmpTrap>();
}
std::unique_ptr<BrennixSnmpObject> CreateBrennixSnmpObjectObject() {
    return std::make_unique<SnmpObject>();
}
std::unique_ptr<BrennixSnmpTrapManager> CreateBrennixSnmpTrapManagerObject() {
    return std::make_unique<SnmpTrapManager>();
}
std::unique_ptr<KvPopup> CreateKvPopupObject() { return std::make_unique<PopupSender>(); }
