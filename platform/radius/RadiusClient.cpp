/*
 * Sends one RADIUS Access-Request over UDP and waits for an answer that proves knowledge of the
 * shared secret. Authenticate resolves the server, connects a non-blocking socket, loads
 * libcrypto, draws a random identifier and authenticator, and has BuildRequest make the packet
 * once. Its loop then resends those same bytes and hands each datagram received to ValidReply,
 * which checks it against that identifier and authenticator. The digest helpers reach libcrypto
 * through Crypto(), so they depend on the load done earlier in the same call. Datagrams that fail
 * the check are counted and the wait goes on.
 */
#include "platform/radius/RadiusClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/fd/UniqueFd.h"
#include "platform/net/AddrInfo.h"
#include "platform/net/Deadline.h"
#include "platform/net/ErrnoText.h"
#include "platform/openssl/OpenSsl.h"

namespace tw::platform::radius {

namespace {

namespace net = tw::platform::net;

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 16>;
using openssl::Crypto;

constexpr uint8_t kAccessRequest = 1;
constexpr uint8_t kAccessAccept = 2;
constexpr uint8_t kAccessReject = 3;
constexpr uint8_t kAccessChallenge = 11;
constexpr uint8_t kAttrUserName = 1;
constexpr uint8_t kAttrUserPassword = 2;
constexpr uint8_t kAttrNasIdentifier = 32;
constexpr uint8_t kAttrMessageAuthenticator = 80;
constexpr size_t kHeaderSize = 20;
constexpr size_t kAuthenticatorAt = 4;
constexpr size_t kMaxAttribute = 253;
constexpr size_t kMaxPassword = 128;
constexpr size_t kMaxPacket = 4096;

int Fail(RadiusResult& result, int code, std::string detail) {
    result.Code = code;
    result.Detail = std::move(detail);
    return code;
}

// The digests run once Authenticate loaded libcrypto.
Digest Md5(const Bytes& data) {
    Digest out{};
    unsigned int length = 0;
    Crypto().EvpDigest(data.data(), data.size(), out.data(), &length, Crypto().EvpMd5(), nullptr);
    return out;
}

Digest HmacMd5(const std::string& key, const Bytes& data) {
    Digest out{};
    unsigned int length = 0;
    Crypto().Hmac(Crypto().EvpMd5(), key.data(), static_cast<int>(key.size()), data.data(),
                  data.size(), out.data(), &length);
    return out;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much of
// a digest matched. The caller must have checked that a points at 16 readable bytes.
bool SameDigest(const uint8_t* a, const Digest& b) {
    return Crypto().CryptoMemcmp(a, b.data(), b.size()) == 0;
}

void AddAttribute(Bytes& packet, uint8_t type, const uint8_t* value, size_t length) {
    // The length byte counts the type and length bytes too, so a value can hold at most 255 - 2 =
    // 253 bytes. A longer one is cut: 300 bytes become 253 with a length byte of 255.
    length = std::min(length, kMaxAttribute);
    packet.push_back(type);
    packet.push_back(static_cast<uint8_t>(length + 2));
    packet.insert(packet.end(), value, value + length);
}

void AddText(Bytes& packet, uint8_t type, const std::string& text) {
    AddAttribute(packet, type, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// User-Password hidden with the secret and the request authenticator.
Bytes HidePassword(const std::string& password, const std::string& secret,
                   const uint8_t* authenticator) {
    Bytes plain(password.begin(), password.begin() + std::min(password.size(), kMaxPassword));
    // Pads with zeros to whole 16-byte blocks, with at least one block: 30 characters give (30 +
    // 15) / 16 * 16 = 32, and an empty password still gives 16.
    plain.resize(std::max<size_t>(16, (plain.size() + 15) / 16 * 16), 0);
    Bytes hidden;
    const uint8_t* previous = authenticator;
    for (size_t block = 0; block < plain.size(); block += 16) {
        Bytes input(secret.begin(), secret.end());
        // Each mask is the MD5 of the secret followed by the previous hidden block, or by the
        // authenticator for the first block, so equal plain blocks do not hide alike.
        input.insert(input.end(), previous, previous + 16);
        const Digest mask = Md5(input);
        for (size_t i = 0; i < 16; ++i) hidden.push_back(plain[block + i] ^ mask[i]);
        // Points into hidden, whose buffer may move when it grows. The next round copies these 16
        // bytes into input before it pushes anything, and the pointer is set anew after each
        // block.
        previous = hidden.data() + block;
    }
    std::fill(plain.begin(), plain.end(), 0);
    return hidden;
}

// Writes the size big-endian into header bytes 2 and 3: 300 bytes become 0x01, 0x2C. Call it after
// the last attribute is added.
void SetLength(Bytes& packet) {
    packet[2] = static_cast<uint8_t>(packet.size() >> 8);
    packet[3] = static_cast<uint8_t>(packet.size() & 0xFF);
}

// The whole Access-Request with its Message-Authenticator.
Bytes BuildRequest(const RadiusRequest& request, uint8_t identifier,
                   const std::array<uint8_t, 16>& authenticator) {
    Bytes packet(4 + authenticator.size(), 0);
    packet[0] = kAccessRequest;
    packet[1] = identifier;
    std::copy(authenticator.begin(), authenticator.end(), packet.begin() + 4);
    AddText(packet, kAttrUserName, request.User);
    const Bytes hidden = HidePassword(request.Password, request.Secret, authenticator.data());
    AddAttribute(packet, kAttrUserPassword, hidden.data(), hidden.size());
    AddText(packet, kAttrNasIdentifier, request.NasIdentifier);
    const uint8_t zero[16] = {};
    // The MAC covers the whole packet with its own value as zeros, so the zeroed attribute goes in
    // first, then the length, then the digest. It must stay the last attribute, because the digest
    // is copied over the final 16 bytes.
    AddAttribute(packet, kAttrMessageAuthenticator, zero, sizeof zero);
    SetLength(packet);
    const Digest mac = HmacMd5(request.Secret, packet);
    std::copy(mac.begin(), mac.end(), packet.end() - 16);
    return packet;
}

bool Reject(std::string& why, const char* reason) {
    why = reason;
    return false;
}

// Whether reply is the server's answer to the request: identifier, Response Authenticator and,
// when present, Message-Authenticator.
bool ValidReply(Bytes reply, uint8_t identifier, const std::array<uint8_t, 16>& authenticator,
                const std::string& secret, std::string& why) {
    if (reply.size() < kHeaderSize) return Reject(why, "short datagram");
    const size_t length = (size_t{reply[2]} << 8) | reply[3];
    if (length < kHeaderSize || length > reply.size()) return Reject(why, "bad length");
    // Bytes past the declared length are padding. They are dropped here because the digests below
    // cover the declared length alone.
    reply.resize(length);
    if (reply[1] != identifier) return Reject(why, "other identifier");
    if (reply[0] != kAccessAccept && reply[0] != kAccessReject && reply[0] != kAccessChallenge) {
        return Reject(why, "not an answer to an Access-Request");
    }
    // The server made its digest over the reply with the request's authenticator in bytes 4 to 19
    // and the secret appended, so that input is rebuilt here. A reply to another request fails
    // even with the right secret.
    Bytes check(reply.begin(), reply.end());
    std::copy(authenticator.begin(), authenticator.end(), check.begin() + kAuthenticatorAt);
    check.insert(check.end(), secret.begin(), secret.end());
    if (!SameDigest(reply.data() + kAuthenticatorAt, Md5(check))) {
        return Reject(why, "wrong Response Authenticator");
    }
    // The attributes: each well formed; a Message-Authenticator must be right.
    for (size_t at = kHeaderSize; at < reply.size();) {
        // The order of the tests matters: the first makes sure the length byte exists before it is
        // read. A length below 2 is refused because at would not move past the attribute, and with
        // 0 the loop would never end.
        if (at + 2 > reply.size() || reply[at + 1] < 2 || at + reply[at + 1] > reply.size()) {
            return Reject(why, "malformed attribute");
        }
        if (reply[at] == kAttrMessageAuthenticator) {
            // 18 is the type byte, the length byte and a 16-byte MAC; the fixed size keeps the
            // fill and the comparison below within the reply.
            if (reply[at + 1] != 18) return Reject(why, "malformed Message-Authenticator");
            Bytes signed_(reply.begin(), reply.end());
            std::copy(authenticator.begin(), authenticator.end(),
                      signed_.begin() + kAuthenticatorAt);
            std::fill(signed_.begin() + static_cast<long>(at) + 2,
                      signed_.begin() + static_cast<long>(at) + 18, 0);
            if (!SameDigest(reply.data() + at + 2, HmacMd5(secret, signed_))) {
                return Reject(why, "wrong Message-Authenticator");
            }
        }
        at += reply[at + 1];
    }
    return true;
}

}  // namespace

int Authenticate(const RadiusRequest& request, RadiusResult& result) {
    result = RadiusResult();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(request.Port);
    // An empty name is answered with EAI_NONAME without a lookup, because getaddrinfo may take it
    // for the local host.
    const int resolved = request.Server.empty() ? EAI_NONAME
                                                : ::getaddrinfo(request.Server.c_str(),
                                                                service.c_str(), &hints, &found);
    if (resolved != 0) {
        return Fail(result, kRadiusErrResolve,
                    std::string("getaddrinfo: ") + ::gai_strerror(resolved));
    }
    // Owns the list until the call returns. The socket and connect use its first address; further
    // ones are not tried.
    const net::AddrInfoPtr addresses(found);
    UniqueFd fd(::socket(addresses->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Fail(result, kRadiusErrSocket, net::ErrnoText("socket", errno));
    // Connected: only datagrams from the server's address and port reach the socket.
    if (::connect(fd.get(), addresses->ai_addr, addresses->ai_addrlen) != 0) {
        return Fail(result, kRadiusErrSocket, net::ErrnoText("connect", errno));
    }

    std::string unloaded;
    const openssl::CryptoApi* crypto = openssl::LoadCrypto(unloaded);
    if (crypto == nullptr) return Fail(result, kRadiusErrSocket, unloaded);
    std::array<uint8_t, 16> authenticator{};
    uint8_t identifier = 0;
    if (crypto->RandBytes(authenticator.data(), static_cast<int>(authenticator.size())) != 1 ||
        crypto->RandBytes(&identifier, 1) != 1) {
        return Fail(result, kRadiusErrSocket, "no random bytes");
    }
    // Built once, so every resend carries the same identifier and authenticator, and a late answer
    // to an earlier send still passes ValidReply.
    Bytes packet = BuildRequest(request, identifier, authenticator);

    const net::Steady::time_point end = net::DeadlineIn(request.WaitMs);
    // Already due, so the first pass of the loop sends at once.
    net::Steady::time_point resend = net::Steady::now();
    for (;;) {
        if (net::RemainingMs(resend) == 0) {
            // On a connected UDP socket, ECONNREFUSED reports an ICMP error left by an earlier
            // send. The server may still come up, so it does not end the call; the next try
            // follows after ResendMs.
            if (::send(fd.get(), packet.data(), packet.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(packet.size()) &&
                errno != ECONNREFUSED) {
                std::fill(packet.begin(), packet.end(), 0);
                return Fail(result, kRadiusErrSend, net::ErrnoText("send", errno));
            }
            resend = net::DeadlineIn(request.ResendMs);
        }
        // Sleeps until the nearer of the two deadlines. An interrupted poll comes back here and
        // computes the wait afresh, so signals do not lengthen it.
        const int wait = std::min(net::RemainingMs(resend), net::RemainingMs(end));
        pollfd entry{fd.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            if (net::RemainingMs(end) == 0) {
                std::fill(packet.begin(), packet.end(), 0);
                // The reason the last datagram was ignored, when there is one, says more than a
                // plain timeout and is kept.
                if (result.Detail.empty()) result.Detail = "no answer";
                result.Code = kRadiusErrTimeout;
                return result.Code;
            }
            continue;
        }
        Bytes reply(kMaxPacket);
        const ssize_t got = ::recv(fd.get(), reply.data(), reply.size(), 0);
        // A port unreachable from an earlier send: go on waiting for the resends' answers.
        if (got < 0) continue;
        reply.resize(static_cast<size_t>(got));
        std::string why;
        if (!ValidReply(reply, identifier, authenticator, request.Secret, why)) {
            ++result.Ignored;
            result.Detail = "ignored a datagram: " + why;
            continue;
        }
        // The packet holds the hidden password, so it is zeroed before this return, as on the send
        // failure and the timeout.
        std::fill(packet.begin(), packet.end(), 0);
        result.ReplyCode = reply[0];
        result.Detail.clear();
        // Reject (3) and challenge (11) both give kRadiusErrRejected; ReplyCode tells them apart.
        result.Code = reply[0] == kAccessAccept ? 0 : kRadiusErrRejected;
        return result.Code;
    }
}

}  // namespace tw::platform::radius
