#include "telnet/StreamDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telnet/TelnetCodes.h"
#include "tests/telnet/TelnetBytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using telnet::kIac;
using telnet::kSb;
using telnet::kSe;
using telnet_test::Join;

// Writes what the decoder reports, in order, as text: "C241" a command,
// "N251,1" a negotiation, "S44:1,2" a subnegotiation and its payload.
class Recorder : public telnet::StreamHandler {
 public:
  // Appended piece by piece: GCC 12 at -O3 takes a literal put before a
  // number's text (an insert at the front) for overlapping copies.
  void Command(std::uint8_t command) override {
    std::string text = "C";
    text += std::to_string(command);
    events.push_back(text);
  }
  void Negotiation(std::uint8_t verb, std::uint8_t option) override {
    std::string text = "N";
    text += std::to_string(verb);
    text += ",";
    text += std::to_string(option);
    events.push_back(text);
  }
  void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload, Bytes&) override {
    std::string text = "S";
    text += std::to_string(option);
    text += ":";
    for (std::size_t i = 0; i < payload.size(); ++i) {
      if (i != 0) text += ",";
      text += std::to_string(payload[i]);
    }
    events.push_back(text);
  }
  std::vector<std::string> events;
};

struct Decoded {
  Bytes data;
  std::vector<std::string> events;
};

// Feeds the stream in pieces that end at each of `cuts`.
Decoded Decode(const Bytes& stream, const std::vector<std::size_t>& cuts = {}) {
  telnet::StreamDecoder decoder;
  Recorder recorder;
  Decoded out;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(stream.size());
  for (const std::size_t to : ends) {
    decoder.Feed(stream.data() + from, to - from, out.data, recorder);
    from = to;
  }
  out.events = recorder.events;
  return out;
}

Bytes Repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

struct DecodeCase {
  const char* name;
  Bytes stream;
  Bytes data;
  std::vector<std::string> events;
};

const std::size_t kMax = telnet::StreamDecoder::kMaxPayload;

const DecodeCase kCases[] = {
    {"PlainData", {'a', 0, '\r', '\n', 0x7F, 0xFE}, {'a', 0, '\r', '\n', 0x7F, 0xFE}, {}},
    {"DoubledIacIsOneDataByte", {'a', kIac, kIac, 'b'}, {'a', kIac, 'b'}, {}},
    {"RunOfDoubledIacs", {kIac, kIac, kIac, kIac, kIac, kIac}, {kIac, kIac, kIac}, {}},
    {"CommandsAreNotData",
     {'a', kIac, 241, kIac, 249, kIac, 246, kIac, 243, 'b'},
     {'a', 'b'},
     {"C241", "C249", "C246", "C243"}},
    {"UnknownCommandByte", {kIac, 0x10, 'x', kIac, 0}, {'x'}, {"C16", "C0"}},
    {"Negotiations",
     {kIac, 251, 44, 'x', kIac, 252, 0, kIac, 253, 3, kIac, 254, 255},
     {'x'},
     {"N251,44", "N252,0", "N253,3", "N254,255"}},
    {"Subnegotiation", {'a', kIac, kSb, 44, 1, 0, 1, 0xC2, 0, kIac, kSe, 'b'}, {'a', 'b'}, {"S44:1,0,1,194,0"}},
    {"DoubledIacInsideSubnegotiation",
     {kIac, kSb, 44, 1, kIac, kIac, kIac, kIac, kIac, kSe},
     {},
     {"S44:1,255,255"}},
    {"SeWithoutSbIsDropped", {'a', kIac, kSe, 'b'}, {'a', 'b'}, {}},
    {"EmptySubnegotiation", {kIac, kSb, 44, kIac, kSe}, {}, {"S44:"}},
    {"IacInPlaceOfTheOption", {kIac, kSb, kIac, kSe, 'a'}, {'a'}, {"S255:"}},
    {"CommandInsideSubnegotiationSpoilsIt", {kIac, kSb, 44, 1, 2, kIac, 251, 1, 'a', kIac, kSe, 'b'}, {'b'}, {}},
    {"SbInsideSubnegotiationSpoilsIt", {kIac, kSb, 44, 1, kIac, kSb, 44, 9, kIac, kSe, 'b'}, {'b'}, {}},
    {"SpoiledThenWholeSubnegotiation",
     {kIac, kSb, 44, 1, kIac, 241, kIac, kSe, kIac, kSb, 44, 2, 7, kIac, kSe},
     {},
     {"S44:2,7"}},
    {"SubnegotiationAtTheCap",
     Join({{kIac, kSb, 44}, Repeat('x', kMax), {kIac, kSe, 'a'}}),
     {'a'},
     {"S44:" +
      [] {
        std::string s;
        for (std::size_t i = 0; i < kMax; ++i) s += (i ? ",120" : "120");
        return s;
      }()}},
    {"SubnegotiationOverTheCapIsDropped",
     Join({{kIac, kSb, 44}, Repeat('x', kMax + 1), {kIac, kSe, 'a'}}),
     {'a'},
     {}},
    {"DoubledIacOverTheCapIsDropped",
     Join({{kIac, kSb, 44}, Repeat('x', kMax), {kIac, kIac, kIac, kSe, 'a'}}),
     {'a'},
     {}},
    {"UnendedSubnegotiationSwallowsData", Join({{kIac, kSb, 44, 1}, Repeat('x', 5000)}), {}, {}},
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, Whole) {
  const Decoded out = Decode(GetParam().stream);
  EXPECT_EQ(out.data, GetParam().data);
  EXPECT_EQ(out.events, GetParam().events);
}

// A command may be split anywhere between two receives, or come one byte
// per receive: the result is the same.
TEST_P(DecodeTest, SplitAtEveryPosition) {
  const Bytes& stream = GetParam().stream;
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Decoded out = Decode(stream, {cut});
    EXPECT_EQ(out.data, GetParam().data);
    EXPECT_EQ(out.events, GetParam().events);
  }
  std::vector<std::size_t> everyByte;
  for (std::size_t cut = 1; cut < stream.size(); ++cut) everyByte.push_back(cut);
  const Decoded out = Decode(stream, everyByte);
  EXPECT_EQ(out.data, GetParam().data);
  EXPECT_EQ(out.events, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodeTest, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// After any of the malformed streams, the decoder is back in step for the
// next command and data.
TEST(DecodeRecoveryTest, NextCommandAfterMalformedInput) {
  const Bytes tail = {kIac, kSe, 'o', 'k', kIac, kIac, kIac, 253, 0};
  for (const DecodeCase& row : kCases) {
    SCOPED_TRACE(row.name);
    const Decoded out = Decode(Join({row.stream, tail}));
    ASSERT_GE(out.events.size(), 1u);
    EXPECT_EQ(out.events.back(), "N253,0");
    ASSERT_GE(out.data.size(), 3u);
    EXPECT_EQ(Bytes(out.data.end() - 3, out.data.end()), (Bytes{'o', 'k', kIac}));
  }
}

}  // namespace
