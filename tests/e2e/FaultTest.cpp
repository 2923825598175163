// Peers and devices that misbehave, against the real program: a device
// pulled out mid-stream, controllers that never read or never speak (the
// ones that take real time are in LoadSlowTest.cpp). Whatever one of them does,
// the control port and the other bridges keep answering.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "tests/e2e/ReliabilityFixture.h"

namespace e2e {
namespace {

int UnreadBytes(int fd) {
  int count = 0;
  ioctl(fd, FIONREAD, &count);
  return count;
}

class FaultTest : public ReliabilityTest {};

// The device is pulled out mid-stream (its pty master closed): the process
// lives on, a close command ends the bridge and drops its client, and once
// the device is back the port opens again and carries bytes both ways.
TEST_F(FaultTest, DevicePulledOutMidStreamThenClosedAndBack) {
  AddDevice(3);
  AddDevice(2);
  Start();
  const auto controller = Controller();
  const auto before = Settled();
  OpenBridging(controller.get(), 3);
  const auto client = ServedClient(3);
  ASSERT_TRUE(Device(3).Write(Bytes{0x01, 0x02, 0x03}));
  ASSERT_EQ(testsupport::ReadExactly(client.get(), 3, 10s), (Bytes{0x01, 0x02, 0x03}));
  Device(3).Unplug();
  // Bytes to a device that is gone are lost, and harm nothing.
  EXPECT_TRUE(testsupport::SendAll(client.get(), Bytes{0x04, 0x05}));

  EXPECT_EQ(ListReply(2), (Bytes{'0', '2'}));
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(4, 3)));
  EXPECT_TRUE(DrainUntil(
      [&] {
        return WithoutCheckLines(Output()).find("TERMINATE\r\nChiusura COM\r\nRilascio COM\r\n") !=
               std::string::npos;
      },
      10s));
  EXPECT_TRUE(testsupport::ClosedByPeer(client.get(), 10s));
  ASSERT_TRUE(Running());
  ExpectCountsBackTo(before);

  fDevices.erase(3);
  AddDevice(3);
  EXPECT_EQ(ListReply(4), (Bytes{'0', '2', '0', '3'}));
  OpenBridging(controller.get(), 3);
  ExpectBridging(3, 0x31);
}

// The device is pulled out and plugged back in while its client stays
// connected: the bridge says both, and bytes flow both ways again over the
// same connection.
TEST_F(FaultTest, DevicePulledOutAndPluggedBackInKeepsItsClient) {
  AddDevice(3);
  Start();
  const auto controller = Controller();
  OpenBridging(controller.get(), 3);
  const auto client = ServedClient(3);
  const std::size_t from = Output().size();
  Device(3).Unplug();
  ASSERT_TRUE(fProgram->WaitForOutput("Device gone: COM3 (", 10s, from));
  Device(3).PlugBackIn();
  ASSERT_TRUE(fProgram->WaitForOutput("Device back: COM3 (", 10s, from));
  ASSERT_TRUE(testsupport::SendAll(client.get(), Bytes{0x41}));
  EXPECT_EQ(Device(3).ReadExactly(1, 10s), (Bytes{0x41}));
  ASSERT_TRUE(Device(3).Write(Bytes{0x42}));
  EXPECT_EQ(testsupport::ReadExactly(client.get(), 1, 10s), (Bytes{0x42}));
}

// A controller that asks for lists and never reads them, and one that
// connects and says nothing: every other controller is still answered.
TEST_F(FaultTest, ControllersThatNeverReadOrNeverSpeakHoldUpNoOther) {
  AddDevice(6);
  Start();
  const auto before = Settled();
  {
    const auto silent = Controller();
    const auto deaf = ConnectWithSmallReceiveBuffer(fControlPort);
    ASSERT_TRUE(deaf.valid());
    Bytes lists;
    for (int i = 0; i < 2000; ++i) lists = Concat({lists, Message(2, 0)});
    ASSERT_TRUE(testsupport::SendAll(deaf.get(), lists));
    ASSERT_TRUE(DrainUntil([&] { return UnreadBytes(deaf.get()) > 0; }, 10s));

    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE("controller " + std::to_string(i));
      const auto other = Controller();
      const std::size_t from = Output().size();
      ASSERT_TRUE(testsupport::SendAll(other.get(), Concat({Message(5, 0), Message(2, 0)})));
      EXPECT_TRUE(fProgram->WaitForOutput("Main Thread alive\r\n", 10s, from));
      const auto reply = testsupport::ReadExactly(other.get(), 2, 3s);
      if (reply != Bytes{'0', '6'}) {
        // The deaf controller's lists may still be running: two lists at
        // once can each see the other's probe as a port in use, and the
        // one that does sends nothing.
        EXPECT_FALSE(reply.has_value());
        EXPECT_NE(Output().find("Serial port 6 in use\r\n", from), std::string::npos)
            << "no reply, and COM6 was free";
      }
    }
    EXPECT_GT(UnreadBytes(deaf.get()), 0);
  }
  ExpectCountsBackTo(before);
  EXPECT_TRUE(Running());
}

}  // namespace
}  // namespace e2e
