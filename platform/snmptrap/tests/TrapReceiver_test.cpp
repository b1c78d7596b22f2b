// The receiving socket against traps sent by net-snmp's snmptrap and by snmpd, and the decoding
// of mutated real trap datagrams (run under AddressSanitizer in CI).
#include "platform/snmptrap/TrapReceiver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/SnmpTrapDatagrams.h"
#include "tests/support/SnmpdServer.h"
#include "tests/support/SnmptrapTool.h"
#include "tests/support/TempFolder.h"

namespace tw::platform::snmptrap {
namespace {

using tw::test::SendWithSnmptrap;

// Holds one receiver and the port it listens on. Listen comes first, as it chooses the port that
// Send aims at; a trap sent earlier would go to port 0. WaitForTraps then reads what has queued up
// in the socket.
class TrapReceiverTest : public ::testing::Test {
protected:
    // Without the snmptrap program no test here can send anything, so all of them skip.
    void SetUp() override {
        if (!tw::test::HaveSnmptrap()) {
            tw::test::MissingPeer("snmptrap");
            GTEST_SKIP() << "snmptrap is not installed";
        }
        InitSnmpLibrary("tarrowind-tests");
    }

    // Starts listening on a free port of 127.0.0.1.
    void Listen(const std::string& community) {
        // Kept in m_port, since Send and the tests that start a receiver on the same port again
        // need the number.
        m_port = tw::test::FreeLoopbackPort(SOCK_DGRAM);
        std::string error;
        // A fatal assertion leaves only Listen, not the test that called it.
        ASSERT_EQ(kSnmpTrapOk,
                  m_receiver.Start("127.0.0.1", static_cast<uint16_t>(m_port), community, error))
            << error;
    }

    // Polls until count traps came or the time is up.
    std::vector<ReceivedTrap> WaitForTraps(size_t count, TrapPollStats* statsOut = nullptr) {
        // Poll appends, so traps from several reads gather here. One read may bring more than
        // count, and a timeout returns fewer, which is why the callers compare the exact size.
        std::vector<ReceivedTrap> traps;
        TrapPollStats stats;
        tw::test::WaitFor(
            [&] {
                m_receiver.Poll(traps, stats);
                // With count 0 this holds after the first Poll, so the call does not wait for a
                // late datagram; a test that expects no trap has to poll on by itself.
                return traps.size() >= count;
            },
            std::chrono::seconds(count == 0 ? 1 : 15));
        if (statsOut != nullptr) *statsOut = stats;
        return traps;
    }

    bool Send(const char* version, const std::string& community,
              const std::vector<std::string>& args) {
        return SendWithSnmptrap(m_folder.Path(), m_port, version, community, args);
    }

