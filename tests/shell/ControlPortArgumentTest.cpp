#include "shell/ControlPortArgument.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct PortCase {
  const char* name;
  const char* argument;  // nullptr: no argument at all
  std::uint16_t port;
};

const PortCase kPortCases[] = {
    {"Missing", nullptr, 3099},
    {"Empty", "", 3099},
    {"Decimal", "4000", 4000},
    {"LeadingBlanks", "   4000", 4000},
    {"PlusSign", "+4000", 4000},
    {"TrailingCharacter", "4000x", 3099},
    {"TrailingBlank", "4000 ", 3099},
    {"Letters", "port", 3099},
    {"SignOnly", "-", 3099},
    {"HexPrefixOnly", "0x", 3099},
    {"DollarOnly", "$", 3099},
    {"HexLower0x", "0x1F40", 8000},
    {"HexUpper0X", "0X1f40", 8000},
    {"HexDollar", "$1F40", 8000},
    {"HexX", "x1F40", 8000},
    {"HexUpperX", "X1F40", 8000},
    {"NegativeHex", "-$10", 65520},
    {"HexAllBitsIsMinusOne", "$FFFFFFFF", 65535},
    {"HexNineDigitsTooLong", "$1FFFFFFFF", 3099},
    {"HexWithDecimalLettersInvalid", "1F40", 3099},
    {"MinusOne", "-1", 65535},
    {"Wraps65536ToZero", "65536", 0},
    {"Wraps65537", "65537", 1},
    {"MaxInt", "2147483647", 65535},
    {"MinInt", "-2147483648", 0},
    {"AboveMaxInt", "2147483648", 3099},
    {"BelowMinInt", "-2147483649", 3099},
    {"ElevenDigits", "99999999999", 3099},
    {"BlankBetweenSignAndDigits", "- 1", 3099},
    {"TabNotSkipped", "\t4000", 3099},
};

class ControlPortArgumentTest : public testing::TestWithParam<PortCase> {};

TEST_P(ControlPortArgumentTest, GivesPort) {
  EXPECT_EQ(ControlPortFromArgument(GetParam().argument), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ControlPortArgumentTest, testing::ValuesIn(kPortCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TryStrToIntTest, RejectedTextLeavesValueAlone) {
  std::int32_t value = 17;
  EXPECT_FALSE(TryStrToInt("12a", value));
  EXPECT_EQ(value, 17);
  EXPECT_TRUE(TryStrToInt("-$80000000", value));
  EXPECT_EQ(value, INT32_MIN);
}

}  // namespace
