// The running program as a controller sees it: control messages, the port
// list reply, the console lines, bridges opened through the control port.
#include <gtest/gtest.h>

#include <thread>

#include "tests/e2e/E2eFixture.h"
#include "tests/support/HoldingProcess.h"

namespace e2e {
namespace {

class ControlTest : public ProgramTest {};

struct ListCase {
  const char* name;
  std::vector<int> devices;
  std::string reply;
};

const ListCase kListCases[] = {
    {"TwoAndThree", {2, 3}, "0203"},
    {"Ten", {10}, "0A"},
    {"HighestListed", {128}, "80"},
    {"AboveDiscoveryIgnored", {129, 2}, "02"},
};

class ListReplyTest : public ProgramTest, public testing::WithParamInterface<ListCase> {};

TEST_P(ListReplyTest, RepliesTwoHexDigitsPerFreePort) {
  for (int com : GetParam().devices) AddDevice(com);
  Start();
  auto controller = Controller();
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(2, 0)));
  EXPECT_EQ(testsupport::ReadExactly(controller.get(), GetParam().reply.size(), 10s),
            Bytes(GetParam().reply.begin(), GetParam().reply.end()));
  EXPECT_TRUE(fProgram->WaitForOutput("PROTOCOL LIST\r\n", 5s));
}

INSTANTIATE_TEST_SUITE_P(Devices, ListReplyTest, testing::ValuesIn(kListCases),
                         [](const auto& row) { return std::string(row.param.name); });

// With no port to list nothing at all is sent; the next command still works.
TEST_F(ControlTest, EmptyListSendsNothing) {
  Start();
  auto controller = Controller();
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Concat({Message(2, 0), Message(5, 0)})));
  ASSERT_TRUE(fProgram->WaitForOutput("-------------------------\r\n", 10s));
  EXPECT_EQ(testsupport::ReadExactly(controller.get(), 1, 300ms), std::nullopt);
}

TEST_F(ControlTest, PortHeldByAnotherProgramIsLoggedAndLeftOut) {
  SKIP_UNDER_WINE("a second open of a COM port succeeds there; real Windows refuses it");
  AddDevice(1);
  AddDevice(2);
  testsupport::HoldingProcess holder(Device(2).slavePath(), /*withFlock=*/false);
  Start();
  auto controller = Controller();
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(2, 0)));
  EXPECT_EQ(testsupport::ReadExactly(controller.get(), 2, 10s), (Bytes{'0', '1'}));
  EXPECT_TRUE(fProgram->WaitForOutput("PROTOCOL LIST\r\nSerial port 2 in use\r\n", 5s));
  EXPECT_EQ(testsupport::ReadExactly(controller.get(), 1, 300ms), std::nullopt);
}

// Ignored commands, two messages in one send, a message in two parts: every
// complete message is carried out, in order, on the same connection.
TEST_F(ControlTest, FramesMessagesOutOfTheStream) {
  AddDevice(4);
  Start();
  auto controller = Controller();
  const Bytes ignored = Concat({Message(0, 4), Message(6, 4), Message(768, 5), Message(0xFFFF, 0xFFFF)});
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Concat({ignored, Message(2, 0), Message(2, 0)})));
  EXPECT_EQ(testsupport::ReadExactly(controller.get(), 4, 10s), (Bytes{'0', '4', '0', '4'}));

  ASSERT_TRUE(testsupport::SendAll(controller.get(), Bytes{0x02, 0x00}));
  EXPECT_EQ(testsupport::ReadExactly(controller.get(), 1, 500ms), std::nullopt);
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Bytes{0x00, 0x00}));
  EXPECT_EQ(testsupport::ReadExactly(controller.get(), 2, 10s), (Bytes{'0', '4'}));
  EXPECT_EQ(CountOf(Output(), "PROTOCOL LIST\r\n"), 3u);
  // Nothing of the ignored commands reached the console.
  EXPECT_EQ(Output().find("PROTOCOL COM"), std::string::npos);
}

// A controller that leaves with half a message: nothing is carried out.
TEST_F(ControlTest, IncompleteMessageAtCloseIsDropped) {
  Start();
  {
    auto controller = Controller();
    ASSERT_TRUE(testsupport::SendAll(controller.get(), Bytes{0x01, 0x00}));
  }
  auto next = Controller();
  ASSERT_TRUE(testsupport::SendAll(next.get(), Message(5, 0)));
  ASSERT_TRUE(fProgram->WaitForOutput("Main Thread alive\r\n", 5s));
  EXPECT_EQ(Output().find("PROTOCOL STOP"), std::string::npos);
  EXPECT_FALSE(fProgram->WaitForExit(200ms).has_value());
}

