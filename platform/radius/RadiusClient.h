// A RADIUS authentication client: one Access-Request (user name, hidden password, NAS
// identifier and Message-Authenticator) sent to a server over UDP, sent again every second
// until a valid answer or the end of the wait. A reply counts only when it comes from the
// server's address and port, carries the request's identifier and a Response Authenticator
// made with the shared secret, and a correct Message-Authenticator when it has one; any other
// datagram is ignored. Neither the password nor the secret leaves the call but inside the
// packet. Stateless and safe from any thread; a call blocks for at most its wait.
#pragma once

#include <string>

namespace tw::platform::radius {

inline constexpr int kRadiusPort = 1812;

inline constexpr int kRadiusErrSocket = 22750;
inline constexpr int kRadiusErrSend = 22751;
inline constexpr int kRadiusErrTimeout = 22752;
inline constexpr int kRadiusErrRejected = 22753;  // Access-Reject or Access-Challenge
inline constexpr int kRadiusErrResolve = 22324;

struct RadiusRequest {
    std::string Server;
    int Port = kRadiusPort;
    std::string User;
    std::string Password;
    std::string Secret;
    int WaitMs = 5000;
    int ResendMs = 1000;
    std::string NasIdentifier = "tarrowind";
};

struct RadiusResult {
    int Code = 0;
    int ReplyCode = 0;   // the code of the accepted reply (2 accept, 3 reject, 11 challenge)
    int Ignored = 0;     // datagrams that did not pass as the answer
    std::string Detail;  // what went wrong, for a trace; never a secret
};

// The code, also in result.Code: 0 when the server accepted the user.
int Authenticate(const RadiusRequest& request, RadiusResult& result);

}  // namespace tw::platform::radius
