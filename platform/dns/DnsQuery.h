// One DNS query to a chosen server: packets made and read by ldns over a socket of its own per
// query (so any thread may query at any time), recursion desired, 3 s per try and 2 tries, TCP
// when the UDP answer is truncated. Only a response from the server asked (address and port)
// with the query's random transaction ID and its question (name in any letter case, type,
// class) counts; any other datagram is dropped and the wait goes on, and a query that got only
// such datagrams ends as an invalid response. An answer that holds only an alias of the name
// is followed to the target's records, as a stub resolver does; a query of any type whose
// answer names no address, alias or mail exchanger (a server that answers such queries
// minimally) asks for the addresses and the mail exchangers in turn. A name without a dot is
// tried with the "search"/"domain" suffixes of a resolv.conf file (its name servers are never
// used). Results are the catalogue's DNS codes. ldns is loaded by the first query of any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw::platform::dns {

inline constexpr int32_t kDnsOk = 0;
inline constexpr int32_t kDnsErrNoServer = 22320;  // no server given
inline constexpr int32_t kDnsErrConnect = 22321;   // the server's address is unusable
inline constexpr int32_t kDnsErrInvalidResponse = 22323;
inline constexpr int32_t kDnsErrInvalidName = 22324;
inline constexpr int32_t kDnsErrSend = 22327;  // no query can be sent: ldns cannot be loaded
inline constexpr int32_t kDnsErrTimeout = 22332;
inline constexpr int32_t kDnsErrTcp = 22339;  // a truncated answer, and the TCP query failed
inline constexpr int32_t kDnsErrUnknownRcode = 22350;
inline constexpr int32_t kDnsErrFormat = 22351;  // rcode 1 ... 5 give 22351 ... 22355
inline constexpr int32_t kDnsErrRefused = 22355;

// Record types the checks ask for.
inline constexpr int32_t kDnsTypeA = 1;
inline constexpr int32_t kDnsTypeCname = 5;
inline constexpr int32_t kDnsTypeMx = 15;
inline constexpr int32_t kDnsTypeAny = 255;

struct DnsAnswer {
    std::string Name;        // owner, without the trailing dot
    int32_t Type = 0;        // the record's type number
    std::string Value;       // A/AAAA address, CNAME/PTR/NS target (no trailing dot), else data
    std::string MailServer;  // MX exchange, without the trailing dot
    int32_t Preference = 0;  // MX
};

struct DnsQueryOptions {
    std::string Server;  // address or name
    uint16_t Port = 53;
    int32_t TimeoutMs = 3000;
    int32_t Tries = 2;
    // The file with the search suffixes; "" : $TARROWIND_RESOLV_CONF, else /etc/resolv.conf.
    std::string ResolvConf;
};

// The answer section of the query for name and type, in order: 0, or a code with a text for
// the log in error (kDnsErrTimeout when nothing came, kDnsErrInvalidResponse when only
// datagrams that did not answer the query came; kDnsErrSend with the loader's text when ldns
// cannot be loaded).
int32_t Query(const DnsQueryOptions& options, const std::string& name, int32_t type,
              std::vector<DnsAnswer>& answers, std::string& error);

// The suffixes a dotless name is tried with: the last "search" or "domain" line of the file.
std::vector<std::string> ReadSearchSuffixes(const std::string& path);

}  // namespace tw::platform::dns
