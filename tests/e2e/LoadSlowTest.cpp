// The real program under load, and faults that take real time: thousands of
// control connections carrying junk beside busy controllers, a thousand
// open/close cycles of one bridge, a device flooding a client that reads
// nothing, a client that vanishes without FIN, a device that vanishes and
// leaves its bridge to the time-out. Descriptors,
// threads and memory of the process are read from /proc before and after.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/ReliabilityFixture.h"
#include "tests/support/RealTime.h"
#include "tests/support/TcpTable.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes a careless or hostile peer might send: 0 to 12 random bytes, so
// partial messages and commands that do nothing. The few groups that would
// be real commands (1 to 5) are turned into ignored ones: stop and open
// would legitimately end the process or start bridges, and a list or status
// would upset the count of port probes below.
std::vector<Bytes> JunkConnections(int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<Bytes> junk(static_cast<std::size_t>(count));
  for (Bytes& bytes : junk) {
    bytes.resize(static_cast<std::size_t>(length(random)));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(random));
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      if (bytes[at + 1] == 0 && bytes[at] >= 1 && bytes[at] <= 5) bytes[at + 1] = 0x80;
    }
  }
  return junk;
}

// Everything a peer sends until it closes its side; nullopt when the
// connection fails or is reset instead, or nothing moves for 5 minutes.
std::optional<Bytes> ReadToOrderlyEnd(int fd) {
  const timeval limit{300, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Bytes all;
  for (;;) {
    std::uint8_t piece[4096];
    const ssize_t n = recv(fd, piece, sizeof piece, 0);
    if (n == 0) return all;
    if (n < 0) return std::nullopt;
    all.insert(all.end(), piece, piece + n);
  }
}

class LoadTest : public ReliabilityTest {};

TEST_F(LoadTest, JunkConnectionsBesideFiftyBusyControllers) {
  constexpr int kConnections = testsupport::LoadRounds(10000, 2000);
  // More senders than the listen backlog (15): the accept queue overflows,
  // the kernel drops SYNs (the client sends them again 1, 3, 7, 15, 31 and
  // 63 s later, hence the long connect deadline: on a loaded machine a
  // sanitizer build has seen a connect outlast the fifth) and answers with
  // SYN cookies.
  constexpr int kSenders = 32;
  constexpr int kControllers = 50;
  constexpr int kRounds = 20;
  AddDevice(1);
  Start();
  ASSERT_EQ(ListReply(2), (Bytes{'0', '1'}));
  const auto before = Settled();

  const std::vector<Bytes> junk = JunkConnections(kConnections, 20261215);
  std::atomic<int> next{0};
  std::atomic<int> unconnected{0};
  std::atomic<int> wrongReplies{0};
  std::vector<testsupport::UniqueFd> controllers;
  for (int c = 0; c < kControllers; ++c) controllers.push_back(Controller());
  std::atomic<int> running{kSenders + kControllers};
  std::vector<std::thread> threads;
  const auto started = Clock::now();
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < kConnections;) {
        const auto connection = testsupport::ConnectLoopback(fControlPort, 70s);
        if (!connection.valid()) {
          ++unconnected;
          continue;
        }
        testsupport::SendAll(connection.get(), junk[static_cast<std::size_t>(i)]);
      }
      --running;
    });
  }
  // The controllers (connected one after the other before the load, so
  // that none meets a full accept queue) each send all their rounds at
  // once, end their side and read every reply until the program closes:
  // only whole "01" replies may come, and the end must be an orderly close.
  // A list can miss COM 1 while another controller's probe holds it open
  // for a moment; discovery then logs the port as in use, so every probe is
  // accounted for below.
  std::atomic<int> listed{0};
  for (int c = 0; c < kControllers; ++c) {
    threads.emplace_back([&, fd = controllers[static_cast<std::size_t>(c)].get()] {
      Bytes rounds;
      for (int r = 0; r < kRounds; ++r) rounds = Concat({rounds, Message(5, 0), Message(2, 0)});
      std::optional<Bytes> replies;
      if (testsupport::SendAll(fd, rounds) && shutdown(fd, SHUT_WR) == 0) replies = ReadToOrderlyEnd(fd);
      bool whole = replies && replies->size() % 2 == 0 && replies->size() <= 2u * kRounds;
      for (std::size_t at = 0; whole && at < replies->size(); at += 2) {
        whole = (*replies)[at] == '0' && (*replies)[at + 1] == '1';
      }
      if (whole) {
        listed += static_cast<int>(replies->size() / 2);
      } else {
        ++wrongReplies;
      }
      --running;
    });
  }
  const bool finished = DrainUntil([&] { return running == 0; }, 15min);
  for (auto& t : threads) t.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  ASSERT_TRUE(finished);

  EXPECT_EQ(unconnected, 0);
  EXPECT_EQ(wrongReplies, 0);
  EXPECT_TRUE(Running());
  EXPECT_EQ(ListReply(2), (Bytes{'0', '1'}));
  const std::size_t rounds = kControllers * kRounds;
  EXPECT_EQ(CountOf(Output(), "Main Thread alive\r\n"), rounds) << "status listings lost or added by junk";
  // Every probe of COM 1 (one per list, one per status listing) either
  // found it free (a reply "01", a line "COM 1") or logged it as in use.
  // A probe that a loaded machine kept past its time limit is left out and
  // said so.
  EXPECT_EQ(static_cast<std::size_t>(listed) + CountOf(Output(), "\nCOM 1\r\n") +
                CountOf(Output(), "Serial port 1 in use\r\n") +
                CountOf(Output(), "Serial port 1 did not answer\r\n"),
            2 * rounds);
  // Every connection the program served has ended, except those the kernel
  // made on its own from SYN cookies: a second server end for a junk
  // connection that another end had already served and closed (the client is
  // in TIME_WAIT). The program accepts it like any connection; nothing ever
  // arrives on it, and the client's TIME_WAIT answers its keepalive probes,
  // so it is held like a controller that connects and says nothing. Those
  // are told apart by their client end and counted, not waited for.
  // Each such connection holds two descriptors: its socket and the event
  // that wakes its receive when the program shuts it down.
  std::size_t stale = 0;
  testsupport::ProcessStats after;
  const auto deadline = Clock::now() + 30s;
  for (;;) {
    stale = testsupport::AcceptedEndsOfClosedClients(fControlPort);
    after = Stats();
    const bool settled =
        after.descriptors == before.descriptors + 2 * stale && after.threads == before.threads + stale;
    if (settled || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(50ms);
  }
  const std::string figures = "before: " + before.Describe() + "; after: " + after.Describe() + "; " +
                              std::to_string(stale) + " ends of closed clients";
  EXPECT_EQ(after.descriptors, before.descriptors + 2 * stale) << figures;
  EXPECT_EQ(after.threads, before.threads + stale) << figures;
  std::cout << kConnections << " junk connections and " << kControllers << " x " << kRounds
            << " alive+list rounds in " << took.count() << " ms; " << listed << " lists answered 01, "
            << CountOf(Output(), "Serial port 1 in use\r\n") << " probes found COM 1 in use; " << figures
            << std::endl;
}