    // Working folder for the programs a test runs.
    tw::test::TempFolder m_folder{"traprcv"};
    TrapReceiver m_receiver;
    int m_port = 0;
};

// The arguments of a v1 snmptrap: enterprise, agent address, generic number, specific number and
// uptime, then OID, type and value for each binding. Type x gives raw bytes in hex: 0A1B is two
// bytes that are not printable text, so they come back as 0A 1B under the string tag 4.
const std::vector<std::string> kV1Trap = {".1.3.6.1.4.1.99999",
                                          "127.0.0.1",
                                          "6",
                                          "17",
                                          "",
                                          ".1.3.6.1.4.1.99999.1.1.0",
                                          "i",
                                          "42",
                                          ".1.3.6.1.4.1.99999.1.2.0",
                                          "s",
                                          "hello trap",
                                          ".1.3.6.1.4.1.99999.1.3.0",
                                          "x",
                                          "0A1B"};
// A v2c trap has no enterprise or trap numbers, just uptime and the trap's OID before the
// bindings. The counter 4000000000 is above 2147483647, so reading it as a signed 32-bit number
// would show as a negative value.
const std::vector<std::string> kV2Trap = {"",
                                          ".1.3.6.1.4.1.99999.0.1",
                                          ".1.3.6.1.4.1.99999.1.1.0",
                                          "c",
                                          "4000000000",
                                          ".1.3.6.1.4.1.99999.1.2.0",
                                          "a",
                                          "10.1.2.3",
                                          ".1.3.6.1.4.1.99999.1.3.0",
                                          "o",
                                          ".1.3.6.1.4.1.8072"};

// Sends one trap of each version and compares every record in order, so a lost, added or swapped
// binding fails.
TEST_F(TrapReceiverTest, DecodesEveryBindingOfV1AndV2cTraps) {
    Listen("public");
    ASSERT_TRUE(Send("1", "public", kV1Trap));
    ASSERT_TRUE(Send("2c", "public", kV2Trap));
    const std::vector<ReceivedTrap> traps = WaitForTraps(2);
    ASSERT_EQ(2u, traps.size());

    struct Expected {
        const char* oid;
        int32_t tag;
        const char* value;  // null: not compared
    };
    // Both traps give five records: three bindings and two that describe the trap. For v1, generic
    // 6 and specific 17 become 99999.0.17 below the enterprise. The OIDs went in with a leading
    // dot and come out without it.
    const std::vector<std::vector<Expected>> expected = {
        // The v1 trap's own fields as snmpTrapOID.0 and snmpTrapEnterprise.0 around its
        // bindings.
        {{"1.3.6.1.6.3.1.1.4.1.0", 6, "1.3.6.1.4.1.99999.0.17"},
         {"1.3.6.1.4.1.99999.1.1.0", 2, "42"},
         {"1.3.6.1.4.1.99999.1.2.0", 4, "hello trap"},
         {"1.3.6.1.4.1.99999.1.3.0", 4, "0A 1B"},
         {"1.3.6.1.6.3.1.1.4.3.0", 6, "1.3.6.1.4.1.99999"}},
        // sysUpTime.0 and snmpTrapOID.0 stay records of their own.
        {{"1.3.6.1.2.1.1.3.0", 67, nullptr},
         {"1.3.6.1.6.3.1.1.4.1.0", 6, "1.3.6.1.4.1.99999.0.1"},
         {"1.3.6.1.4.1.99999.1.1.0", 65, "4000000000"},
         {"1.3.6.1.4.1.99999.1.2.0", 64, "10.1.2.3"},
         {"1.3.6.1.4.1.99999.1.3.0", 6, "1.3.6.1.4.1.8072"}},
    };
    // The v1 trap was sent first, so index 0 is version 1 and index 1 is version 2.
    for (size_t t = 0; t < traps.size(); ++t) {
        SCOPED_TRACE(t == 0 ? "v1" : "v2c");
        EXPECT_EQ("127.0.0.1", traps[t].Agent);
        EXPECT_EQ(static_cast<int32_t>(t + 1), traps[t].Version);
        // Fatal, because the loop below indexes both lists by the same number.
        ASSERT_EQ(expected[t].size(), traps[t].Variables.size());
        for (size_t v = 0; v < expected[t].size(); ++v) {
            SCOPED_TRACE(expected[t][v].oid);
            EXPECT_EQ(expected[t][v].oid, traps[t].Variables[v].Oid);
            EXPECT_EQ(expected[t][v].tag, traps[t].Variables[v].BerTag);
            // The uptime differs from run to run, so only its OID and type are compared.
            if (expected[t][v].value != nullptr) {
                EXPECT_EQ(expected[t][v].value, traps[t].Variables[v].Value);
            }
        }
    }
}

// A generic trap's OID says nothing about who sent it: coldStart is snmpTraps.1 for every
// enterprise. The last record keeps the enterprise, and these cases check that it is there with
// and without bindings.
TEST_F(TrapReceiverTest, AV1TrapKeepsItsEnterpriseAndTrapNumber) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // snmptrap's arguments after the receiver
        std::vector<Variable> variables;
    } cases[] = {
        {"enterprise-specific without bindings",
         {".1.3.6.1.4.1.99999", "127.0.0.1", "6", "5", ""},
         {{kSnmpTrapOidName, 6, "1.3.6.1.4.1.99999.0.5"},
          {kSnmpTrapEnterpriseName, 6, "1.3.6.1.4.1.99999"}}},
        {"coldStart without bindings",
         {".1.3.6.1.4.1.8072.3.2.10", "127.0.0.1", "0", "0", ""},
         {{kSnmpTrapOidName, 6, "1.3.6.1.6.3.1.1.5.1"},
          {kSnmpTrapEnterpriseName, 6, "1.3.6.1.4.1.8072.3.2.10"}}},
        {"linkDown with its ifIndex",
         {"1.3.6.1.4.1.99999", "127.0.0.1", "2", "0", "", "1.3.6.1.2.1.2.2.1.1.3", "i", "3"},
         {{kSnmpTrapOidName, 6, "1.3.6.1.6.3.1.1.5.3"},
          {"1.3.6.1.2.1.2.2.1.1.3", 2, "3"},
          {kSnmpTrapEnterpriseName, 6, "1.3.6.1.4.1.99999"}}},
    };
    Listen("public");
    // All cases share one socket. Each trap is read before the next is sent, so every round
    // expects exactly one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Send("1", "public", c.args));
        const std::vector<ReceivedTrap> traps = WaitForTraps(1);
        ASSERT_EQ(1u, traps.size());
        EXPECT_EQ(1, traps[0].Version);
        ASSERT_EQ(c.variables.size(), traps[0].Variables.size());
        for (size_t v = 0; v < c.variables.size(); ++v) {
            SCOPED_TRACE(c.variables[v].Oid);
            EXPECT_EQ(c.variables[v].Oid, traps[0].Variables[v].Oid);
            EXPECT_EQ(c.variables[v].BerTag, traps[0].Variables[v].BerTag);
            EXPECT_EQ(c.variables[v].Value, traps[0].Variables[v].Value);
        }
    }

    // A v2c trap names itself in its own snmpTrapOID.0 and gets nothing added.
    ASSERT_TRUE(Send("2c", "public", {"", ".1.3.6.1.4.1.99999.0.5"}));
    const std::vector<ReceivedTrap> traps = WaitForTraps(1);
    ASSERT_EQ(1u, traps.size());
    // Two records are all there is: no enterprise record is appended as for v1.
    ASSERT_EQ(2u, traps[0].Variables.size());
    EXPECT_EQ("1.3.6.1.2.1.1.3.0", traps[0].Variables[0].Oid);
    EXPECT_EQ(kSnmpTrapOidName, traps[0].Variables[1].Oid);
    EXPECT_EQ("1.3.6.1.4.1.99999.0.5", traps[0].Variables[1].Value);
}

