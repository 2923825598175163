#include "serial/LineCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/DeviceLine.h"

namespace {

using platform::DeviceControlBlock;
using platform::kDcbControlHandshake;
using platform::kDcbControlOn;
using platform::kDcbDtrControlShift;
using platform::kDcbInX;
using platform::kDcbOutX;
using platform::kDcbOutxCtsFlow;
using platform::kDcbRtsControlShift;
using testsupport::kPlainLineFlags;
using testsupport::Line;

constexpr std::uint32_t kRtsCts = kPlainLineFlags | kDcbOutxCtsFlow | (kDcbControlHandshake << kDcbRtsControlShift);
constexpr std::uint32_t kXonXoff = kPlainLineFlags | kDcbOutX | kDcbInX;
constexpr std::uint32_t kDtrRtsOn =
    kPlainLineFlags | (kDcbControlOn << kDcbDtrControlShift) | (kDcbControlOn << kDcbRtsControlShift);

TEST(CompareLine, RoundedRatesPassAndEveryOtherDifferenceIsNamed) {
  struct Row {
    const char* name;
    DeviceControlBlock asked;
    DeviceControlBlock inForce;
    bool rounded;
    const char* key;  // "" when nothing is refused
    const char* askedText;
    const char* inForceText;
  };
  const Row rows[] = {
      {"the same line", Line(115200), Line(115200), false, "", "", ""},
      {"a divisor's rate, a little low", Line(256000), Line(250880), true, "", "", ""},
      {"a divisor's rate, a little high", Line(256000), Line(261120), true, "", "", ""},
      {"a rate clamped far off", Line(256000), Line(38400), true, "", "", ""},
      {"a rate of 0 in force", Line(9600), Line(0), false, "baud", "9600", "0"},
      {"7 data bits forced to 8", Line(9600, 7), Line(9600, 8), false, "data_bits", "7", "8"},
      {"7E1 forced to 8N1: data bits first", Line(9600, 7, 2), Line(9600, 8, 0), false, "data_bits", "7", "8"},
      {"even parity cleared", Line(9600, 8, 2), Line(9600, 8, 0), false, "parity", "even", "none"},
      {"mark parity as space", Line(9600, 8, 3), Line(9600, 8, 4), false, "parity", "mark", "space"},
      {"odd parity cleared", Line(9600, 8, 1), Line(9600, 8, 0), false, "parity", "odd", "none"},
      {"1.5 stop bits refused", Line(9600, 8, 0, 1), Line(9600, 8, 0, 0), false, "stop_bits", "1.5", "1"},
      {"2 stop bits refused", Line(9600, 8, 0, 2), Line(9600, 8, 0, 0), false, "stop_bits", "2", "1"},
      {"hardware flow dropped", Line(9600, 8, 0, 0, kRtsCts), Line(9600), false, "flow", "rtscts", "none"},
      {"software flow dropped", Line(9600, 8, 0, 0, kXonXoff), Line(9600), false, "flow", "xonxoff", "none"},
      {"flow that was not asked", Line(9600), Line(9600, 8, 0, 0, kXonXoff), false, "flow", "none", "xonxoff"},
      {"only half of the software flow", Line(9600, 8, 0, 0, kXonXoff),
       Line(9600, 8, 0, 0, kPlainLineFlags | kDcbOutX), false, "flow", "xonxoff", "xon-out"},
      // Linux has one switch for the whole hardware handshake, and a driver
      // may report only one half of it.
      {"half of the hardware handshake reported", Line(9600, 8, 0, 0, kRtsCts),
       Line(9600, 8, 0, 0, kPlainLineFlags | kDcbOutxCtsFlow), false, "", "", ""},
      {"both kinds of flow where one was asked", Line(9600, 8, 0, 0, kRtsCts),
       Line(9600, 8, 0, 0, kRtsCts | kDcbOutX | kDcbInX), false, "flow", "rtscts", "rtscts+xonxoff"},
      // A pseudo-terminal has no modem lines to raise, and a driver may
      // drop the parity check of a line without parity: neither is the line.
      {"DTR and RTS not reported", Line(9600, 8, 0, 0, kDtrRtsOn), Line(9600, 8, 0, 0, 0x81), false, "", "", ""},
      {"rounded rate and refused parity", Line(256000, 8, 2), Line(255000, 8, 0), true, "parity", "even", "none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TLineComparison seen = CompareLine(row.asked, row.inForce);
    EXPECT_EQ(seen.RateRounded, row.rounded);
    EXPECT_EQ(seen.Refused.Key, row.key);
    EXPECT_EQ(seen.Refused.Asked, row.askedText);
    EXPECT_EQ(seen.Refused.InForce, row.inForceText);
  }
}

// Settings refused as a whole leave the previous line, which may differ in
// its rate too: the frame or flow setting the system cannot produce is the
// one to name.
TEST(NameRefusedSetting, NamesTheFrameBeforeTheRate) {
  struct Row {
    const char* name;
    DeviceControlBlock asked;
    DeviceControlBlock previous;
    const char* key;
    const char* askedText;
    const char* inForceText;
  };
  const Row rows[] = {
      {"1.5 stop bits with 8 data bits", Line(115200, 8, 0, 1), Line(4800), "stop_bits", "1.5", "1"},
      {"4 data bits", Line(115200, 4), Line(4800, 8, 0, 2), "data_bits", "4", "8"},
      {"only the rate differs", Line(3000000), Line(4800), "baud", "3000000", "4800"},
      {"a rounded rate is no excuse", Line(256000), Line(255000), "baud", "256000", "255000"},
      {"nothing to name", Line(9600), Line(9600), "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TRefusedSetting refused = NameRefusedSetting(row.asked, row.previous);
    EXPECT_EQ(refused.Key, row.key);
    EXPECT_EQ(refused.Asked, row.askedText);
    EXPECT_EQ(refused.InForce, row.inForceText);
  }
}

TEST(LineNames, SpellTheConfigurationValues) {
  EXPECT_EQ(ParityName(0), "none");
  EXPECT_EQ(ParityName(4), "space");
  EXPECT_EQ(ParityName(9), "9");
  EXPECT_EQ(StopBitsName(0), "1");
  EXPECT_EQ(StopBitsName(1), "1.5");
  EXPECT_EQ(StopBitsName(2), "2");
  EXPECT_EQ(StopBitsName(7), "code 7");
  EXPECT_EQ(FlowName(0x83), "none");
  EXPECT_EQ(FlowName(kRtsCts), "rtscts");
  EXPECT_EQ(FlowName(kXonXoff), "xonxoff");
  EXPECT_EQ(FlowName(kRtsCts | kDcbOutX), "rtscts+xon-out");
  EXPECT_EQ(FlowName(kPlainLineFlags | kDcbInX), "xon-in");
}

}  // namespace