TEST_F(LoadTest, OpenCloseCyclesOfOneBridgeLeakNothing) {
  constexpr int kCycles = testsupport::LoadRounds(300, 100);
  constexpr int kWarmUp = testsupport::LoadRounds(100, 20);
  AddDevice(1);
  Start();
  const auto controller = Controller();
  const auto idle = Settled();
  testsupport::ProcessStats warm;
  const auto started = Clock::now();
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_NO_FATAL_FAILURE(OpenBridging(controller.get(), 1));
    const auto client = ServedClient(1, static_cast<std::uint8_t>(cycle));
    const Bytes fromDevice{static_cast<std::uint8_t>(cycle >> 8), 0x55};
    ASSERT_TRUE(Device(1).Write(fromDevice));
    ASSERT_EQ(testsupport::ReadExactly(client.get(), 2, 10s), fromDevice);
    ASSERT_NO_FATAL_FAILURE(CloseBridge(controller.get(), 1));
    ASSERT_TRUE(testsupport::ClosedByPeer(client.get(), 10s));
    if (cycle == kWarmUp) {
      ExpectCountsBackTo(idle);
      warm = Stats();
    }
    // The console is read here only; a long cycle run must not let it fill.
    Output();
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  ExpectCountsBackTo(idle);
  const auto end = Stats();
  EXPECT_EQ(CountOf(Output(), "TCP Server launched\r\n"), static_cast<std::size_t>(kCycles));
  EXPECT_EQ(CountOf(Output(), "TERMINATE\r\nChiusura COM\r\nRilascio COM\r\n"), static_cast<std::size_t>(kCycles));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // After the warm-up every allocator arena (8 per core at most) and the
  // thread-stack cache have reached their working size; 200 more cycles of
  // three threads each may move RSS by a few pages, while a leak of a
  // few kilobytes per cycle would add more than 512 KiB. (Under the sanitizers freed memory
  // is held in quarantine and RSS says nothing; they check leaks themselves.)
  EXPECT_LE(end.rssKiB, warm.rssKiB + 512)
      << "after warm-up: " << warm.Describe() << "; at the end: " << end.Describe();
#endif
  std::cout << kCycles << " cycles in " << took.count() << " ms; idle: " << idle.Describe() << "; after " << kWarmUp
            << ": " << warm.Describe() << "; after " << kCycles << ": " << end.Describe() << std::endl;
}

