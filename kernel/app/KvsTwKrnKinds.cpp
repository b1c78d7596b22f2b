// The composition root of the kernel program: the classes of the queue slots, the start order
// of the check-thread kinds, and the context that creates them.
#include "kernel/app/KvsTwKrnKinds.h"

#include "kernel/checks/CheckThreadKind.h"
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

const std::array<KernelCheckKindRow, kKernelCheckKindCount> kKernelCheckKinds = {{
    {C::Win32, K::Win32, true, false},
    {C::VBScript, K::VbScript, true, true},
    {C::PowerShell, K::PowerShell, false, false},
    {C::Oracle, K::OracleDb, false, false},
    {C::OleDb, K::MsDb, false, false},
    {C::Wmi, K::Wmi, false, false},
    {C::RemDrives, K::RemovableDrives, false, false},
    {C::Icmp, K::Icmp, false, false},
    {C::WinSock, K::Socket, false, false},
    {C::Ssh, K::Ssh, false, false},
    {C::Rcmd, K::RCmd, false, false},
    {C::SnmpTrapRcv, K::SnmpTrapRcv, false, false},
    {C::SerialComm, K::SerialDev, false, false},
    {C::Http, K::Http, false, false},
    {C::Sensatronics, K::HttpSensatronics, false, false},
    {C::Ftp, K::Ftp, false, false},
    {C::MailServer, K::Mail, false, false},
    {C::MailRoundRobin, K::MailRoundRobin, false, false},
}};

KernelContext KernelRealContext() {
    KernelContext context;
    for (int slot = 0; slot < kKernelQueueThreadCount; ++slot) {
        // A null factory leaves the function empty.
        if (kKernelQueueFactories[slot] != nullptr) {
            context.QueueThreads[slot] = kKernelQueueFactories[slot];
        }
    }
    context.Dispatcher = &CreateCWThreadDispatcher;
    for (int kind = 0; kind < kKernelCheckKindCount; ++kind) {
        const KernelCheckKindRow& row = kKernelCheckKinds[kind];
        const CheckThreadKindInfo* info = CheckThreadKindFind(static_cast<int32_t>(row.Kind));
        KernelCheckKind& out = context.CheckKinds[kind];
        out.Count = row.Count;
        out.ClassName = info != nullptr && info->ClassName != nullptr ? info->ClassName : "";
        out.TwoDigitIndex = row.TwoDigitIndex;
        out.Script = row.Script;
        if (info != nullptr && info->Create != nullptr) context.CheckThreads[kind] = info->Create;
    }
    return context;
}