TEST_F(ControlTest, OutOfRangeComNumbersOnlyLogTheCommand) {
  Start();
  auto controller = Controller();
  ASSERT_TRUE(testsupport::SendAll(
      controller.get(), Concat({Message(3, 0), Message(3, 256), Message(4, 0), Message(4, 256), Message(5, 0)})));
  ASSERT_TRUE(fProgram->WaitForOutput("-------------------------\r\n", 10s));
  EXPECT_EQ(Output(),
            "PROTOCOL COM OPEN\r\nPROTOCOL COM OPEN\r\nPROTOCOL COM CLOSE\r\nPROTOCOL COM CLOSE\r\n"
            "Main Thread alive\r\n---START SERIAL THREADS LIST---\r\n---END SERIAL THREADS LIST---\r\n"
            "---AVAILABLE COM PORTS---\r\n-------------------------\r\n");
}

TEST_F(ControlTest, StatusListingWithTwoBridgesAndTwoFreePorts) {
  SKIP_UNDER_WINE("a port that a bridge holds opens again there; real Windows refuses it");
  for (int com : {3, 2, 4, 9}) AddDevice(com);
  Start();
  auto controller = Controller();
  OpenBridge(controller.get(), 2);
  OpenBridge(controller.get(), 9);
  const std::size_t from = Output().size();
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(5, 3)));
  ASSERT_TRUE(fProgram->WaitForOutput("-------------------------\r\n", 10s, from));
  const std::string listing = WithoutCheckLines(Output().substr(from));
  EXPECT_EQ(listing,
            "Main Thread alive\r\n"
            "---START SERIAL THREADS LIST---\r\n"
            "COM 2 -->ALIVE\r\n"
            "COM 9 -->ALIVE\r\n"
            "---END SERIAL THREADS LIST---\r\n"
            "---AVAILABLE COM PORTS---\r\n"
            "Serial port 2 in use\r\n"
            "Serial port 9 in use\r\n"
            "COM 3\r\n"
            "COM 4\r\n"
            "-------------------------\r\n");
}

TEST_F(ControlTest, BridgeOpenedThroughControlPortMovesDataBothWays) {
  AddDevice(5);
  Start();
  auto controller = Controller();
  OpenBridge(controller.get(), 5);
  // The bridge's thread runs from the moment it is made: its check line may
  // come before the control thread's line that it was launched.
  EXPECT_NE(WithoutCheckLines(Output()).find("PROTOCOL COM OPEN\r\nTCP Server launched\r\n"), std::string::npos);
  auto client = ConnectServed(5);
  ASSERT_TRUE(testsupport::SendAll(client.get(), Bytes{0x00, 0x7F, 0xFF}));
  EXPECT_EQ(Device(5).ReadExactly(3, 5s), (Bytes{0x00, 0x7F, 0xFF}));
  ASSERT_TRUE(Device(5).Write(Bytes{0x0D, 0x0A}));
  EXPECT_EQ(testsupport::ReadExactly(client.get(), 2, 5s), (Bytes{0x0D, 0x0A}));
  EXPECT_TRUE(fProgram->WaitForOutput("READING FROM COM\r\n0x0D 0x0A \r\n", 5s));
  EXPECT_NE(WithoutCheckLines(Output()).find("SERIAL WRITE\r\n0x00 0x7F 0xFF \r\n"), std::string::npos);
}

TEST_F(ControlTest, OpenCloseOpenStartsAFreshBridge) {
  AddDevice(6);
  Start();
  auto controller = Controller();
  OpenBridge(controller.get(), 6);
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(4, 6)));
  ASSERT_TRUE(fProgram->WaitForOutput("PROTOCOL COM CLOSE\r\n", 5s));
  ASSERT_TRUE(fProgram->WaitForOutput("TERMINATE\r\nChiusura COM\r\nRilascio COM\r\n", 5s));
  ASSERT_TRUE(Device(6).WaitUntilClosed(5s));

  OpenBridge(controller.get(), 6);
  auto client = ConnectServed(6);
  ASSERT_TRUE(Device(6).Write(Bytes{0x31}));
  EXPECT_EQ(testsupport::ReadExactly(client.get(), 1, 5s), (Bytes{0x31}));
  EXPECT_EQ(CountOf(Output(), "TCP Server launched\r\n"), 2u);
  EXPECT_FALSE(fProgram->WaitForExit(100ms).has_value());
}

