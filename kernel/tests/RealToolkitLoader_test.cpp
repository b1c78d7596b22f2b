// The toolkit loaders over the real factory. The network group: all fourteen objects bind and
// report the toolkit's build, so the group loads and the ping object can run. The mail group:
// the real objects bind and work through borrowing wrappers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/KvcErrorCatalogue.h"
#include "kernel/WThread.h"
#include "tests/support/TempFolder.h"
#include "toolkits/all/RealToolkitFactory.h"
#include "toolkits/messaging/MessagingMail.h"
#include "toolkits/messaging/MessagingMailObjects.h"
#include "toolkits/messaging/QvSmsMessages.h"
#include "toolkits/network/NetworkToolkit.h"
#include "toolkits/serial/ComPort.h"

namespace {

// Loaders run on the owning thread; a thread that is never started is owned by the test's.
class RealLoaderThread : public CWThread {
public:
    RealLoaderThread() : CWThread("NetworkToolkitTest") {}
    using CWThread::LoadNetworkToolkit;
    using CWThread::ReleaseNetworkToolkit;
    // The bind of this one object stands in for the group: the loader puts the toolkit objects
    // into members of CWThread, and a non-null pointer shows that the real factory supplied it.
    bool IcmpBound() const { return m_pIcmp != nullptr; }
};

// Takes the group through a full cycle on the test's thread. A successful load returns 0, leaves
// the error text empty and moves the state to TOOLKIT_LOADED; the release then puts the state back
// to TOOLKIT_NOT_LOADED.
TEST(NetworkToolkitTest, TheRealFactoryLoadsTheNetworkGroup) {
    RealLoaderThread thread;  // no factory set: the real one
    CKvcString error;
    ASSERT_EQ(thread.LoadNetworkToolkit(error), 0) << error.c_str();
    EXPECT_STREQ(error.c_str(), "");
    EXPECT_EQ(thread.GetToolkitState(ToolkitGroup::Network), TOOLKIT_LOADED);
    EXPECT_TRUE(thread.IcmpBound());
    thread.ReleaseNetworkToolkit();
    EXPECT_EQ(thread.GetToolkitState(ToolkitGroup::Network), TOOLKIT_NOT_LOADED);
}

// Checks the factory without a thread, so no loader, build window or kept outcome is involved.
// Each row creates one object and asks it directly for its build and last error.
TEST(NetworkToolkitTest, EveryObjectNotImplementedYetBindsWithTheToolkitBuild) {
    RealToolkitFactory factory;
    struct Row {
        const char* name;
        // The common return type lets one loop handle creators that return pointers to different
        // object types. Ownership passes to the caller as a base pointer.
        std::function<std::unique_ptr<BrennixObject>()> create;
    };
    // The lambdas hold the factory by reference, so it has to outlive this table; declaring it
    // first ensures that.
    const std::vector<Row> rows = {
        {"Dns", [&] { return factory.CreateBrennixDns(); }},
        {"Ftp", [&] { return factory.CreateBrennixFtp(); }},
        {"Http", [&] { return factory.CreateBrennixHttp(); }},
        {"Msn", [&] { return factory.CreateBrennixMsn(); }},
        {"Ntp", [&] { return factory.CreateBrennixNtp(); }},
        {"Radius", [&] { return factory.CreateBrennixRadius(); }},
        {"Rsh", [&] { return factory.CreateBrennixRsh(); }},
        {"SnmpManager", [&] { return factory.CreateBrennixSnmpManager(); }},
        {"SnmpTrapManager", [&] { return factory.CreateBrennixSnmpTrapManager(); }},
        {"Tcp", [&] { return factory.CreateBrennixTcp(); }},
        {"Tftp", [&] { return factory.CreateBrennixTftp(); }},
        {"Udp", [&] { return factory.CreateBrennixUdp(); }},
        {"TraceRoute", [&] { return factory.CreateBrennixTraceRoute(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<BrennixObject> object = row.create();
        // The checks below dereference the object, so a null pointer must end the test here.
        ASSERT_NE(object, nullptr);
        CKvcString version;
        EXPECT_STREQ(object->GetVersion(version).c_str(), kNetworkToolkitBuild);
        EXPECT_EQ(object->GetLastError(), 0);
    }
}

// Initialize and Shutdown both succeed although no Open has. Get returns a pointer and can signal
// failure only as null, so its error code is read through GetLastError, while Open returns its
// code directly.
TEST(NetworkToolkitTest, TheSnmpManagerHasNothingToSetUpAndRefusesAGetBeforeOpen) {
    RealToolkitFactory factory;
    std::unique_ptr<BrennixSnmpManager> manager = factory.CreateBrennixSnmpManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->Initialize(), 0);
    EXPECT_EQ(manager->Get("1.3.6.1.2.1.1.3.0"), nullptr);
    EXPECT_EQ(manager->GetLastError(), 22204);
    EXPECT_EQ(manager->Open("", "public", 0), 22201);
    EXPECT_EQ(manager->Shutdown(), 0);
}

class MailLoaderThread : public CWThread {
public:
    MailLoaderThread() : CWThread("MessagingMailTest") {}
    using CWThread::LoadMessagingMailObjects;
    using CWThread::LoadMessagingSmsObjects;
    using CWThread::LoadSerialToolkit;
    // Both accessors lend a raw pointer while the thread's smart pointer keeps ownership. The
    // pointer must not be deleted by the caller and is of no use once the group is released or the
    // thread is destroyed.
    QuorvelSmtp* Smtp() const { return m_pSmtp.get(); }
    QuorvelEMailMessage* Message() const { return m_pEMailMessage.get(); }
};

TEST(MessagingMailRealTest, LoaderAcceptsTheRealMailObjects) {
    // Declared before the thread so that it is destroyed after it: the thread's trace file lies in
    // this folder.
    tw::test::TempFolder folder("mail-loader");
    MailLoaderThread thread;
    thread.SetTraceFile((folder / "trace.txt").c_str());
    CKvcString error;
    ASSERT_EQ(thread.LoadMessagingMailObjects(error), 0) << error.c_str();
    EXPECT_EQ(thread.GetToolkitState(ToolkitGroup::MessagingMail), TOOLKIT_LOADED);
    EXPECT_STREQ(thread.GetToolkitVersion(ToolkitGroup::MessagingMail).c_str(), kQvMailBuild);
    // The thread's objects work through borrowing wrappers.
    CSmtp smtp(thread.Smtp());
    // The wrappers come after the thread in declaration order, so they go first and do not outlive
    // the objects they borrow.
    CEMailMessage message(thread.Message());
    EXPECT_TRUE(smtp.HasObject());
    EXPECT_TRUE(message.HasObject());
    // The SMS and pager group and the serial port load their real objects too.
    EXPECT_EQ(thread.LoadMessagingSmsObjects(error), 0) << error.c_str();
    // Three groups are now loaded on one thread, and each keeps its own version entry; the mail
    // build read above is not shared with SMS.
    EXPECT_STREQ(thread.GetToolkitVersion(ToolkitGroup::MessagingSms).c_str(), kQvSmsBuild);
    EXPECT_EQ(thread.LoadSerialToolkit(error), 0) << error.c_str();
    EXPECT_STREQ(thread.GetToolkitVersion(ToolkitGroup::Serial).c_str(), kSerialToolkitBuild);
}

}  // namespace
