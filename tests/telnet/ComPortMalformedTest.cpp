#include <gtest/gtest.h>

#include <string>

#include "tests/telnet/FakeSerialControl.h"
#include "tests/telnet/TelnetBytes.h"

namespace {

using namespace telnet_test;
using telnet::kIac;
using telnet::kSb;
using telnet::kSe;

struct MalformedCase {
  const char* name;
  Bytes stream;
};

Bytes Long(Bytes head, std::size_t count, std::uint8_t fill) {
  head.insert(head.end(), count, fill);
  return head;
}

const MalformedCase kMalformed[] = {
    {"SubnegotiationThatNeverEnds", Long({kIac, kSb, telnet::kOptionComPort, 1}, 100000, 'x')},
    {"NeverEndingAndFullOf255", Long({kIac, kSb, telnet::kOptionComPort, 5}, 100000, kIac)},
    {"HugeRequestPayload", Join({Long({kIac, kSb, telnet::kOptionComPort, 1}, 5000, 0x01), {kIac, kSe}})},
    {"HugeSignature", Join({Long({kIac, kSb, telnet::kOptionComPort, 0}, 5000, 'z'), {kIac, kSe}})},
    {"ShortRequests", Join({ComPort({1}), ComPort({1, 0}), ComPort({1, 0, 0}), ComPort({5}), ComPort({12})})},
    {"UnknownComPortCommands", Join({ComPort({13}), ComPort({50, 1, 2}), ComPort({112, 3}), ComPort({200})})},
    {"UnknownOptionSubnegotiation", {kIac, kSb, 99, 1, 2, 3, kIac, kSe}},
    {"SeWithoutSb", {kIac, kSe, kIac, kSe}},
    {"UnknownCommandBytes", {kIac, 0, kIac, 1, kIac, 239, kIac, 128}},
    {"SbThenSe", {kIac, kSb, kIac, kSe}},
    {"CommandsInsideSubnegotiation",
     {kIac, kSb, telnet::kOptionComPort, 1, kIac, telnet::kNop, 0, 0, 0x25, 0x80, kIac, kSe}},
};

class MalformedTest : public testing::TestWithParam<MalformedCase> {};

// Nothing reaches the device and no setting changes, whether the stream
// comes whole or a byte at a time; afterwards the server serves data and
// requests as before.
TEST_P(MalformedTest, NothingReachesTheDeviceAndServingGoesOn) {
  for (const bool byteByByte : {false, true}) {
    SCOPED_TRACE(byteByByte);
    FakeSerialControl serial;
    telnet::ComPortServer server(serial);
    Agree(server);
    const Bytes& stream = GetParam().stream;
    Exchange out;
    const std::size_t piece = byteByByte ? 1 : stream.size();
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      server.FromClient(stream.data() + at, std::min(piece, stream.size() - at), out.toDevice, out.toClient);
    }
    EXPECT_TRUE(out.toDevice.empty());
    EXPECT_EQ(serial.lineWrites, 0);
    EXPECT_EQ(serial.controlWrites, 0);
    EXPECT_TRUE(serial.purges.empty());
    EXPECT_FALSE(server.Suspended());
    // Whatever was left open is ended by IAC SE at most.
    const Exchange next = Send(server, Join({{kIac, kSe, 'o', 'k'}, ComPort({2, 7})}));
    // The data goes out ahead of the request that follows it.
    EXPECT_EQ(serial.handedOn, (Bytes{'o', 'k'}));
    EXPECT_TRUE(next.toDevice.empty());
    EXPECT_EQ(next.toClient, ComPort({102, 7}));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, MalformedTest, testing::ValuesIn(kMalformed),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
