// A small routed network in network namespaces of a test's own (built as root, removed when
// destroyed), from which no packet leaves the machine:
//   client 198.18.1.2 / fd54:7721:1::2 -- router 198.18.1.1 / fd54:7721:1::1
//   target 198.18.2.2 / fd54:7721:2::2 -- router 198.18.2.1 / fd54:7721:2::1
//   quiet  198.18.3.2 / fd54:7721:3::2 (ignores echo requests) -- router 198.18.3.1
//   router 198.18.4.1 / fd54:7721:4::1 on a link where no neighbour answers
// The router forwards without an ICMP rate limit; the client admits every group to datagram
// ICMP sockets. One owner; not thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/NetNamespace.h"

namespace tw::test {

class RoutedNamespaces {
public:
    RoutedNamespaces() = default;
    RoutedNamespaces(const RoutedNamespaces&) = delete;
    RoutedNamespaces& operator=(const RoutedNamespaces&) = delete;

    // Makes the namespaces and their links and waits until they pass packets; false when a
    // step failed or they never became ready.
    bool Build() {
        m_cli = m_spaces.Add("twcli");
        m_rtr = m_spaces.Add("twrtr");
        m_tgt = m_spaces.Add("twtgt");
        m_quiet = m_spaces.Add("twqt");
        if (m_cli.empty() || m_rtr.empty() || m_tgt.empty() || m_quiet.empty()) return false;
        // The veth ends are created inside the namespaces, never in this one.
        struct Link {
            std::string ns, dev, peer, v4, v6, rv4, rv6;
        } links[] = {
            {m_cli, "c0", "r0", "198.18.1.2/24", "fd54:7721:1::2/64", "198.18.1.1/24",
             "fd54:7721:1::1/64"},
            {m_tgt, "t0", "r1", "198.18.2.2/24", "fd54:7721:2::2/64", "198.18.2.1/24",
             "fd54:7721:2::1/64"},
            {m_quiet, "q0", "r2", "198.18.3.2/24", "fd54:7721:3::2/64", "198.18.3.1/24",
             "fd54:7721:3::1/64"},
        };
        for (const Link& l : links) {
            if (!Ip({"link", "add", l.dev, "netns", l.ns, "type", "veth", "peer", "name", l.peer,
                     "netns", m_rtr}))
                return false;
            // nodad: the addresses are usable at once instead of after duplicate detection.
            if (!Ip({"-n", l.ns, "addr", "add", l.v4, "dev", l.dev}) ||
                !Ip({"-n", l.ns, "addr", "add", l.v6, "dev", l.dev, "nodad"}) ||
                !Ip({"-n", m_rtr, "addr", "add", l.rv4, "dev", l.peer}) ||
                !Ip({"-n", m_rtr, "addr", "add", l.rv6, "dev", l.peer, "nodad"}) ||
                !Ip({"-n", l.ns, "link", "set", l.dev, "up"}) ||
                !Ip({"-n", m_rtr, "link", "set", l.peer, "up"}))
                return false;
            const std::string gw4 = l.rv4.substr(0, l.rv4.find('/'));
            const std::string gw6 = l.rv6.substr(0, l.rv6.find('/'));
            if (!Ip({"-n", l.ns, "route", "add", "default", "via", gw4}) ||
                !Ip({"-n", l.ns, "-6", "route", "add", "default", "via", gw6}))
                return false;
        }
        // A link of the router on which nobody answers its neighbour requests: the other end
        // of the pair has no address.
        if (!Ip({"link", "add", "d0", "netns", m_rtr, "type", "veth", "peer", "name", "d1", "netns",
                 m_rtr}) ||
            !Ip({"-n", m_rtr, "link", "set", "d1", "up"}) ||
            !Ip({"-n", m_rtr, "link", "set", "d0", "up"}) ||
            !Ip({"-n", m_rtr, "addr", "add", "198.18.4.1/24", "dev", "d0"}) ||
            !Ip({"-n", m_rtr, "addr", "add", "fd54:7721:4::1/64", "dev", "d0", "nodad"}))
            return false;
        const bool set = Sysctl(m_rtr, "net.ipv4.ip_forward=1") &&
                         Sysctl(m_rtr, "net.ipv6.conf.all.forwarding=1") &&
                         Sysctl(m_rtr, "net.ipv4.icmp_ratelimit=0") &&
                         Sysctl(m_rtr, "net.ipv6.icmp.ratelimit=0") &&
                         // A neighbour that does not answer is given up after one probe of 100 ms.
                         Sysctl(m_rtr, "net.ipv4.neigh.d0.mcast_solicit=1") &&
                         Sysctl(m_rtr, "net.ipv4.neigh.d0.retrans_time_ms=100") &&
                         Sysctl(m_rtr, "net.ipv6.neigh.d0.mcast_solicit=1") &&
                         Sysctl(m_rtr, "net.ipv6.neigh.d0.retrans_time_ms=100") &&
                         Sysctl(m_quiet, "net.ipv4.icmp_echo_ignore_all=1") &&
                         Sysctl(m_quiet, "net.ipv6.icmp.echo_ignore_all=1") &&
                         // Datagram sockets for everyone, but only in the client's namespace.
                         Sysctl(m_cli, "net.ipv4.ping_group_range=0 2147483647");
        return set && WaitReady();
    }

    const std::string& Client() const { return m_cli; }
    const std::string& Router() const { return m_rtr; }
    const std::string& Target() const { return m_tgt; }
    const std::string& Quiet() const { return m_quiet; }

private:
    // A link set up passes packets only once the kernel has seen its carrier (until then its
    // queue drops them), and its link-local address is tentative until duplicate detection
    // ends: the first requests of a test would go unanswered. Waits up to ten seconds until
    // no link is down and no address tentative.
    bool WaitReady() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool ready = true;
            for (const std::string* ns : {&m_cli, &m_rtr, &m_tgt, &m_quiet}) {
                const std::optional<std::string> links =
                    NetNamespaces::IpOutput({"-n", *ns, "-o", "link", "show"});
                const std::optional<std::string> tentative =
                    NetNamespaces::IpOutput({"-n", *ns, "-o", "addr", "show", "tentative"});
                if (!links || !tentative || links->find(" state DOWN ") != std::string::npos ||
                    links->find(" state LOWERLAYERDOWN ") != std::string::npos ||
                    !tentative->empty()) {
                    ready = false;
                    break;
                }
            }
            if (ready) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    static bool Ip(std::vector<std::string> args) { return NetNamespaces::Ip(std::move(args)); }
    static bool Sysctl(const std::string& ns, const std::string& setting) {
        return NetNamespaces::Sysctl(ns, setting);
    }

    NetNamespaces m_spaces;
    std::string m_cli, m_rtr, m_tgt, m_quiet;
};

}  // namespace tw::test