// The device floods a client that reads nothing: the bridge's worker ends up
// blocked in its send, and the device's writes stall. Meanwhile the control
// port and another bridge work. A close command ends the stalled bridge
// while its client still reads nothing.
TEST_F(LoadTest, FloodIntoAClientThatStopsReadingHoldsUpOnlyItsOwnBridge) {
  // Under a sanitizer and the suite's load, the test's own steps (the flood's
  // dump read back from the console) outlast the other bridge's 60 s silence
  // limit and then the watchdog; the normal build runs it.
  if (COMBRIDGE_SANITIZED) GTEST_SKIP() << "outlasts the silence limit and the watchdog under a sanitizer";
  AddDevice(1);
  AddDevice(2);
  Start();
  const auto controller = Controller();
  OpenBridging(controller.get(), 1);
  auto stalled = ConnectWithSmallReceiveBuffer(BridgePort(1));
  ASSERT_TRUE(stalled.valid());
  ASSERT_TRUE(testsupport::SendAll(stalled.get(), Bytes{0xEE}));
  ASSERT_EQ(Device(1).ReadExactly(1, 10s), Bytes{0xEE});

  // Flood in small pieces, draining the console between them, until no
  // piece has gone in for 5 s: then the bridge reads nothing more from the
  // device, and not because its console is full (5 s leave a slow build
  // time to dump what it has read).
  const Bytes piece(256, 0x5A);
  std::size_t flooded = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - lastProgress < 5s && flooded < 64u * 1024 * 1024) {
    if (Device(1).Write(piece, 10ms)) {
      flooded += piece.size();
      lastProgress = std::chrono::steady_clock::now();
    }
    Output();
  }
  ASSERT_LT(flooded, 64u * 1024 * 1024) << "the bridge kept reading into a client that reads nothing";
  std::cout << "the device's writes stalled after " << flooded << " bytes" << std::endl;

  EXPECT_EQ(ListReply(2), (Bytes{'0', '2'}));
  OpenBridging(controller.get(), 2);
  ExpectBridging(2, 0x42);
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(5, 0)));
  ASSERT_TRUE(fProgram->WaitForOutput("---END SERIAL THREADS LIST---\r\n", 10s));

  // The stalled client stays connected and reads nothing throughout. (The
  // bound here is loose for a loaded sanitizer build; the bridge benchmark
  // measures the time itself.)
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(4, 1)));
  ASSERT_TRUE(DrainUntil([&] { return Device(1).WaitUntilClosed(10ms); }, 10s))
      << "the close did not end a bridge whose client reads nothing";
  std::cout
      << "the stalled bridge let go of its device "
      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count()
      << " ms after the close" << std::endl;
  EXPECT_TRUE(testsupport::ReadUntilEof(stalled.get(), 10s).has_value()) << "the stalled client was not let go";
  // The flood's dump can outrun a slow console (a sanitizer build): lines
  // beyond the console's bound are then dropped and counted, the closing
  // lines among them, and the count is what shows.
  EXPECT_TRUE(DrainUntil(
      [&] {
        const std::string console = WithoutCheckLines(Output());
        return console.find("TERMINATE\r\nChiusura COM\r\nRilascio COM\r\n") != std::string::npos ||
               console.find("*** console lines dropped: ") != std::string::npos;
      },
      30s));
  ExpectBridging(2, 0x43);
  EXPECT_TRUE(Running());
}

