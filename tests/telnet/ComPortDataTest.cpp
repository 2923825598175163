#include <gtest/gtest.h>

#include <string>

#include "tests/telnet/FakeSerialControl.h"
#include "tests/telnet/TelnetBytes.h"

namespace {

using namespace telnet_test;
using telnet::kIac;

Bytes Escape(const Bytes& data) {
  Bytes out;
  telnet::ComPortServer::EscapeData(data.data(), data.size(), out);
  return out;
}

Bytes AllByteValues() {
  Bytes all;
  for (int value = 0; value < 256; ++value) all.push_back(static_cast<std::uint8_t>(value));
  return all;
}

struct EscapeCase {
  const char* name;
  Bytes data;
  Bytes wire;
};

const EscapeCase kEscapes[] = {
    {"Empty", {}, {}},
    {"NothingToDouble", {0, '\r', '\n', 0xFE, 0xF0}, {0, '\r', '\n', 0xFE, 0xF0}},
    {"OneAlone", {0xFF}, {0xFF, 0xFF}},
    {"AtBothEnds", {0xFF, 'a', 0xFF}, {0xFF, 0xFF, 'a', 0xFF, 0xFF}},
    {"Run", {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, DoublesEach255Only) { EXPECT_EQ(Escape(GetParam().data), GetParam().wire); }

INSTANTIATE_TEST_SUITE_P(Data, EscapeTest, testing::ValuesIn(kEscapes),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(EscapeTest, AppendsToWhatIsThere) {
  Bytes out{'x'};
  const Bytes data{0xFF};
  telnet::ComPortServer::EscapeData(data.data(), data.size(), out);
  EXPECT_EQ(out, (Bytes{'x', 0xFF, 0xFF}));
}

// What the client escapes comes out at the device exactly, however the
// stream is cut into receives.
TEST(ClientDataTest, EveryByteValueAndRunsOf255RoundTrip) {
  const Bytes samples[] = {AllByteValues(), Bytes(300, 0xFF), Join({{'a'}, Bytes(7, 0xFF), {'b', 0xFF}})};
  for (const Bytes& data : samples) {
    const Bytes wire = Escape(data);
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, wire.size()}) {
      SCOPED_TRACE(piece);
      FakeSerialControl serial;
      telnet::ComPortServer server(serial);
      Agree(server);
      Exchange out;
      for (std::size_t at = 0; at < wire.size(); at += piece) {
        server.FromClient(wire.data() + at, std::min(piece, wire.size() - at), out.toDevice, out.toClient);
      }
      EXPECT_EQ(out.toDevice, data);
      EXPECT_TRUE(out.toClient.empty());
    }
  }
}

// Commands between data bytes are taken out, data on either side passes, at
// every split of the stream into two receives.
TEST(ClientDataTest, CommandsBetweenDataSplitAnywhere) {
  const Bytes stream = Join({{'a', kIac, kIac},
                             {kIac, telnet::kNop},
                             {'b'},
                             ComPort({2, 0}),
                             {kIac, telnet::kAyt, 'c', kIac, telnet::kGa, kIac, kIac}});
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    FakeSerialControl serial;
    telnet::ComPortServer server(serial);
    Agree(server);
    Exchange out;
    server.FromClient(stream.data(), cut, out.toDevice, out.toClient);
    server.FromClient(stream.data() + cut, stream.size() - cut, out.toDevice, out.toClient);
    // What came before the request was handed on ahead of it.
    Bytes device = serial.handedOn;
    device.insert(device.end(), out.toDevice.begin(), out.toDevice.end());
    EXPECT_EQ(device, (Bytes{'a', 0xFF, 'b', 'c', 0xFF}));
    EXPECT_EQ(out.toClient, ComPort({102, 8}));
  }
}

TEST(ClientDataTest, NoCarriageReturnOrNulHandling) {
  FakeSerialControl serial;
  telnet::ComPortServer server(serial);
  Agree(server);
  const Bytes data{'\r', 0, '\r', '\n', '\n', '\r'};
  EXPECT_EQ(Send(server, data).toDevice, data);
  EXPECT_EQ(Escape(data), data);
}

}  // namespace
