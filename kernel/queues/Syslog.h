// Sending one syslog message to a server: a UDP datagram, or a TCP connection that carries the
// message with the LF trailer of non-transparent framing and is closed again. The message is
// complete as the queue client built it ("<priority>" and the text). Stateless; any thread may
// call. Errors are errno values with a text naming the failing call.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/KvcString.h"

// The port of a syslog server when the settings give none.
inline constexpr int32_t kSyslogDefaultPort = 514;
// How long a TCP connect and send may take.
inline constexpr int kSyslogTcpTimeoutMs = 5000;

// 0 sent, else an errno value (EAI_* results of the name lookup as EHOSTUNREACH) with error
// describing the failure.
int SyslogSendUdp(const char* server, int32_t port, const std::string& message, CKvcString& error);
int SyslogSendTcp(const char* server, int32_t port, const std::string& message, int timeoutMs,
                  CKvcString& error);