// A client that vanishes without FIN (its socket closed in repair mode, so
// the kernel sends nothing) holds the bridge's only slot until keepalive
// finds it out: the first probe, 10 s after the last traffic, meets a reset.
// Until then a new client is turned away; after it a new client is served.
TEST_F(LoadTest, ClientGoneWithoutFinIsDroppedByKeepAlive) {
  SKIP_WHEN_SANITIZED_REAL_TIME();
  AddDevice(1);
  Start();
  const auto controller = Controller();
  OpenBridging(controller.get(), 1);
  auto vanishing = ServedClient(1);
  ASSERT_TRUE(Device(1).Write(Bytes{0x01}));
  ASSERT_EQ(testsupport::ReadExactly(vanishing.get(), 1, 10s), Bytes{0x01});
  const auto lastTraffic = Clock::now();
  if (!testsupport::VanishWithoutFin(vanishing)) GTEST_SKIP() << "TCP_REPAIR needs CAP_NET_ADMIN";

  {
    const auto turnedAway = testsupport::ConnectLoopback(BridgePort(1), 10s);
    EXPECT_TRUE(testsupport::ClosedByPeer(turnedAway.get(), 5s)) << "the slot was free at once";
  }
  // Retry until a client is served: its byte reaches the device. Nothing
  // goes towards the vanished client meanwhile, since data would meet the
  // reset at once and leave keepalive nothing to do.
  std::optional<Clock::duration> servedAfter;
  const auto deadline = Clock::now() + 40s;
  for (std::uint8_t probe = 0x30; !servedAfter && Clock::now() < deadline; ++probe) {
    const auto client = testsupport::ConnectLoopback(BridgePort(1), 10s);
    ASSERT_TRUE(client.valid());
    testsupport::SendAll(client.get(), Bytes{probe});
    if (Device(1).ReadExactly(1, 1s) == Bytes{probe}) servedAfter = Clock::now() - lastTraffic;
    Output();
  }
  ASSERT_TRUE(servedAfter.has_value()) << "no client served 40 s after the silent close";
  EXPECT_GE(*servedAfter, 9s) << "dropped before the keepalive idle time";
  std::cout << "new client served " << std::chrono::duration_cast<std::chrono::milliseconds>(*servedAfter).count()
            << " ms after the last traffic of the vanished one" << std::endl;
}

// A controller that vanishes without FIN keeps its connection thread and
// descriptor only until keepalive's first probe, 10 s after its last
// message, meets a reset.
TEST_F(LoadTest, ControllerGoneWithoutFinIsDroppedByKeepAlive) {
  SKIP_WHEN_SANITIZED_REAL_TIME();
  AddDevice(1);
  Start();
  const auto before = Settled();
  auto vanishing = Controller();
  ASSERT_TRUE(testsupport::SendAll(vanishing.get(), Message(2, 0)));
  ASSERT_EQ(testsupport::ReadExactly(vanishing.get(), 2, 10s), (Bytes{'0', '1'}));
  ASSERT_GT(Stats().threads, before.threads);
  if (!testsupport::VanishWithoutFin(vanishing)) GTEST_SKIP() << "TCP_REPAIR needs CAP_NET_ADMIN";
  ExpectCountsBackTo(before, 40s);
  EXPECT_EQ(ListReply(2), (Bytes{'0', '1'}));
}

// A device pulled out (its link gone too) while its bridge runs, that never
// comes back, and nobody sends a close: the process lives on, the bridge
// says the device is gone, looks for it in vain and ends by its time-out;
// once the device is back a close and a new open bridge it again.
TEST_F(LoadTest, VanishedDeviceEndsItsBridgeByTimeOutAndCanBeOpenedAgain) {
  SKIP_WHEN_SANITIZED_REAL_TIME();
  AddDevice(1);
  Start();
  const auto controller = Controller();
  OpenBridging(controller.get(), 1);
  const auto client = ServedClient(1);
  ASSERT_TRUE(Device(1).Write(Bytes{0x10, 0x11}));
  ASSERT_EQ(testsupport::ReadExactly(client.get(), 2, 10s), (Bytes{0x10, 0x11}));
  Device(1).Unplug();
  EXPECT_TRUE(fProgram->WaitForOutput("Device gone: COM1 (", 5s));

  ASSERT_TRUE(
      DrainUntil([&] { return Output().find("THREAD TERMINATING DUE TO TIMEOUT\r\n") != std::string::npos; }, 80s));
  EXPECT_EQ(Output().find("Device back"), std::string::npos);
  EXPECT_TRUE(
      fProgram->WaitForOutput("THREAD TERMINATING DUE TO TIMEOUT\r\nChiusura COM\r\nRilascio COM\r\n", 10s));
  EXPECT_TRUE(testsupport::ClosedByPeer(client.get(), 10s));
  ASSERT_TRUE(Running());

  fDevices.erase(1);
  AddDevice(1);
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(4, 1)));
  OpenBridging(controller.get(), 1);
  const auto again = ServedClient(1, 0x21);
  ASSERT_TRUE(Device(1).Write(Bytes{0x22}));
  EXPECT_EQ(testsupport::ReadExactly(again.get(), 1, 10s), Bytes{0x22});
}

}  // namespace
}  // namespace e2e