TEST_F(ControlTest, CloseWithoutBridgeOnlyLogsTheCommand) {
  Start();
  auto controller = Controller();
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Concat({Message(4, 12), Message(5, 0)})));
  ASSERT_TRUE(fProgram->WaitForOutput("Main Thread alive\r\n", 5s));
  const std::string expected = "PROTOCOL COM CLOSE\r\nMain Thread alive\r\n";
  EXPECT_EQ(Output().substr(0, expected.size()), expected);
}

TEST_F(ControlTest, DuplicateOpenWarnsAndEndsTheProcess) {
  AddDevice(3);
  Start();
  auto controller = Controller();
  OpenBridge(controller.get(), 3);
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(3, 3)));
  const auto ended = fProgram->WaitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 0);
  EXPECT_NE(WithoutCheckLines(Output()).find("PROTOCOL COM OPEN\r\n***WARNING*** THREAD ALREADY STARTED!\r\n"),
            std::string::npos);
}

TEST_F(ControlTest, StopWithBridgesRunningEndsPromptly) {
  for (int com : {2, 9}) AddDevice(com);
  Start();
  auto controller = Controller();
  OpenBridge(controller.get(), 2);
  OpenBridge(controller.get(), 9);
  auto client = testsupport::ConnectLoopback(BridgePort(2), 5s);
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(1, 0)));
  const auto ended = fProgram->WaitForExit(3s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 0);
  EXPECT_NE(Output().find("PROTOCOL STOP\r\n"), std::string::npos);
}

// On a pipe the console is buffered: the end of the process still writes out
// what the buffer holds.
TEST_F(ControlTest, StopWritesOutBufferedConsole) {
  Start(testsupport::ProgramOutput::Pipe);
  auto controller = Controller();
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Concat({Message(4, 1), Message(1, 0)})));
  const auto ended = fProgram->WaitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 0);
  EXPECT_EQ(Output(), "PROTOCOL COM CLOSE\r\nPROTOCOL STOP\r\n");
}

TEST_F(ControlTest, ShortMessageThenCloseDoesNotStop) {
  Start();
  for (const Bytes& junk : {Bytes{0x01}, Bytes{0x01, 0x00}, Bytes{0x01, 0x00, 0x00}}) {
    auto controller = Controller();
    ASSERT_TRUE(testsupport::SendAll(controller.get(), junk));
  }
  auto controller = Controller();
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(2, 0)));
  ASSERT_TRUE(fProgram->WaitForOutput("PROTOCOL LIST\r\n", 5s));
  EXPECT_EQ(Output(), "PROTOCOL LIST\r\n");
}

TEST_F(ControlTest, ManyConnectionsThatVanishLeaveItServing) {
  AddDevice(7);
  Start();
  for (int i = 0; i < 200; ++i) {
    auto controller = Controller();
    if (i % 3 == 0) testsupport::SendAll(controller.get(), Bytes{0xAA, 0xBB});
  }
  auto controller = Controller();
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(2, 0)));
  EXPECT_EQ(testsupport::ReadExactly(controller.get(), 2, 10s), (Bytes{'0', '7'}));
}

// Two controllers race to open the same port: exactly one bridge is made and
// the other open finds the slot taken, which ends the process.
TEST_F(ControlTest, RacingOpensOfOnePortMakeOneBridge) {
  AddDevice(8);
  Start();
  auto first = Controller();
  auto second = Controller();
  std::thread other([&] { testsupport::SendAll(second.get(), Message(3, 8)); });
  ASSERT_TRUE(testsupport::SendAll(first.get(), Message(3, 8)));
  other.join();
  const auto ended = fProgram->WaitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 0);
  EXPECT_EQ(CountOf(Output(), "TCP Server launched\r\n"), 1u);
  EXPECT_EQ(CountOf(Output(), "***WARNING*** THREAD ALREADY STARTED!\r\n"), 1u);
}

}  // namespace
}  // namespace e2e
