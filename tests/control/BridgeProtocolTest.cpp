#include "control/BridgeProtocol.h"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
  const char* name;
  TBytes block;
  std::uint16_t command;
  std::uint16_t port;
};

const DecodeCase kDecodeCases[] = {
    {"OpenCom5", {0x03, 0x00, 0x05, 0x00}, cmdComOpen, 5},
    {"AliveIgnoresPort", {0x05, 0x00, 0x03, 0x00}, cmdAlive, 3},
    {"HighByteCommand", {0x00, 0x03, 0x05, 0x00}, 768, 5},
    {"Port256", {0x03, 0x00, 0x00, 0x01}, cmdComOpen, 256},
    {"AllBits", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFF},
    {"LongerBlockUsesFirstFour", {0x04, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00}, cmdComClose, 7},
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, LittleEndianFields) {
  const TControlMessage message = DecodeControlMessage(GetParam().block);
  EXPECT_EQ(message.Command, GetParam().command);
  EXPECT_EQ(message.Port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Blocks, DecodeTest, testing::ValuesIn(kDecodeCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DecodeTest, ShortBlocksRaise) {
  for (const TBytes& block : {TBytes{}, TBytes{0x01}, TBytes{0x01, 0x00}, TBytes{0x02, 0x00, 0x00}}) {
    SCOPED_TRACE(block.size());
    EXPECT_THROW(DecodeControlMessage(block), EIdException);
  }
}

TEST(EncodeTest, RoundTripsExactBytes) {
  EXPECT_EQ(EncodeControlMessage({cmdComOpen, 0x0105}), (TBytes{0x03, 0x00, 0x05, 0x01}));
  const TControlMessage back = DecodeControlMessage(EncodeControlMessage({0xBEEF, 0x1234}));
  EXPECT_EQ(back.Command, 0xBEEF);
  EXPECT_EQ(back.Port, 0x1234);
}

struct ReplyCase {
  const char* name;
  std::vector<std::int32_t> ports;
  std::string reply;
};

const ReplyCase kReplyCases[] = {
    {"Empty", {}, ""},        {"OneAndThree", {1, 3}, "0103"},        {"Ten", {10}, "0A"},
    {"Highest", {128}, "80"}, {"Mixed", {1, 3, 10, 127}, "01030A7F"},
};

class ReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, TwoUpperCaseHexDigitsPerPort) {
  EXPECT_EQ(BuildPortListReply(GetParam().ports), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(Lists, ReplyTest, testing::ValuesIn(kReplyCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
