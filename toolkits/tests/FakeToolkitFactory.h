// A toolkit factory for tests: creates fake objects that report one configurable build and
// record, in creation order, what happens to them (created, log file set, initialised, shut
// down, released, with the thread that did it). One object name may be marked as one that
// cannot be created. The factory must outlive the objects it made; its record is locked, so a
// test may read it from another thread once the owning thread has stopped.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "toolkits/ToolkitFactory.h"

// Stands in for the real toolkit factory and keeps a locked log of what its objects go through.
// Each creation method passes through Make, which counts the attempt, refuses the marked name,
// logs the creation and builds the fake. The fakes come in layers, from one that logs only its
// release up to ones that add a log file, a build, error texts, and start and stop. Each holds a
// reference back to the factory and reports through Record, so events of different objects stand
// in one sequence.
class FakeToolkitFactory : public ToolkitFactory {
public:
    // One entry of the record. The detail is filled for "log" and "mode" and is empty for the
    // other kinds; the thread is the one that called Record.
    struct Event {
        std::string what;  // "create", "log", "init", "shutdown", "mode", "release"
        std::string object;
        std::string detail;  // the log file, the mode
        std::thread::id thread;
    };

    // The build every object reports.
    void SetVersion(std::string version) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Fakes ask for the version at each GetVersion call, so a change here also reaches objects
        // made earlier.
        m_version = std::move(version);
    }
    // The object (by its toolkit name, "BrennixTftp") whose creation gives null.
    void SetUnbindable(std::string object) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Only one name is held, so a second call replaces the first. It is compared with the
        // names the creation methods pass to Make.
        m_unbindable = std::move(object);
    }

    // Gives a copy taken under the lock, so the caller can walk it while other threads go on
    // recording.
    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    // The objects of one kind of event, in order.
    std::vector<std::string> Objects(const std::string& what) const {
        std::vector<std::string> out;
        // Works on the copy from Events and takes no lock itself: the mutex is not recursive, and
        // holding it across that call would deadlock.
        for (const Event& e : Events()) {
            if (e.what == what) out.push_back(e.object);
        }
        return out;
    }
    // Creations tried, including refused ones.
    int CreateCalls() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_createCalls;
    }
    // Starts the record and the count afresh but keeps the version and the refused name. Objects
    // still alive will log their release into the new record.
    void ClearEvents() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.clear();
        m_createCalls = 0;
    }

    // Takes the lock itself, so it must not be called with the mutex held.
    void Record(const char* what, const std::string& object, std::string detail = {}) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back({what, object, std::move(detail), std::this_thread::get_id()});
    }
    // Returns a copy, since a reference would be read after the lock is gone.
    std::string Version() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_version;
    }

    // ---- Fake objects ------------------------------------------------------------------------

    // What every fake shares: its name, its factory, and the record of its release.
    template <class Interface>
    class Fake : public Interface {
    public:
        Fake(FakeToolkitFactory& factory, std::string name)
            : m_factory(factory), m_name(std::move(name)) {}
        // Runs after the parts of the derived fakes are destroyed, but the name and the factory
        // reference belong to this class and are still valid.
        ~Fake() override { m_factory.Record("release", m_name); }

    protected:
        // Fills the caller's buffer and returns that same buffer, the form GetVersion needs. The
        // string from Version lives only to the end of the statement that uses it.
        CKvcString& Build(CKvcString& out) const {
            out.Set(m_factory.Version().c_str());
            return out;
        }

        FakeToolkitFactory& m_factory;
        std::string m_name;
    };

    // For objects that take a log file; used directly where the fake gives no build.
    template <class Interface>
    class FakeLogObject : public Fake<Interface> {
    public:
        using Fake<Interface>::Fake;
        void SetLogFile(const char* path) override {
            // A null path is logged as empty text, because a std::string cannot be built from
            // null. The members need "this->" since the base class depends on the template
            // parameter.
            this->m_factory.Record("log", this->m_name, path != nullptr ? path : "");
        }
    };

    // Serial, messaging clients, SMS server and script objects that give their build.
    template <class Interface>
    class FakeVersioned : public FakeLogObject<Interface> {
    public:
        using FakeLogObject<Interface>::FakeLogObject;
        CKvcString& GetVersion(CKvcString& out) const override { return this->Build(out); }
    };

    // Adds an error side that never reports a failure: the last error stays 0, and a description
    // only repeats the code, so 12 gives "fake error 12".
    template <class Interface>
    class FakeBrennix : public FakeVersioned<Interface> {
    public:
        using FakeVersioned<Interface>::FakeVersioned;
        void Clear() override {}
        int32_t GetLastError() const override { return 0; }
        CKvcString& GetErrorDescription(int32_t code, CKvcString& out) const override {
            out.Format("fake error %d", code);
            return out;
        }
    };

    // Logs each mode as decimal text in the detail, so SetMode(3) leaves a "mode" event with "3".
    // The base is a concrete type here, so members need no "this->".
    class FakeTcp : public FakeBrennix<BrennixTcp> {
    public:
        using FakeBrennix<BrennixTcp>::FakeBrennix;
        void SetMode(int32_t mode) override {
            m_factory.Record("mode", m_name, std::to_string(mode));
        }
    };

    // For the two SNMP managers. Both calls succeed and are logged without any check of state, so
    // a test must judge from the record whether they came in the right order.
    template <class Interface>
    class FakeManager : public FakeBrennix<Interface> {
    public:
        using FakeBrennix<Interface>::FakeBrennix;
        int32_t Initialize() override {
            this->m_factory.Record("init", this->m_name);
            return 0;
        }
        int32_t Shutdown() override {
            this->m_factory.Record("shutdown", this->m_name);
            return 0;
        }
    };

    // ---- Creation ----------------------------------------------------------------------------

    std::unique_ptr<BrennixDns> CreateBrennixDns() override {
        // The text given to Make is the name that SetUnbindable matches and that events carry, so
        // it must stay in step with what tests use. The second type argument picks the fake, and
        // it must implement whatever the interface leaves abstract or this will not compile.
        return Make<BrennixDns, FakeBrennix<BrennixDns>>("BrennixDns");
    }
    std::unique_ptr<BrennixNtp> CreateBrennixNtp() override {
        return Make<BrennixNtp, FakeBrennix<BrennixNtp>>("BrennixNtp");
    }
    std::unique_ptr<BrennixFtp> CreateBrennixFtp() override {
        return Make<BrennixFtp, FakeBrennix<BrennixFtp>>("BrennixFtp");
    }
    std::unique_ptr<BrennixHttp> CreateBrennixHttp() override {
        return Make<BrennixHttp, FakeBrennix<BrennixHttp>>("BrennixHttp");
    }
    std::unique_ptr<BrennixIcmp> CreateBrennixIcmp() override {
        return Make<BrennixIcmp, FakeBrennix<BrennixIcmp>>("BrennixIcmp");
    }
    std::unique_ptr<BrennixMsn> CreateBrennixMsn() override {
        return Make<BrennixMsn, FakeBrennix<BrennixMsn>>("BrennixMsn");
    }
    std::unique_ptr<BrennixRadius> CreateBrennixRadius() override {
        return Make<BrennixRadius, FakeBrennix<BrennixRadius>>("BrennixRadius");
    }
    std::unique_ptr<BrennixRsh> CreateBrennixRsh() override {
        return Make<BrennixRsh, FakeBrennix<BrennixRsh>>("BrennixRsh");
    }
    std::unique_ptr<BrennixSnmpManager> CreateBrennixSnmpManager() override {
        // A manager needs FakeManager, so that its start and stop are recorded.
        return Make<BrennixSnmpManager, FakeManager<BrennixSnmpManager>>("BrennixSnmpManager");
    }
    std::unique_ptr<BrennixSnmpTrapManager> CreateBrennixSnmpTrapManager() override {
        return Make<BrennixSnmpTrapManager, FakeManager<BrennixSnmpTrapManager>>(
            "BrennixSnmpTrapManager");
    }
    std::unique_ptr<BrennixTcp> CreateBrennixTcp() override {
        // The one object whose mode changes are recorded.
        return Make<BrennixTcp, FakeTcp>("BrennixTcp");
    }
    std::unique_ptr<BrennixTftp> CreateBrennixTftp() override {
        return Make<BrennixTftp, FakeBrennix<BrennixTftp>>("BrennixTftp");
    }
    std::unique_ptr<BrennixUdp> CreateBrennixUdp() override {
        return Make<BrennixUdp, FakeBrennix<BrennixUdp>>("BrennixUdp");
    }
    std::unique_ptr<BrennixTraceRoute> CreateBrennixTraceRoute() override {
        return Make<BrennixTraceRoute, FakeBrennix<BrennixTraceRoute>>("BrennixTraceRoute");
    }

    std::unique_ptr<SerrantComPort> CreateSerrantComPort() override {
        return Make<SerrantComPort, FakeVersioned<SerrantComPort>>("SerrantComPort");
    }

    std::unique_ptr<QuorvelSmtp> CreateQuorvelSmtp() override {
        return Make<QuorvelSmtp, FakeVersioned<QuorvelSmtp>>("QuorvelSmtp");
    }
    std::unique_ptr<QuorvelPop3> CreateQuorvelPop3() override {
        // This fake logs its log file but adds no GetVersion of its own.
        return Make<QuorvelPop3, FakeLogObject<QuorvelPop3>>("QuorvelPop3");
    }
    std::unique_ptr<QuorvelEMailMessage> CreateQuorvelEMailMessage() override {
        // Messages use the plain base, so only their creation and release show in the record.
        return Make<QuorvelEMailMessage, Fake<QuorvelEMailMessage>>("QuorvelEMailMessage");
    }
    std::unique_ptr<QuorvelSmsMessage> CreateQuorvelSmsMessage() override {
        return Make<QuorvelSmsMessage, Fake<QuorvelSmsMessage>>("QuorvelSmsMessage");
    }
    std::unique_ptr<QuorvelPagerMessage> CreateQuorvelPagerMessage() override {
        return Make<QuorvelPagerMessage, Fake<QuorvelPagerMessage>>("QuorvelPagerMessage");
    }
    std::unique_ptr<QuorvelGsm> CreateQuorvelGsm() override {
        return Make<QuorvelGsm, FakeLogObject<QuorvelGsm>>("QuorvelGsm");
    }
    std::unique_ptr<QuorvelSmpp> CreateQuorvelSmpp() override {
        return Make<QuorvelSmpp, FakeVersioned<QuorvelSmpp>>("QuorvelSmpp");
    }
    std::unique_ptr<QuorvelHttp> CreateQuorvelHttp() override {
        return Make<QuorvelHttp, FakeLogObject<QuorvelHttp>>("QuorvelHttp");
    }
    std::unique_ptr<QuorvelSnpp> CreateQuorvelSnpp() override {
        return Make<QuorvelSnpp, FakeLogObject<QuorvelSnpp>>("QuorvelSnpp");
    }

    std::unique_ptr<HalcyraSmsApi> CreateHalcyraSmsApi() override {
        return Make<HalcyraSmsApi, FakeVersioned<HalcyraSmsApi>>("HalcyraSmsApi");
    }

    std::unique_ptr<VellomarVbScript> CreateVellomarVbScript() override {
        return Make<VellomarVbScript, FakeVersioned<VellomarVbScript>>("VellomarVbScript");
    }
    std::unique_ptr<VellomarCommand> CreateVellomarCommand() override {
        return Make<VellomarCommand, FakeLogObject<VellomarCommand>>("VellomarCommand");
    }

private:
    // Gives null for the refused name, otherwise a new Impl handed over as its Interface. The
    // caller owns it.
    template <class Interface, class Impl>
    std::unique_ptr<Interface> Make(const char* name) {
        {
            // The block ends the lock before Record, which locks the same mutex.
            std::lock_guard<std::mutex> guard(m_mutex);
            // Counted before the refusal is tested, so a refused creation raises the count but
            // leaves no "create" event.
            ++m_createCalls;
            if (m_unbindable == name) return nullptr;
        }
        // Logged before the object is built, so "create" comes ahead of anything the object itself
        // records.
        Record("create", name);
        return std::make_unique<Impl>(*this, name);
    }

    // Guards everything below.
    mutable std::mutex m_mutex;
    // Reported until a test calls SetVersion.
    std::string m_version = "4.2.101.7";
    std::string m_unbindable;
    std::vector<Event> m_events;
    int m_createCalls = 0;
};