// Generic 0 to 5 map to snmpTraps.1 to .6 and ignore the specific number, as 0 with 9 shows.
// Anything outside that range, 7 and -1 included, is treated like 6. An OID component cannot be
// negative, so a specific -1 appears as its unsigned 32-bit value 4294967295.
TEST(V1TrapOidTest, GenericTrapsAndEnterpriseSpecificOnes) {
    struct Case {
        int32_t generic;
        int32_t specific;
        const char* oid;
    } cases[] = {
        {0, 9, "1.3.6.1.6.3.1.1.5.1"},
        {1, 0, "1.3.6.1.6.3.1.1.5.2"},
        {4, 0, "1.3.6.1.6.3.1.1.5.5"},
        {5, 0, "1.3.6.1.6.3.1.1.5.6"},
        {6, 0, "1.3.6.1.4.1.99999.0.0"},
        {6, 17, "1.3.6.1.4.1.99999.0.17"},
        {7, 3, "1.3.6.1.4.1.99999.0.3"},
        {-1, 3, "1.3.6.1.4.1.99999.0.3"},
        {6, -1, "1.3.6.1.4.1.99999.0.4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.generic) + "/" + std::to_string(c.specific));
        EXPECT_EQ(c.oid, V1TrapOid("1.3.6.1.4.1.99999", c.generic, c.specific));
        std::vector<uint32_t> parts;
        // The expected text must itself be a valid OID; 4294967295 is just within the parser's
        // limit.
        EXPECT_TRUE(ParseNumericOid(c.oid, parts));
    }
}

TEST_F(TrapReceiverTest, TheTrapsOfARealAgent) {
    if (!tw::test::SnmpdServer::Installed()) {
        GTEST_SKIP() << tw::test::MissingPeer("snmpd is not installed");
    }
    // Must come before the agent starts, or its coldStart traps would find no socket and be lost.
    Listen("public");
    // snmpd sends coldStart to each sink as it starts, and authenticationFailure for a request
    // with a community it does not know.
    const std::string sink = "127.0.0.1:" + std::to_string(m_port) + " public";
    tw::test::SnmpdServer agent;
    // trapsink sends v1 and trap2sink sends v2c, both to this receiver, so each event arrives
    // twice. The last line turns on the authenticationFailure trap.
    ASSERT_TRUE(agent.Start({"trapsink " + sink, "trap2sink " + sink, "authtrapenable 1"}))
        << agent.Log();
    tw::test::ChildProcess get;
    // The agent does not answer an unknown community, so the short timeout ends the wait. No
    // retries, since each further request could raise another pair of traps and spoil the count of
    // four.
    get.Run({tw::test::kSnmpget, "-m", ":", "-v2c", "-c", "not-known", "-t", "0.2", "-r", "0",
             "127.0.0.1:" + std::to_string(agent.Port()), ".1.3.6.1.2.1.1.3.0"},
            m_folder / "snmpget.log");
    const std::vector<ReceivedTrap> traps = WaitForTraps(4);
    // The trap's OID: first for a v1 trap, after sysUpTime.0 for a v2c one.
    std::vector<std::string> seen;
    for (const ReceivedTrap& trap : traps) {
        EXPECT_EQ("127.0.0.1", trap.Agent);
        const size_t at = trap.Version == 1 ? 0 : 1;
        // Guards the index: a v2c trap needs at least two records here, a v1 trap one.
        ASSERT_GT(trap.Variables.size(), at);
        EXPECT_EQ(kSnmpTrapOidName, trap.Variables[at].Oid);
        // Version and OID in one text, so that the same event from both sinks stays two distinct
        // entries.
        seen.push_back("v" + std::to_string(trap.Version) + " " + trap.Variables[at].Value);
        if (trap.Version == 2) {
            EXPECT_EQ("1.3.6.1.2.1.1.3.0", trap.Variables[0].Oid);
            EXPECT_EQ(67, trap.Variables[0].BerTag);
        } else {
            EXPECT_EQ(kSnmpTrapEnterpriseName, trap.Variables.back().Oid);
        }
    }
    // The order in which the two sinks are served does not matter to the test, so both lists are
    // compared sorted.
    std::sort(seen.begin(), seen.end());
    // Two events for two versions. coldStart is generic 0 and so ends in 1; authenticationFailure
    // is generic 4 and ends in 5.
    const std::vector<std::string> expected = {
        "v1 1.3.6.1.6.3.1.1.5.1", "v1 1.3.6.1.6.3.1.1.5.5",  // coldStart, authenticationFailure
        "v2 1.3.6.1.6.3.1.1.5.1", "v2 1.3.6.1.6.3.1.1.5.5"};
    EXPECT_EQ(expected, seen);
}

// The match is exact, letter case included, and a refused datagram must show up in the counts,
// which tells it apart from one that never arrived.
TEST_F(TrapReceiverTest, CommunityFilter) {
    struct Case {
        const char* name;
        const char* listen;
        const char* sent;
        size_t traps;
    } cases[] = {
        {"exact community", "public", "public", 1},
        {"another community is dropped", "public", "private", 0},
        {"letter case counts", "public", "PUBLIC", 0},
        {"empty accepts any", "", "anything-at-all", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case listens on a newly chosen port, so no datagram of an earlier case can be
        // counted here.
        Listen(c.listen);
        ASSERT_TRUE(Send("2c", c.sent, kV2Trap));
        TrapPollStats stats;
        std::vector<ReceivedTrap> traps = WaitForTraps(c.traps, &stats);
        if (c.traps == 0) {
            // The datagram arrived and was counted, but gave nothing.
            tw::test::WaitFor([&] {
                // Appends to the same list, so a trap that wrongly got through in a later read
                // still fails the size check below.
                m_receiver.Poll(traps, stats);
                return stats.WrongCommunity > 0;
            });
            EXPECT_EQ(1u, stats.WrongCommunity);
        }
        EXPECT_EQ(c.traps, traps.size());
        m_receiver.Stop();
    }
}

// Both traps are still unread when Start is called again, so they survive only if the socket
// itself is kept.
TEST_F(TrapReceiverTest, RestartOnTheSamePortKeepsQueuedTrapsAndStopFreesThePort) {
    Listen("public");
    ASSERT_TRUE(Send("2c", "public", kV2Trap));
    // Give the datagram time to reach the queue before the restart.
    ASSERT_TRUE(Send("2c", "public", kV2Trap));
    std::string error;
    // Same address and port, so only the community changes, here to one that accepts all.
    ASSERT_EQ(kSnmpTrapOk, m_receiver.Start("127.0.0.1", static_cast<uint16_t>(m_port), "", error));
    EXPECT_EQ(2u, WaitForTraps(2).size()) << "a restart on the same port lost queued traps";

    m_receiver.Stop();
    EXPECT_FALSE(m_receiver.IsListening());
    // A second receiver can bind the port only if Stop really closed the first socket.
    TrapReceiver other;
    EXPECT_EQ(kSnmpTrapOk, other.Start("127.0.0.1", static_cast<uint16_t>(m_port), "", error))
        << "the port stayed bound after Stop: " << error;
    EXPECT_EQ(m_port, other.GetPort());
}

// A port already bound by one receiver cannot be taken by another. The failed Start must give a
// reason and leave the second receiver not listening.
TEST_F(TrapReceiverTest, AnotherPortIsASocketOfItsOwn) {
    Listen("");
    TrapReceiver busy;
    std::string error;
    EXPECT_EQ(kSnmpErrSession, busy.Start("127.0.0.1", static_cast<uint16_t>(m_port), "", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(busy.IsListening());
}

// ---- Fuzz ------------------------------------------------------------------------------------

// Two real trap datagrams, v1 and v2c, with bindings of several types.
std::vector<std::vector<uint8_t>> CatchRealDatagrams() {
    // Builds the fuzz test's starting material from the project's own sender, so it needs no
    // snmptrap program.
    InitSnmpLibrary("tarrowind-tests");
    std::vector<Trap> traps;
    for (int version : {1, 2}) {
        Trap trap;
        trap.Community = "public";
        trap.Version = version;
        trap.Enterprise = "1.3.6.1.4.1.99999";
        trap.SpecificTrap = 3;
        // Integer, string, OID, address and opaque, so that changed bytes reach the decoding of
        // each of these types. The integer is negative to cover the sign.
        trap.Variables = {{"1.3.6.1.4.1.99999.1.1.0", 2, "-42"},
                          {"1.3.6.1.4.1.99999.1.2.0", 4, "text value"},
                          {"1.3.6.1.4.1.99999.1.3.0", 6, "1.3.6.1.2.1"},
                          {"1.3.6.1.4.1.99999.1.4.0", 64, "192.0.2.7"},
                          {"1.3.6.1.4.1.99999.1.5.0", 68, "opaque"}};
        traps.push_back(trap);
    }
    return tw::test::CatchTrapDatagrams(traps);
}

// Feeds damaged messages to the decoder, which must neither crash nor hand out a half-filled trap.
// 2500 rounds cut the message, 2500 add bytes behind it and 5000 change bytes inside it.
TEST(TrapDecodeFuzz, TenThousandMutatedDatagrams) {
    const std::vector<std::vector<uint8_t>> originals = CatchRealDatagrams();
    ASSERT_EQ(2u, originals.size());
    for (const std::vector<uint8_t>& original : originals) {
        ReceivedTrap trap;
        // The untouched messages must decode first; otherwise every refusal below would be
        // meaningless.
        ASSERT_EQ(TrapDecodeResult::Trap,
                  DecodeTrapDatagram(original.data(), original.size(), "public", trap));
    }

    // A fixed seed gives the same random numbers on each run, so a reported round can be tried
    // again.
    std::mt19937 random(20261216);
    size_t decoded = 0;
    for (int round = 0; round < 10000; ++round) {
        std::vector<uint8_t> datagram = originals[static_cast<size_t>(round) % originals.size()];
        const int kind = round % 4;
        // Set only where the result is certain. A changed byte may hit a value, or be replaced by
        // itself, and leave a valid trap.
        bool broken = false;  // surely not a whole message any more
        switch (kind) {
            case 0: {  // cut short
                // The new size is 0 to size - 1, so at least one byte is lost and an empty
                // datagram is tried too.
                datagram.resize(random() % datagram.size());
                broken = true;
                break;
            }
            case 1: {  // garbage behind the message
                // 1 to 16 bytes; the length in the message header then no longer covers the whole
                // datagram.
                const size_t extra = 1 + random() % 16;
                for (size_t i = 0; i < extra; ++i)
                    datagram.push_back(static_cast<uint8_t>(random()));
                broken = true;
                break;
            }
            default: {  // bytes changed anywhere, lengths and tags included
                // 1 to 6 changes; the same position may be drawn twice.
                const size_t flips = 1 + random() % 6;
                for (size_t i = 0; i < flips; ++i) {
                    datagram[random() % datagram.size()] = static_cast<uint8_t>(random());
                }
                break;
            }
        }
        // New for each round, so bindings of an earlier trap cannot be mistaken for output of this
        // one.
        ReceivedTrap trap;
        // The empty community accepts all, so a change inside the community bytes does not end the
        // decoding early.
        const TrapDecodeResult result =
            DecodeTrapDatagram(datagram.data(), datagram.size(), "", trap);
        if (broken) {
            // Any refusal will do, as the test does not insist on Broken. Fatal, so the run stops
            // at the first bad round.
            ASSERT_NE(TrapDecodeResult::Trap, result) << "round " << round;
        }
        if (result == TrapDecodeResult::Trap) {
            ++decoded;
            std::vector<uint32_t> parts;
            for (const Variable& variable : trap.Variables) {
                // Even from damaged input, a binding that is handed out must have an OID the
                // project's own parser accepts.
                EXPECT_TRUE(ParseNumericOid(variable.Oid, parts)) << variable.Oid;
            }
        } else {
            // A refused datagram must leave the bindings empty, even if some had been read before
            // the error.
            EXPECT_TRUE(trap.Variables.empty());
        }
    }
    // For information only: how many survive depends on which bytes were hit, so no number is
    // demanded.
    std::printf("mutated datagrams still decoded as traps: %zu of 10000\n", decoded);
}

}  // namespace
}  // namespace tw::platform::snmptrap
