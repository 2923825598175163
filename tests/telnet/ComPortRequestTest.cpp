#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/telnet/FakeSerialControl.h"
#include "tests/telnet/TelnetBytes.h"

namespace {

using namespace telnet_test;

struct RequestCase {
  const char* name;
  Bytes request;  // what the client sends
  Bytes answer;   // exactly what the server answers
  // The device afterwards (the fake starts at 256000 8N1, no flow, all off).
  telnet::LineState line;
  telnet::ControlState control;
};

constexpr telnet::LineState kStartLine{256000, 8, 1, 1};
constexpr telnet::ControlState kStartControl{};

telnet::LineState WithRate(std::uint32_t rate) { return {rate, 8, 1, 1}; }
telnet::LineState WithLine(std::uint8_t data, std::uint8_t parity, std::uint8_t stop) {
  return {256000, data, parity, stop};
}
telnet::ControlState WithControl(std::uint8_t out, std::uint8_t in, bool brk, bool dtr, bool rts) {
  return {out, in, brk, dtr, rts};
}

const RequestCase kRequests[] = {
    {"SignatureAsked", ComPort({0}), ComPort({100, 'c', 'o', 'm', 'b', 'r', 'i', 'd', 'g', 'e'}), kStartLine,
     kStartControl},
    {"ClientsSignatureIsOnlyTaken", ComPort({0, 'p', 'y'}), {}, kStartLine, kStartControl},
    {"BaudRateSet", ComPort({1, 0x00, 0x01, 0xC2, 0x00}), ComPort({101, 0x00, 0x01, 0xC2, 0x00}), WithRate(115200),
     kStartControl},
    {"BaudRateAsked", ComPort({1, 0, 0, 0, 0}), ComPort({101, 0x00, 0x03, 0xE8, 0x00}), kStartLine, kStartControl},
    {"BaudRateWith255BothWays", ComPort({1, 0x00, 0x01, 0xC2, 0xFF, 0xFF}),
     ComPort({101, 0x00, 0x01, 0xC2, 0xFF, 0xFF}), WithRate(115455), kStartControl},
    {"BaudRateTheDeviceRefuses", ComPort({1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
     ComPort({101, 0x00, 0x03, 0xE8, 0x00}), kStartLine, kStartControl},
    {"BaudRateShort", ComPort({1, 0x01, 0xC2}), ComPort({101, 0x00, 0x03, 0xE8, 0x00}), kStartLine, kStartControl},
    {"BaudRateLong", ComPort({1, 0, 0, 0x25, 0x80, 0}), ComPort({101, 0x00, 0x03, 0xE8, 0x00}), kStartLine,
     kStartControl},
    {"DataSizeSet", ComPort({2, 7}), ComPort({102, 7}), WithLine(7, 1, 1), kStartControl},
    {"DataSizeAsked", ComPort({2, 0}), ComPort({102, 8}), kStartLine, kStartControl},
    {"DataSize42", ComPort({2, 42}), ComPort({102, 8}), kStartLine, kStartControl},
    {"DataSize4", ComPort({2, 4}), ComPort({102, 8}), kStartLine, kStartControl},
    {"DataSizeEmpty", ComPort({2}), ComPort({102, 8}), kStartLine, kStartControl},
    {"ParityEven", ComPort({3, 3}), ComPort({103, 3}), WithLine(8, 3, 1), kStartControl},
    {"ParitySpace", ComPort({3, 5}), ComPort({103, 5}), WithLine(8, 5, 1), kStartControl},
    {"ParityAsked", ComPort({3, 0}), ComPort({103, 1}), kStartLine, kStartControl},
    {"Parity6", ComPort({3, 6}), ComPort({103, 1}), kStartLine, kStartControl},
    {"StopSizeTwo", ComPort({4, 2}), ComPort({104, 2}), WithLine(8, 1, 2), kStartControl},
    {"StopSizeOneAndAHalf", ComPort({4, 3}), ComPort({104, 3}), WithLine(8, 1, 3), kStartControl},
    {"StopSizeAsked", ComPort({4, 0}), ComPort({104, 1}), kStartLine, kStartControl},
    {"StopSize255", ComPort({4, 0xFF, 0xFF}), ComPort({104, 1}), kStartLine, kStartControl},
    {"OutboundFlowAsked", ComPort({5, 0}), ComPort({105, 1}), kStartLine, kStartControl},
    {"OutboundXonXoff", ComPort({5, 2}), ComPort({105, 2}), kStartLine, WithControl(2, 15, false, false, false)},
    {"OutboundHardware", ComPort({5, 3}), ComPort({105, 3}), kStartLine, WithControl(3, 16, false, false, false)},
    {"OutboundNone", ComPort({5, 1}), ComPort({105, 1}), kStartLine, kStartControl},
    {"BreakAsked", ComPort({5, 4}), ComPort({105, 6}), kStartLine, kStartControl},
    {"BreakOn", ComPort({5, 5}), ComPort({105, 5}), kStartLine, WithControl(1, 14, true, false, false)},
    {"BreakOff", ComPort({5, 6}), ComPort({105, 6}), kStartLine, kStartControl},
    {"DtrAsked", ComPort({5, 7}), ComPort({105, 9}), kStartLine, kStartControl},
    {"DtrOn", ComPort({5, 8}), ComPort({105, 8}), kStartLine, WithControl(1, 14, false, true, false)},
    {"DtrOff", ComPort({5, 9}), ComPort({105, 9}), kStartLine, kStartControl},
    {"RtsAsked", ComPort({5, 10}), ComPort({105, 12}), kStartLine, kStartControl},
    {"RtsOn", ComPort({5, 11}), ComPort({105, 11}), kStartLine, WithControl(1, 14, false, false, true)},
    {"RtsOff", ComPort({5, 12}), ComPort({105, 12}), kStartLine, kStartControl},
    {"InboundFlowAsked", ComPort({5, 13}), ComPort({105, 14}), kStartLine, kStartControl},
    {"InboundXonXoff", ComPort({5, 15}), ComPort({105, 15}), kStartLine, WithControl(1, 15, false, false, false)},
    {"InboundHardware", ComPort({5, 16}), ComPort({105, 16}), kStartLine, WithControl(1, 16, false, false, false)},
    {"DcdFlowIsNotDone", ComPort({5, 17}), ComPort({105, 1}), kStartLine, kStartControl},
    {"DtrFlowIsNotDone", ComPort({5, 18}), ComPort({105, 14}), kStartLine, kStartControl},
    {"DsrFlowIsNotDone", ComPort({5, 19}), ComPort({105, 1}), kStartLine, kStartControl},
    {"ControlValue200", ComPort({5, 200}), ComPort({105, 1}), kStartLine, kStartControl},
    {"ControlEmpty", ComPort({5}), ComPort({105, 1}), kStartLine, kStartControl},
    // A client's NOTIFY-LINESTATE means nothing; its NOTIFY-MODEMSTATE is a
    // poll, answered with the lines (a device that cannot tell: all down).
    {"ClientsLineStateIgnoredItsModemStateAnswered", Join({ComPort({6, 0x10}), ComPort({7, 0x30})}),
     ComPort({107, 0}), kStartLine, kStartControl},
    {"LineStateMask", ComPort({10, 0x1E}), ComPort({110, 0x1E}), kStartLine, kStartControl},
    {"ModemStateMask255", ComPort({11, 0xFF, 0xFF}), ComPort({111, 0xFF, 0xFF}), kStartLine, kStartControl},
    {"UnknownCodes",
     Join({ComPort({13, 1}), ComPort({99}), ComPort({105, 1}), ComPort({255, 255, 1})}),
     {},
     kStartLine,
     kStartControl},
    {"EmptyComPortSubnegotiation", ComPort({}), {}, kStartLine, kStartControl},
    {"OtherOptionsSubnegotiation",
     {telnet::kIac, telnet::kSb, 24, 1, 2, 3, telnet::kIac, telnet::kSe},
     {},
     kStartLine,
     kStartControl},
    {"TwoRequestsInOneReceive", Join({ComPort({2, 6}), ComPort({3, 2})}),
     Join({ComPort({102, 6}), ComPort({103, 2})}), WithLine(6, 2, 1), kStartControl},
};

class RequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, AnswerAndDevice) {
  FakeSerialControl serial;
  telnet::ComPortServer server(serial);
  Agree(server);
  const Exchange out = Send(server, GetParam().request);
  EXPECT_EQ(out.toClient, GetParam().answer);
  EXPECT_TRUE(out.toDevice.empty());
  EXPECT_EQ(serial.line, GetParam().line);
  EXPECT_EQ(serial.control, GetParam().control);
  EXPECT_FALSE(serial.outOfRange);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestTest, testing::ValuesIn(kRequests),
                         [](const auto& row) { return std::string(row.param.name); });

// Asking changes nothing on the device; malformed or undefined values never
// reach it.
TEST(RequestTest, AskingAndRefusingWriteNothing) {
  FakeSerialControl serial;
  telnet::ComPortServer server(serial);
  Agree(server);
  Send(server, Join({ComPort({1, 0, 0, 0, 0}), ComPort({1, 5}), ComPort({2, 0}), ComPort({2, 42}), ComPort({3, 0}),
                     ComPort({3, 9}), ComPort({4, 0}), ComPort({4, 7}), ComPort({5, 0}), ComPort({5, 4}),
                     ComPort({5, 7}), ComPort({5, 10}), ComPort({5, 13}), ComPort({5, 17}), ComPort({5, 18}),
                     ComPort({5, 19}), ComPort({5, 20})}));
  EXPECT_EQ(serial.lineWrites, 0);
  EXPECT_EQ(serial.controlWrites, 0);
}

// A device that cannot do what is asked (a pseudo-terminal: 8 data bits, no
// parity) shows it in the answer, and the server goes on serving.
struct RefusalCase {
  const char* name;
  Bytes request;
  Bytes answer;
};

const RefusalCase kRefusals[] = {
    {"SevenDataBits", ComPort({2, 7}), ComPort({102, 8})},
    {"FiveDataBits", ComPort({2, 5}), ComPort({102, 8})},
    {"OddParity", ComPort({3, 2}), ComPort({103, 1})},
    {"MarkParity", ComPort({3, 4}), ComPort({103, 1})},
    {"RateAboveTheDevice", ComPort({1, 0x10, 0, 0, 0}), ComPort({101, 0x00, 0x03, 0xE8, 0x00})},
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, AnswerShowsWhatIsInForce) {
  FakeSerialControl serial(true);
  telnet::ComPortServer server(serial);
  Agree(server);
  EXPECT_EQ(Send(server, GetParam().request).toClient, GetParam().answer);
  EXPECT_EQ(serial.line, kStartLine);
  // Still serving: a change the device can make is made and answered.
  EXPECT_EQ(Send(server, ComPort({1, 0, 0, 0x25, 0x80})).toClient, ComPort({101, 0, 0, 0x25, 0x80}));
  EXPECT_EQ(serial.line.baudRate, 9600u);
}

INSTANTIATE_TEST_SUITE_P(PseudoTerminal, RefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& row) { return std::string(row.param.name); });

struct PurgeCase {
  std::uint8_t which;
  bool fromDevice;
  bool toDevice;
};

TEST(PurgeTest, EachBufferAsNamed) {
  for (const PurgeCase row : {PurgeCase{1, true, false}, PurgeCase{2, false, true}, PurgeCase{3, true, true}}) {
    SCOPED_TRACE(static_cast<int>(row.which));
    FakeSerialControl serial;
    telnet::ComPortServer server(serial);
    Agree(server);
    const Exchange out = Send(server, Join({{'a', 'b'}, ComPort({12, row.which}), {'c', 'd'}}));
    EXPECT_EQ(out.toClient, ComPort({112, row.which}));
    ASSERT_EQ(serial.purges.size(), 1u);
    EXPECT_EQ(serial.purges[0], std::make_pair(row.fromDevice, row.toDevice));
    // Data decoded before a purge of the transmit buffer is not yet sent:
    // it is purged too; before a purge of the receive buffer alone it goes
    // out first. Data after it goes out.
    EXPECT_EQ(serial.handedOn, row.toDevice ? Bytes{} : (Bytes{'a', 'b'}));
    EXPECT_EQ(out.toDevice, (Bytes{'c', 'd'}));
  }
}

// A client waits for the answer to every purge it sends: one that names no
// buffer, or has the wrong length, purges nothing and is answered with 0.
TEST(PurgeTest, NoBufferNamedPurgesNothingAndIsAnswered) {
  const std::pair<const char*, Bytes> rows[] = {{"Zero", ComPort({12, 0})},
                                                {"Four", ComPort({12, 4})},
                                                {"Empty", ComPort({12})},
                                                {"TwoValues", ComPort({12, 1, 2})}};
  for (const auto& [name, request] : rows) {
    SCOPED_TRACE(name);
    FakeSerialControl serial;
    telnet::ComPortServer server(serial);
    Agree(server);
    const Exchange out = Send(server, Join({{'a'}, request, {'b'}}));
    EXPECT_EQ(out.toClient, ComPort({112, 0}));
    EXPECT_TRUE(serial.purges.empty());
    EXPECT_EQ(out.toDevice, (Bytes{'a', 'b'}));
  }
}

// A client sets the frame one field at a time, data size before stop size:
// every valid final frame is reached from every other, and only a frame
// the device cannot have is refused, whatever stood before.
struct FrameCase {
  const char* name;
  telnet::LineState from;
  std::uint8_t dataSize, stopSize;  // asked, in this order
  std::uint8_t dataAnswer, stopAnswer;
};

TEST(FrameOrderTest, DataSizeThenStopSizeReachesEveryValidFrame) {
  const FrameCase rows[] = {
      {"Five15ToEight2", WithLine(5, 1, 3), 8, 2, 8, 2},
      {"Eight2ToFive15", WithLine(8, 1, 2), 5, 3, 5, 3},
      {"Five15ToEight1", WithLine(5, 1, 3), 8, 1, 8, 1},
      {"Eight2ToSix2", WithLine(8, 1, 2), 6, 2, 6, 2},
      {"Eight1ToFive15", WithLine(8, 1, 1), 5, 3, 5, 3},
      {"Eight1ToFive2IsRefused", WithLine(8, 1, 1), 5, 2, 5, 1},
      {"Eight1ToSeven15IsRefused", WithLine(8, 1, 1), 7, 3, 7, 1},
  };
  for (const FrameCase& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSerialControl serial;
    serial.uartFrames = true;
    serial.line = row.from;
    telnet::ComPortServer server(serial);
    Agree(server);
    EXPECT_EQ(Send(server, ComPort({2, row.dataSize})).toClient, ComPort({102, row.dataAnswer}));
    EXPECT_EQ(Send(server, ComPort({4, row.stopSize})).toClient, ComPort({104, row.stopAnswer}));
    EXPECT_EQ(serial.line, WithLine(row.dataAnswer, 1, row.stopAnswer));
  }
}

// Bytes the client sent before a change of the line leave on the old line,
// those after it on the new one.
TEST(OrderTest, DataBeforeARequestGoesOutBeforeTheRequestTakesEffect) {
  FakeSerialControl serial;
  telnet::ComPortServer server(serial);
  Agree(server);
  const Exchange out = Send(server, Join({{'o', 'l', 'd'}, ComPort({1, 0, 0, 0x25, 0x80}), {'n', 'e', 'w'}}));
  EXPECT_EQ(serial.handedOn, (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(serial.lineWhenHandedOn.baudRate, 256000u);
  EXPECT_EQ(serial.line.baudRate, 9600u);
  EXPECT_EQ(out.toDevice, (Bytes{'n', 'e', 'w'}));
}

}  // namespace
