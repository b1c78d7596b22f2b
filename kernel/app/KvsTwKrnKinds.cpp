// The composition root of the kernel program: the classes of the queue slots and of the
// check-thread kinds, the kinds' start order, and the context that creates them.
#include "kernel/app/KvsTwKrnKinds.h"

#include "kernel/checks/CheckThreadKind.h"
#include "kernel/checks/WThreadCheckFtp.h"
#include "kernel/checks/WThreadCheckHttp.h"
#include "kernel/checks/WThreadCheckHttpSensatronics.h"
#include "kernel/checks/WThreadCheckIpIcmp.h"
#include "kernel/checks/WThreadCheckIpSocket.h"
#include "kernel/checks/WThreadCheckMailRoundRobin.h"
#include "kernel/checks/WThreadCheckMailServer.h"
#include "kernel/checks/WThreadCheckMsDb.h"
#include "kernel/checks/WThreadCheckOracleDb.h"
#include "kernel/checks/WThreadCheckPowerShell.h"
#include "kernel/checks/WThreadCheckRCmd.h"
#include "kernel/checks/WThreadCheckSerialDev.h"
#include "kernel/checks/WThreadCheckSnmpTrapRcv.h"
#include "kernel/checks/WThreadCheckSsh.h"
#include "kernel/checks/WThreadCheckVbScript.h"
#include "kernel/checks/WThreadCheckWin32.h"
#include "kernel/checks/WThreadCheckWmi.h"
#include "kernel/checks/WThreadCheckWmiRemDrives.h"
#include "kernel/dispatch/WThreadDispatcher.h"
#include "kernel/queues/WThreadMQLogging.h"
#include "kernel/queues/WThreadMQMisc.h"
#include "kernel/queues/WThreadMQMsn.h"
#include "kernel/queues/WThreadMQSmsPager.h"
#include "kernel/queues/WThreadMQWebInterface.h"

// The queue threads' classes, in slot order.
const std::array<KernelQueueThreadFactoryFn, kKernelQueueThreadCount> kKernelQueueFactories = {
    &CreateCWThreadMQWebInterface, &CreateCWThreadMQSmsPager, &CreateCWThreadMQMsn,
    &CreateCWThreadMQMisc, &CreateCWThreadMQLogging};

using K = CheckThreadKind;
using C = TwThreadCountKind;

// Row order is start order, and all kinds share one table of 256 positions, so large counts in
// early rows leave fewer places, or none, for the rows below. The two flags are TwoDigitIndex and
// Script: with the first, the thread at index 3 is traced as "[03]" instead of "[3]"; with the
// second, the script delay is slept after each thread. The array size is fixed at 18, so a dropped
// row still compiles and leaves a zeroed last row with a null factory.
const std::array<KernelCheckKindRow, kKernelCheckKindCount> kKernelCheckKinds = {{
    {C::Win32, K::Win32, true, false, &CreateCWThreadCheckWin32},
    {C::VBScript, K::VbScript, true, true, &CreateCWThreadCheckVbScript},
    {C::PowerShell, K::PowerShell, false, false, &CreateCWThreadCheckPowerShell},
    {C::Oracle, K::OracleDb, false, false, &CreateCWThreadCheckOracleDb},
    {C::OleDb, K::MsDb, false, false, &CreateCWThreadCheckMsDb},
    {C::Wmi, K::Wmi, false, false, &CreateCWThreadCheckWmi},
    {C::RemDrives, K::RemovableDrives, false, false, &CreateCWThreadCheckWmiRemDrives},
    {C::Icmp, K::Icmp, false, false, &CreateCWThreadCheckIpIcmp},
    {C::WinSock, K::Socket, false, false, &CreateCWThreadCheckIpSocket},
    {C::Ssh, K::Ssh, false, false, &CreateCWThreadCheckSsh},
    {C::Rcmd, K::RCmd, false, false, &CreateCWThreadCheckRCmd},
    {C::SnmpTrapRcv, K::SnmpTrapRcv, false, false, &CreateCWThreadCheckSnmpTrapRcv},
    {C::SerialComm, K::SerialDev, false, false, &CreateCWThreadCheckSerialDev},
    {C::Http, K::Http, false, false, &CreateCWThreadCheckHttpSite},
    {C::Sensatronics, K::HttpSensatronics, false, false, &CreateCWThreadCheckHttpSensatronics},
    {C::Ftp, K::Ftp, false, false, &CreateCWThreadCheckFtp},
    {C::MailServer, K::Mail, false, false, &CreateCWThreadCheckMailServer},
    {C::MailRoundRobin, K::MailRoundRobin, false, false, &CreateCWThreadCheckMailRoundRobin},
}};

// Starts from the default context and adds only the thread classes. CKvsTwKrn keeps a reference to
// its context, so the caller must hold the returned object for as long as the kernel lives.
KernelContext KernelRealContext() {
    KernelContext context;
    for (int slot = 0; slot < kKernelQueueThreadCount; ++slot) {
        // A null factory leaves the function empty.
        if (kKernelQueueFactories[slot] != nullptr) {
            context.QueueThreads[slot] = kKernelQueueFactories[slot];
        }
    }
    // With a dispatcher factory set, start-up depends on it: a factory that returns null makes
    // StartUp fail instead of going on without a dispatcher.
    context.Dispatcher = &CreateCWThreadDispatcher;
    for (int kind = 0; kind < kKernelCheckKindCount; ++kind) {
        const KernelCheckKindRow& row = kKernelCheckKinds[kind];
        const CheckThreadKindInfo* info = CheckThreadKindFind(static_cast<int32_t>(row.Kind));
        KernelCheckKind& out = context.CheckKinds[kind];
        out.Count = row.Count;
        // The pointer is stored, not the text, so the name must outlive the context. The empty
        // fallback keeps null away from the "%s" formats that build thread names and trace lines.
        out.ClassName = info != nullptr && info->ClassName != nullptr ? info->ClassName : "";
        out.TwoDigitIndex = row.TwoDigitIndex;
        out.Script = row.Script;
        // An empty function and a function that returns null differ at start-up: the first is
        // traced as not available and skipped, the second counts as result -1 and fails the start.
        if (row.Create != nullptr) context.CheckThreads[kind] = row.Create;
    }
    return context;
}

// Looks the kind up in the start table and gives the plain function pointer, without needing a
// context. Null can mean that no row has the kind or that its row has no factory.
CheckThreadFactory KernelCheckKindFactory(CheckThreadKind kind) {
    for (const KernelCheckKindRow& row : kKernelCheckKinds) {
        if (row.Kind == kind) return row.Create;
    }
    return nullptr;
}
