#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "tests/telnet/FakeSerialControl.h"
#include "tests/telnet/TelnetBytes.h"

namespace {

using namespace telnet_test;

constexpr std::uint8_t kCts = 0x10;
constexpr std::uint8_t kDsr = 0x20;
constexpr std::uint8_t kRi = 0x40;
constexpr std::uint8_t kCd = 0x80;

Bytes Poll(telnet::ComPortServer& server) {
  Bytes out;
  server.Poll(out);
  return out;
}

class NotifyTest : public testing::Test {
 protected:
  FakeSerialControl serial;
  telnet::ComPortServer server{serial};
};

TEST_F(NotifyTest, NothingBeforeTheOptionIsAgreed) {
  serial.modemLines = kCts;
  serial.lineEvents = 0x10;
  server.Greeting();
  Send(server, {telnet::kIac, telnet::kDo, telnet::kOptionBinary});
  EXPECT_TRUE(Poll(server).empty());
  serial.modemLines = kDsr;
  EXPECT_TRUE(Poll(server).empty());
}

TEST_F(NotifyTest, ModemLinesFirstWholeThenChangesWithTheirDeltas) {
  serial.modemLines = kCts | kDsr;
  Agree(server);
  EXPECT_EQ(Poll(server), ComPort({107, kCts | kDsr}));
  EXPECT_TRUE(Poll(server).empty());
  serial.modemLines = kDsr;  // CTS falls
  EXPECT_EQ(Poll(server), ComPort({107, kDsr | 0x01}));
  serial.modemLines = kDsr | kCd;  // CD rises
  EXPECT_EQ(Poll(server), ComPort({107, kDsr | kCd | 0x08}));
  serial.modemLines = kDsr | kCd | kRi;  // RI rises: no delta bit of its own
  EXPECT_EQ(Poll(server), ComPort({107, kDsr | kCd | kRi}));
  serial.modemLines = kCd;  // RI's trailing edge, and DSR falls
  EXPECT_EQ(Poll(server), ComPort({107, kCd | 0x04 | 0x02}));
  EXPECT_TRUE(Poll(server).empty());
}

// A line that changed and changed back between two looks: the device
// counted the changes, and the client hears of them, within its mask.
TEST_F(NotifyTest, ChangesTooShortForTwoLooksAreReported) {
  serial.modemLines = kCts | kDsr;
  Agree(server);
  EXPECT_EQ(Poll(server), ComPort({107, kCts | kDsr}));
  const std::pair<std::uint8_t, std::uint8_t> pulses[] = {{0x01, kCts | kDsr | 0x01},
                                                          {0x08, kCts | kDsr | 0x08},
                                                          {0x04, kCts | kDsr | 0x04},
                                                          {0x03, kCts | kDsr | 0x03}};
  for (const auto& [seen, note] : pulses) {
    serial.modemChanges = seen;
    EXPECT_EQ(Poll(server), ComPort({107, note}));
    EXPECT_TRUE(Poll(server).empty());
  }
  Send(server, ComPort({11, kCts | kDsr | 0x01}));
  EXPECT_EQ(Poll(server), ComPort({107, kCts | kDsr}));
  serial.modemChanges = 0x08;  // CD is outside the mask
  EXPECT_TRUE(Poll(server).empty());
}

// A client that polls (it sends NOTIFY-MODEMSTATE itself) is answered at
// once with the lines within its mask.
TEST_F(NotifyTest, APollIsAnsweredAtOnce) {
  serial.modemLines = kCts | kCd;
  Agree(server);
  EXPECT_EQ(Send(server, ComPort({7})).toClient, ComPort({107, kCts | kCd}));
  Send(server, ComPort({11, kCd}));
  EXPECT_EQ(Send(server, ComPort({7})).toClient, ComPort({107, kCd}));
}

TEST_F(NotifyTest, OnlyChangesWithinTheMask) {
  serial.modemLines = kCts;
  Agree(server);
  EXPECT_EQ(Send(server, ComPort({11, kCts | 0x01})).toClient, ComPort({111, kCts | 0x01}));
  // After a new mask the lines are reported whole once.
  EXPECT_EQ(Poll(server), ComPort({107, kCts}));
  serial.modemLines = kCts | kDsr | kCd;
  EXPECT_TRUE(Poll(server).empty());
  serial.modemLines = kDsr | kCd;
  EXPECT_EQ(Poll(server), ComPort({107, 0x01}));
  Send(server, ComPort({11, 0}));
  serial.modemLines = kCts;
  EXPECT_TRUE(Poll(server).empty());
  EXPECT_TRUE(Poll(server).empty());
}

TEST_F(NotifyTest, DeviceWithoutModemLinesSendsNothing) {
  Agree(server);
  EXPECT_TRUE(Poll(server).empty());
  EXPECT_TRUE(Poll(server).empty());
}

TEST_F(NotifyTest, LineEventsWithinTheMask) {
  Agree(server);
  serial.lineEvents = 0x10;  // a break, but the client has asked for no events
  EXPECT_TRUE(Poll(server).empty());
  Send(server, ComPort({10, 0x0C}));  // parity and framing errors
  serial.lineEvents = 0x10 | 0x08;
  EXPECT_EQ(Poll(server), ComPort({106, 0x08}));
  EXPECT_TRUE(Poll(server).empty());
}

TEST_F(NotifyTest, LineEventsBeforeTheAgreementAreNotReportedLater) {
  server.Greeting();
  Send(server, ComPort({10, 0xFF, 0xFF}));
  serial.lineEvents = 0x02;
  EXPECT_TRUE(Poll(server).empty());
  Send(server, kClientAgrees);
  EXPECT_TRUE(Poll(server).empty());
}

// FLOWCONTROL-SUSPEND holds device data and notifications back until
// FLOWCONTROL-RESUME; neither is answered. What changed meanwhile is
// reported after the resume.
TEST_F(NotifyTest, SuspendAndResume) {
  serial.modemLines = kCts;
  Agree(server);
  EXPECT_EQ(Poll(server), ComPort({107, kCts}));
  EXPECT_FALSE(server.Suspended());
  const Exchange suspend = Send(server, Join({{'a'}, ComPort({8}), {'b'}}));
  EXPECT_TRUE(server.Suspended());
  EXPECT_TRUE(suspend.toClient.empty());
  EXPECT_EQ(suspend.toDevice, (Bytes{'a', 'b'}));  // only the server's sending stops
  serial.modemLines = 0;
  EXPECT_TRUE(Poll(server).empty());
  // Requests are still carried out and answered.
  EXPECT_EQ(Send(server, ComPort({2, 0})).toClient, ComPort({102, 8}));
  EXPECT_TRUE(server.Suspended());
  EXPECT_TRUE(Send(server, ComPort({9})).toClient.empty());
  EXPECT_FALSE(server.Suspended());
  EXPECT_EQ(Poll(server), ComPort({107, 0x01}));
}

TEST_F(NotifyTest, ResumeWithoutSuspendAndSuspendTwice) {
  Agree(server);
  Send(server, ComPort({9}));
  EXPECT_FALSE(server.Suspended());
  Send(server, Join({ComPort({8}), ComPort({8})}));
  EXPECT_TRUE(server.Suspended());
  Send(server, ComPort({9}));
  EXPECT_FALSE(server.Suspended());
}

// The connection's thread changes masks and suspends while the worker
// polls and asks Suspended: what both see must be free of races (this test
// finds them under ThreadSanitizer), and every notification stays whole.
TEST_F(NotifyTest, ConnectionAndWorkerThreadsTogether) {
  serial.modemLines = kCts;
  Agree(server);
  std::thread worker([this] {
    for (int pass = 0; pass < 2000; ++pass) {
      const Bytes sent = Poll(server);
      if (!sent.empty()) {
        ASSERT_GE(sent.size(), 7u);
        EXPECT_EQ(sent[3], 107);
      }
      static_cast<void>(server.Suspended());
    }
  });
  for (int turn = 0; turn < 500; ++turn) {
    Send(server, Join({ComPort({11, static_cast<std::uint8_t>(turn % 2 ? 0xF0 : 0x0F)}), ComPort({8}),
                       ComPort({10, 0x10}), ComPort({9})}));
  }
  worker.join();
  EXPECT_FALSE(server.Suspended());
}

}  // namespace
