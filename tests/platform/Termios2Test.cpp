#include "platform/posix/Termios2.h"

// The mapping is tested on the kernel's own structure, which only this test
// and Termios2.cpp see.
#include <asm/termbits.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/DeviceLine.h"

namespace {

using platform::DeviceControlBlock;
using platform::kDcbControlHandshake;
using platform::kDcbControlOn;
using platform::kDcbControlToggle;
using platform::kDcbDtrControlShift;
using platform::kDcbInX;
using platform::kDcbOutX;
using platform::kDcbOutxCtsFlow;
using platform::kDcbOutxDsrFlow;
using platform::kDcbRtsControlShift;
using platform::posix::DcbToTermios2;
using platform::posix::Termios2ToDcb;
using testsupport::kPlainLineFlags;
using testsupport::Line;

constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
constexpr tcflag_t kInputBits = INPCK | IXON | IXOFF;

// What a freshly opened terminal might hold: cooked mode with echo, hang-up
// on close, a line discipline and control characters of its own.
termios2 CookedTerminal() {
  termios2 t{};
  t.c_iflag = ICRNL | IXON | IMAXBEL | BRKINT;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = B9600 | CS7 | CREAD | HUPCL | PARENB;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | IEXTEN;
  t.c_line = 3;
  t.c_cc[VINTR] = 3;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 7;
  t.c_ispeed = t.c_ospeed = 9600;
  return t;
}

struct ToTermiosCase {
  std::string name;
  DeviceControlBlock dcb;
  bool accepted;
  tcflag_t lineBits;   // c_cflag & kLineBits
  tcflag_t inputBits;  // c_iflag & kInputBits
};

class DcbToTermios2Test : public testing::TestWithParam<ToTermiosCase> {};

TEST_P(DcbToTermios2Test, TranslatesOrRefuses) {
  const ToTermiosCase& row = GetParam();
  const termios2 current = CookedTerminal();
  termios2 out = current;
  ASSERT_EQ(DcbToTermios2(row.dcb, current, out), row.accepted);
  if (!row.accepted) return;

  EXPECT_EQ(out.c_cflag & kLineBits, row.lineBits);
  EXPECT_EQ(out.c_iflag & kInputBits, row.inputBits);
  // Raw, receiver on, modem lines ignored, no hang-up on close, free speed.
  EXPECT_EQ(out.c_iflag & ~kInputBits, 0u);
  EXPECT_EQ(out.c_oflag, 0u);
  EXPECT_EQ(out.c_lflag, 0u);
  EXPECT_EQ(out.c_cflag & (CREAD | CLOCAL | HUPCL), CREAD | CLOCAL);
  EXPECT_EQ(out.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
  EXPECT_EQ(out.c_cflag & CIBAUD, 0u) << "input speed follows the output speed";
  EXPECT_EQ(out.c_ospeed, row.dcb.BaudRate);
  EXPECT_EQ(out.c_ispeed, row.dcb.BaudRate);
  EXPECT_EQ(out.c_cc[VMIN], 1);
  EXPECT_EQ(out.c_cc[VTIME], 0);
  EXPECT_EQ(out.c_cc[VSTART], static_cast<cc_t>(row.dcb.XonChar));
  EXPECT_EQ(out.c_cc[VSTOP], static_cast<cc_t>(row.dcb.XoffChar));
  // What the block does not speak of stays.
  EXPECT_EQ(out.c_line, current.c_line);
  EXPECT_EQ(out.c_cc[VINTR], current.c_cc[VINTR]);
}

const std::uint32_t kCtsFlow = kPlainLineFlags | kDcbOutxCtsFlow;
const std::uint32_t kRtsHandshake = kPlainLineFlags | (kDcbControlHandshake << kDcbRtsControlShift);
const std::uint32_t kXonXoff = kPlainLineFlags | kDcbOutX | kDcbInX;
const std::uint32_t kNoParityCheck = 0x81;

const ToTermiosCase kToTermiosCases[] = {
    {"Probe115200_8N1", Line(115200, 8, 0, 0), true, CS8, 0},
    {"Bridge256000_8N1", Line(256000, 8, 0, 0), true, CS8, 0},
    {"Odd_7O1_Checked", Line(9600, 7, 1, 0), true, CS7 | PARENB | PARODD, INPCK},
    {"Even_7E1_Checked", Line(9600, 7, 2, 0), true, CS7 | PARENB, INPCK},
    {"Even_Unchecked", Line(9600, 7, 2, 0, kNoParityCheck), true, CS7 | PARENB, 0},
    {"Mark_8M1", Line(9600, 8, 3, 0), true, CS8 | PARENB | CMSPAR | PARODD, INPCK},
    {"Space_8S1", Line(9600, 8, 4, 0), true, CS8 | PARENB | CMSPAR, INPCK},
    {"TwoStopBits_6N2", Line(1200, 6, 0, 2), true, CS6 | CSTOPB, 0},
    {"OneAndHalfStopBits_5N15", Line(110, 5, 0, 1), true, CS5 | CSTOPB, 0},
    {"CtsFlow", Line(19200, 8, 0, 0, kCtsFlow), true, CS8 | CRTSCTS, 0},
    {"RtsHandshake", Line(19200, 8, 0, 0, kRtsHandshake), true, CS8 | CRTSCTS, 0},
    {"XonXoff", Line(19200, 8, 0, 0, kXonXoff), true, CS8, IXON | IXOFF},
    {"DtrOn", Line(19200, 8, 0, 0, kPlainLineFlags | (kDcbControlOn << kDcbDtrControlShift)), true, CS8, 0},
    {"FourDataBits", Line(9600, 4, 0, 0), false, 0, 0},
    {"NineDataBits", Line(9600, 9, 0, 0), false, 0, 0},
    {"UnknownParity", Line(9600, 8, 5, 0), false, 0, 0},
    {"OneAndHalfStopBitsWithEightDataBits", Line(9600, 8, 0, 1), false, 0, 0},
    {"TwoStopBitsWithFiveDataBits", Line(9600, 5, 0, 2), false, 0, 0},
    {"UnknownStopBits", Line(9600, 8, 0, 3), false, 0, 0},
    {"SpeedZero", Line(0, 8, 0, 0), false, 0, 0},
    {"DsrFlow", Line(9600, 8, 0, 0, kPlainLineFlags | kDcbOutxDsrFlow), false, 0, 0},
    {"DtrHandshake", Line(9600, 8, 0, 0, kPlainLineFlags | (kDcbControlHandshake << kDcbDtrControlShift)), false, 0,
     0},
    {"RtsToggle", Line(9600, 8, 0, 0, kPlainLineFlags | (kDcbControlToggle << kDcbRtsControlShift)), false, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, DcbToTermios2Test, testing::ValuesIn(kToTermiosCases),
                         [](const testing::TestParamInfo<ToTermiosCase>& row) { return row.param.name; });

struct ToDcbCase {
  std::string name;
  tcflag_t cflag;
  tcflag_t iflag;
  std::uint32_t ospeed;
  std::uint32_t baud;
  std::uint8_t byteSize;
  std::uint8_t parity;
  std::uint8_t stopBits;
  std::uint32_t flags;
};

class Termios2ToDcbTest : public testing::TestWithParam<ToDcbCase> {};

TEST_P(Termios2ToDcbTest, ReadsTheLine) {
  const ToDcbCase& row = GetParam();
  termios2 t{};
  t.c_cflag = row.cflag | CREAD | CLOCAL;
  t.c_iflag = row.iflag;
  t.c_ospeed = t.c_ispeed = row.ospeed;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  const DeviceControlBlock dcb = Termios2ToDcb(t);
  EXPECT_EQ(dcb.BaudRate, row.baud);
  EXPECT_EQ(dcb.ByteSize, row.byteSize);
  EXPECT_EQ(dcb.Parity, row.parity);
  EXPECT_EQ(dcb.StopBits, row.stopBits);
  EXPECT_EQ(dcb.Flags, row.flags);
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);
}

const ToDcbCase kToDcbCases[] = {
    {"FreeSpeed", BOTHER | CS8, 0, 256000, 256000, 8, 0, 0, 0x01},
    {"ClassicCodeWithoutSpeedField", B9600 | CS8, 0, 0, 9600, 8, 0, 0, 0x01},
    {"ClassicHighCode", B115200 | CS8, 0, 0, 115200, 8, 0, 0, 0x01},
    {"Odd", BOTHER | CS7 | PARENB | PARODD, INPCK, 1200, 1200, 7, 1, 0, 0x03},
    {"Even", BOTHER | CS7 | PARENB, 0, 1200, 1200, 7, 2, 0, 0x01},
    {"Mark", BOTHER | CS8 | PARENB | CMSPAR | PARODD, 0, 1200, 1200, 8, 3, 0, 0x01},
    {"Space", BOTHER | CS8 | PARENB | CMSPAR, 0, 1200, 1200, 8, 4, 0, 0x01},
    {"TwoStopBits", BOTHER | CS6 | CSTOPB, 0, 1200, 1200, 6, 0, 2, 0x01},
    {"FiveDataBitsStopBitAndHalf", BOTHER | CS5 | CSTOPB, 0, 1200, 1200, 5, 0, 1, 0x01},
    {"HardwareFlow", BOTHER | CS8 | CRTSCTS, 0, 1200, 1200, 8, 0, 0,
     0x01 | kDcbOutxCtsFlow | (kDcbControlHandshake << kDcbRtsControlShift)},
    {"SoftwareFlow", BOTHER | CS8, IXON | IXOFF, 1200, 1200, 8, 0, 0, 0x01 | kDcbOutX | kDcbInX},
};

INSTANTIATE_TEST_SUITE_P(Rows, Termios2ToDcbTest, testing::ValuesIn(kToDcbCases),
                         [](const testing::TestParamInfo<ToDcbCase>& row) { return row.param.name; });

// Every block that is accepted reads back as itself, so that the serial
// unit's comparison after applying settings sees a difference only where a
// device held less than it was given. Linux has one switch for both halves
// of the hardware handshake, so either half reads back as both.
TEST(Termios2RoundTrip, AcceptedLineSettingsReadBackUnchanged) {
  const auto hardwareFlow = [](std::uint32_t flags) {
    return (flags & kDcbOutxCtsFlow) != 0 || ((flags >> kDcbRtsControlShift) & 3u) == kDcbControlHandshake;
  };
  for (const ToTermiosCase& row : kToTermiosCases) {
    if (!row.accepted) continue;
    SCOPED_TRACE(row.name);
    termios2 out{};
    ASSERT_TRUE(DcbToTermios2(row.dcb, CookedTerminal(), out));
    const DeviceControlBlock back = Termios2ToDcb(out);
    EXPECT_EQ(back.BaudRate, row.dcb.BaudRate);
    EXPECT_EQ(back.ByteSize, row.dcb.ByteSize);
    EXPECT_EQ(back.Parity, row.dcb.Parity);
    EXPECT_EQ(back.StopBits, row.dcb.StopBits);
    EXPECT_EQ(hardwareFlow(back.Flags), hardwareFlow(row.dcb.Flags));
    EXPECT_EQ(back.Flags & (kDcbOutX | kDcbInX), row.dcb.Flags & (kDcbOutX | kDcbInX));
  }
}

}  // namespace
