#include <gtest/gtest.h>

#include <string>

#include "tests/telnet/FakeSerialControl.h"
#include "tests/telnet/TelnetBytes.h"

namespace {

using namespace telnet_test;
using telnet::kDo;
using telnet::kDont;
using telnet::kIac;
using telnet::kWill;
using telnet::kWont;

constexpr std::uint8_t kBinary = telnet::kOptionBinary;
constexpr std::uint8_t kSga = telnet::kOptionSuppressGoAhead;
constexpr std::uint8_t kComPort = telnet::kOptionComPort;
constexpr std::uint8_t kEcho = 1;
constexpr std::uint8_t kTerminalType = 24;
constexpr std::uint8_t kWindowSize = 31;

TEST(GreetingTest, OffersBinaryBothWaysSuppressGoAheadAndTheComPortOption) {
  FakeSerialControl serial;
  telnet::ComPortServer server(serial);
  EXPECT_EQ(server.Greeting(), (Bytes{kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kSga, kIac, kDo, kSga,
                                      kIac, kWill, kComPort}));
}

struct NegotiationCase {
  const char* name;
  bool greeted;  // the server has sent its greeting first
  Bytes fromClient;
  Bytes reply;
};

const NegotiationCase kCases[] = {
    // The answers to the server's own offers are not answered again.
    {"AcknowledgementsOfTheOffers", true, Bytes(kClientAgrees.begin(), kClientAgrees.end() - 3), {}},
    // RFC 2217 clients start with WILL COM-PORT-OPTION: the server agrees.
    {"ClientWillComPort", true, {kIac, kWill, kComPort}, {kIac, kDo, kComPort}},
    {"ClientWillComPortTwice", true, {kIac, kWill, kComPort, kIac, kWill, kComPort}, {kIac, kDo, kComPort}},
    {"ClientDoComPortTwice", true, {kIac, kDo, kComPort, kIac, kDo, kComPort}, {}},
    // Every other option is refused, each side with its own word.
    {"RefusesClientsEcho", true, {kIac, kWill, kEcho}, {kIac, kDont, kEcho}},
    {"RefusesToEcho", true, {kIac, kDo, kEcho}, {kIac, kWont, kEcho}},
    {"RefusesTerminalTypeAndWindowSize",
     true,
     {kIac, kWill, kTerminalType, kIac, kWill, kWindowSize},
     {kIac, kDont, kTerminalType, kIac, kDont, kWindowSize}},
    {"RefusesOption255", true, {kIac, kDo, 255}, {kIac, kWont, 255}},
    // A refusal of a refused option needs no answer.
    {"WontOfUnknownOption", true, {kIac, kWont, kEcho, kIac, kDont, kEcho}, {}},
    // The client refuses the server's offers: taken without a word.
    {"ClientRefusesOffers", true, {kIac, kDont, kBinary, kIac, kWont, kBinary, kIac, kDont, kComPort}, {}},
    // Switching off what was in force is acknowledged once.
    {"DontAfterDo", true, {kIac, kDo, kBinary, kIac, kDont, kBinary, kIac, kDont, kBinary}, {kIac, kWont, kBinary}},
    {"WontAfterWill", true, {kIac, kWill, kSga, kIac, kWont, kSga, kIac, kWont, kSga}, {kIac, kDont, kSga}},
    {"OnOffOn",
     true,
     {kIac, kWill, kComPort, kIac, kWont, kComPort, kIac, kWill, kComPort},
     {kIac, kDo, kComPort, kIac, kDont, kComPort, kIac, kDo, kComPort}},
    // Before the greeting, the client's requests are agreed to at once.
    {"ClientFirst",
     false,
     {kIac, kDo, kBinary, kIac, kWill, kSga, kIac, kDo, kComPort},
     {kIac, kWill, kBinary, kIac, kDo, kSga, kIac, kWill, kComPort}},
};

class NegotiationTest : public testing::TestWithParam<NegotiationCase> {};

TEST_P(NegotiationTest, Reply) {
  FakeSerialControl serial;
  telnet::ComPortServer server(serial);
  if (GetParam().greeted) server.Greeting();
  const Exchange out = Send(server, GetParam().fromClient);
  EXPECT_EQ(out.toClient, GetParam().reply);
  EXPECT_TRUE(out.toDevice.empty());
}

INSTANTIATE_TEST_SUITE_P(Client, NegotiationTest, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Clients that answer every request blindly, without keeping any state:
// one agrees to everything, one refuses everything. Whatever the server
// says back, the talk must die down.
Bytes BlindAnswers(const Bytes& fromServer, bool agree) {
  Bytes answers;
  for (std::size_t at = 0; at + 2 < fromServer.size(); ++at) {
    if (fromServer[at] != kIac) continue;
    const std::uint8_t verb = fromServer[at + 1];
    const std::uint8_t option = fromServer[at + 2];
    std::uint8_t answer = 0;
    if (verb == kWill) answer = agree ? kDo : kDont;
    if (verb == kDo) answer = agree ? kWill : kWont;
    if (verb == kWont) answer = kDont;
    if (verb == kDont) answer = kWont;
    if (answer != 0) answers.insert(answers.end(), {kIac, answer, option});
    at += 2;
  }
  return answers;
}

TEST(NegotiationLoopTest, BlindClientsFallSilent) {
  for (const bool agree : {true, false}) {
    SCOPED_TRACE(agree);
    FakeSerialControl serial;
    telnet::ComPortServer server(serial);
    // The client also asks for options of its own, known and unknown.
    Bytes fromServer = server.Greeting();
    Bytes fromClient = Join({BlindAnswers(fromServer, agree), {kIac, kWill, kComPort, kIac, kDo, kEcho}});
    int rounds = 0;
    while (!fromClient.empty() && rounds < 10) {
      fromServer = Send(server, fromClient).toClient;
      fromClient = BlindAnswers(fromServer, agree);
      ++rounds;
    }
    // A loop would go on for ever; these clients settle within three rounds.
    EXPECT_TRUE(fromClient.empty()) << "still talking after " << rounds << " rounds";
  }
}

}  // namespace
