#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "account/BridgeAccount.h"
#include "account/ProcessAccount.h"
#include "account/TrafficTap.h"

namespace {

using namespace std::chrono_literals;

TEST(BridgeAccountTest, StateFollowsTheDeviceAndTheClient) {
  TBridgeAccount account(5, 3104, "raw", "/dev/ttyUSB0");
  const auto state = [&account] { return account.Snapshot().state; };
  EXPECT_EQ(state(), TBridgeState::kOpening);
  account.DeviceOpen();
  EXPECT_EQ(state(), TBridgeState::kWaiting);
  account.ClientIn("127.0.0.1:40000");
  EXPECT_EQ(state(), TBridgeState::kServing);
  account.DeviceGone();
  EXPECT_EQ(state(), TBridgeState::kDeviceGone);
  account.DeviceBack();
  EXPECT_EQ(state(), TBridgeState::kServing);
  // A client taken over leaves after its successor came in: the newcomer
  // stays the one served.
  account.ClientIn("127.0.0.1:40001");
  account.ClientOut("127.0.0.1:40000");
  EXPECT_EQ(account.Snapshot().clientAddress, "127.0.0.1:40001");
  account.ClientOut("127.0.0.1:40001");
  EXPECT_EQ(state(), TBridgeState::kWaiting);
  account.Ended("closed");
  account.Ended("error");
  const TBridgeSnapshot last = account.Snapshot();
  EXPECT_EQ(last.state, TBridgeState::kEnded);
  EXPECT_EQ(last.endReason, "closed");
  EXPECT_EQ(last.clientsServed, 2u);
  EXPECT_EQ(last.reopens, 1u);
}

TEST(BridgeAccountTest, CountersAddUpAcrossThreads) {
  TBridgeAccount account(1, 3100, "raw", "COM1");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&account] {
      for (int i = 0; i < 10000; ++i) {
        account.AddToDevice(3);
        account.AddToClient(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(account.Snapshot().bytesToDevice, 120000u);
  EXPECT_EQ(account.Snapshot().bytesToClient, 40000u);
}

TEST(BridgeAccountTest, LineIsToldInWords) {
  struct Row {
    std::uint8_t parity, stopBits;
    std::uint32_t flags;
    const char *parityName, *stopName, *flowName;
  };
  const Row rows[] = {{0, 0, 0, "none", "1", "none"},
                      {1, 1, platform::kDcbOutxCtsFlow, "odd", "1.5", "rtscts"},
                      {2, 2, platform::kDcbOutX | platform::kDcbInX, "even", "2", "xonxoff"},
                      {3, 0, 0, "mark", "1", "none"},
                      {4, 0, 0, "space", "1", "none"}};
  for (const Row& row : rows) {
    platform::DeviceControlBlock dcb;
    dcb.BaudRate = 9600;
    dcb.ByteSize = 7;
    dcb.Parity = row.parity;
    dcb.StopBits = row.stopBits;
    dcb.Flags = row.flags;
    const TLineInForce line = LineInForceOf(dcb);
    EXPECT_EQ(line, (TLineInForce{9600, 7, row.parityName, row.stopName, row.flowName})) << row.parityName;
  }
}

TEST(TrafficTapTest, SlowViewerLosesChunksAndIsToldHowMany) {
  TTrafficTap tap;
  const std::uint8_t bytes[] = {1, 2, 3};
  tap.Publish(TTrafficDirection::kToDevice, bytes, 3);  // nobody watches: nothing kept
  auto viewer = tap.Attach(2);
  EXPECT_TRUE(tap.Watched());
  for (int i = 0; i < 5; ++i) tap.Publish(TTrafficDirection::kToClient, bytes, static_cast<std::size_t>(i % 3 + 1));
  std::uint64_t missed = 0;
  auto first = viewer->Next(0ms, missed);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->direction, TTrafficDirection::kToClient);
  EXPECT_EQ(first->bytes, (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(missed, 3u);
  auto second = viewer->Next(0ms, missed);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(missed, 0u);
  EXPECT_FALSE(viewer->Next(0ms, missed));
  EXPECT_EQ(viewer->MissedTotal(), 3u);
  EXPECT_EQ(tap.Missed(), 3u);
  // A viewer let go is no longer fed.
  viewer.reset();
  tap.Publish(TTrafficDirection::kToClient, bytes, 1);
  EXPECT_FALSE(tap.Watched());
}

TEST(TrafficTapTest, CloseEndsAWaitingViewer) {
  TTrafficTap tap;
  auto viewer = tap.Attach();
  std::thread closer([&viewer] {
    std::this_thread::sleep_for(20ms);
    viewer->Close();
  });
  std::uint64_t missed = 0;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(viewer->Next(10s, missed));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  closer.join();
}

TEST(ProcessAccountTest, SnapshotHoldsTheLatestBridgeOfEachPortAndTheCounts) {
  TProcessAccount account;
  account.Describe({3099, {{5, "/dev/ttyUSB0"}}, [] { return std::uint64_t{7}; }, [] { return std::int64_t{42}; }});
  account.CountControlMessage(TControlCount::kOpen);
  account.CountControlMessage(TControlCount::kOpen);
  account.CountControlMessage(TControlCount::kOther);
  auto first = std::make_shared<TBridgeAccount>(5, 3104, "raw", "/dev/ttyUSB0");
  account.BridgeOpened(first);
  account.BridgeOpened(std::make_shared<TBridgeAccount>(5, 3104, "rfc2217", "/dev/ttyUSB0"));
  account.BridgeOpened(std::make_shared<TBridgeAccount>(9, 3108, "raw", "/dev/ttyS8"));
  const TProcessSnapshot snapshot = account.Snapshot();
  EXPECT_EQ(snapshot.controlPort, 3099);
  EXPECT_EQ(snapshot.consoleLinesDropped, 7u);
  EXPECT_EQ(snapshot.watchdogSecondsLeft, 42);
  EXPECT_EQ(snapshot.controlMessages[static_cast<std::size_t>(TControlCount::kOpen)], 2u);
  EXPECT_EQ(snapshot.controlMessages[static_cast<std::size_t>(TControlCount::kOther)], 1u);
  ASSERT_EQ(snapshot.bridges.size(), 2u);
  EXPECT_EQ(snapshot.bridges[0].com, 5);
  EXPECT_EQ(snapshot.bridges[0].protocol, "rfc2217");
  EXPECT_EQ(snapshot.bridges[1].com, 9);
  ASSERT_EQ(snapshot.configured.size(), 1u);
  EXPECT_EQ(account.Bridge(9)->Com(), 9);
  EXPECT_EQ(account.Bridge(6), nullptr);
  EXPECT_EQ(account.Bridge(0), nullptr);
  EXPECT_EQ(account.Bridge(256), nullptr);
}

}  // namespace
