// The network toolkit's instant messenger over XMPP (libstrophe): one session per Send that
// logs the account on with TLS required (STARTTLS, or TLS from the first byte on port 5223),
// sends the message as one chat message to each recipient, and waits for the answer to a ping,
// so that the server's refusals of the messages are known before it reports. The certificate
// is checked against the account's domain, trusting the system's store and the CA file given.
// The session's lines go to the log file with SASL payloads and the password masked. Owned and
// used by one thread. libstrophe is loaded by the first Send of any thread; when it cannot be,
// Send fails as a connection that failed, with the loader's text in the log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "toolkits/Toolkit.h"

inline constexpr int32_t kXmppDefaultPort = 5222;
// The port of servers that speak TLS from the first byte.
inline constexpr int32_t kXmppDirectTlsPort = 5223;
inline constexpr uint32_t kXmppSendTimeoutMs = 30000;

// The result codes of Send.
inline constexpr int32_t kXmppErrConnect = 22851;
inline constexpr int32_t kXmppErrLogin = 22852;
inline constexpr int32_t kXmppErrClosed = 22854;
inline constexpr int32_t kXmppErrNoResponse = 22855;
inline constexpr int32_t kXmppErrRecipient = 22860;
inline constexpr int32_t kXmppErrSend = 22862;
inline constexpr int32_t kXmppErrRefused = 22865;
inline constexpr int32_t kXmppErrTls = 22866;
inline constexpr int32_t kXmppErrMechanism = 22867;
inline constexpr int32_t kXmppErrAccount = 22868;

// A messenger that trusts caFile ("" none) besides the system's store.
std::unique_ptr<BrennixMsn> CreateXmppMsn(std::string caFile);
// The same with the bound of one Send in milliseconds (tests shorten it).
std::unique_ptr<BrennixMsn> CreateXmppMsn(std::string caFile, uint32_t sendTimeoutMs);

// A libstrophe log line as the log file gets it: the payloads of SASL elements and every
// occurrence of the password replaced by "****".
std::string XmppMaskLogLine(const std::string& line, const std::string& password);
