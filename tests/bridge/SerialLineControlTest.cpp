#include "bridge/SerialLineControl.h"

#include <gtest/gtest.h>

#include "platform/SerialDevice.h"
#include "telnet/SerialControl.h"

namespace {

using platform::DeviceControlBlock;

struct LineRow {
  const char* name;
  std::uint32_t rate;
  std::uint8_t byteSize, parity, stopBits;  // the block's values
  telnet::LineState option;                 // the option's values
};

class LineMapping : public testing::TestWithParam<LineRow> {};

// Both ways: the block's parity is the option's minus one, and the stop
// sizes are numbered differently (the option's 3 is one and a half).
TEST_P(LineMapping, BlockAndOptionValuesCorrespond) {
  const LineRow& row = GetParam();
  DeviceControlBlock dcb;
  dcb.BaudRate = row.rate;
  dcb.ByteSize = row.byteSize;
  dcb.Parity = row.parity;
  dcb.StopBits = row.stopBits;
  EXPECT_EQ(LineOf(dcb), row.option);

  DeviceControlBlock set;
  set.Flags = 0x1234;
  SetLine(set, row.option);
  EXPECT_EQ(set.BaudRate, row.rate);
  EXPECT_EQ(set.ByteSize, row.byteSize);
  EXPECT_EQ(set.Parity, row.parity);
  EXPECT_EQ(set.StopBits, row.stopBits);
  EXPECT_EQ(set.Flags, 0x1234u) << "the line leaves the flags alone";
}

INSTANTIATE_TEST_SUITE_P(Rows, LineMapping,
                         testing::Values(LineRow{"Rate9600_8N1", 9600, 8, 0, 0, {9600, 8, 1, 1}},
                                         LineRow{"Rate115200_7E2", 115200, 7, 2, 2, {115200, 7, 3, 2}},
                                         LineRow{"Rate300_5O1Half", 300, 5, 1, 1, {300, 5, 2, 3}},
                                         LineRow{"Mark", 256000, 8, 3, 0, {256000, 8, 4, 1}},
                                         LineRow{"Space", 256000, 6, 4, 0, {256000, 6, 5, 1}}),
                         [](const testing::TestParamInfo<LineRow>& row) { return std::string(row.param.name); });

// Values the option can carry but no line has must not turn into a line
// that some device would take: they are handed on as values every device
// refuses, so the answer shows what stays in force.
TEST(LineMappingTest, UnknownStopSizeAndParityBecomeValuesNoDeviceTakes) {
  DeviceControlBlock dcb;
  SetLine(dcb, {9600, 8, 9, 7});
  EXPECT_GT(dcb.Parity, 4);
  EXPECT_GT(dcb.StopBits, 2);
}

struct ControlRow {
  const char* name;
  std::uint32_t flags;
  telnet::ControlState option;
};

class ControlMapping : public testing::TestWithParam<ControlRow> {};

TEST_P(ControlMapping, FlagsAndOptionValuesCorrespond) {
  const ControlRow& row = GetParam();
  DeviceControlBlock dcb;
  dcb.Flags = row.flags;
  EXPECT_EQ(ControlOf(dcb), row.option);

  DeviceControlBlock set;
  set.Flags = 0x83 | platform::kDcbOutxCtsFlow | platform::kDcbOutX | platform::kDcbInX |
              (platform::kDcbControlOn << platform::kDcbDtrControlShift) |
              (platform::kDcbControlHandshake << platform::kDcbRtsControlShift);
  SetControl(set, row.option);
  EXPECT_EQ(set.Flags, row.flags) << "every flow and control bit is replaced, the rest kept";
}

constexpr std::uint32_t kBase = 0x83;
constexpr std::uint32_t DtrOn = platform::kDcbControlOn << platform::kDcbDtrControlShift;
constexpr std::uint32_t RtsOn = platform::kDcbControlOn << platform::kDcbRtsControlShift;
constexpr std::uint32_t RtsHandshake = platform::kDcbControlHandshake << platform::kDcbRtsControlShift;

INSTANTIATE_TEST_SUITE_P(
    Rows, ControlMapping,
    testing::Values(
        ControlRow{"NoFlowLinesOff", kBase, {1, 14, false, false, false}},
        ControlRow{"DtrAndRtsOn", kBase | DtrOn | RtsOn, {1, 14, false, true, true}},
        ControlRow{"XonXoffBothWays", kBase | platform::kDcbOutX | platform::kDcbInX, {2, 15, false, false, false}},
        ControlRow{
            "HardwareBothWays", kBase | platform::kDcbOutxCtsFlow | RtsHandshake, {3, 16, false, false, true}},
        ControlRow{"CtsOutXonIn",
                   kBase | platform::kDcbOutxCtsFlow | platform::kDcbInX | DtrOn,
                   {3, 15, false, true, false}}),
    [](const testing::TestParamInfo<ControlRow>& row) { return std::string(row.param.name); });

}  // namespace
