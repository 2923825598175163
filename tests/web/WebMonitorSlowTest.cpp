// A monitor whose viewer reads nothing while a bulk transfer runs through
// its bridge: the transfer completes, the viewer is told what it missed,
// and the program's memory stays bounded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/ProcessStats.h"
#include "tests/support/RealTime.h"
#include "tests/web/WebClient.h"
#include "tests/web/WebProgramFixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

class WebMonitorTest : public webtest::WebProgramTest {};

TEST_F(WebMonitorTest, AViewerThatReadsNothingHoldsUpNoTransfer) {
  const auto controller = StartWithBridge(5);
  webtest::TWsClient monitor(fWebPort, "/api/ports/5/monitor");
  ASSERT_TRUE(monitor.Connected()) << monitor.Error();
  monitor.Stall();
  auto client = ConnectServed(5);
  // More than the loopback buffers and the viewer's queue hold together,
  // so that chunks must be dropped.
  const std::size_t total = std::size_t{20} * 1024 * 1024;
  Bytes payload(total);
  for (std::size_t i = 0; i < total; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  std::thread sender([&] { EXPECT_TRUE(testsupport::SendAll(client.get(), payload)); });
  // The whole transfer reaches the device; the deadline only ends a test
  // whose bridge was held up.
  const Bytes received = Device(5).ReadExactly(total, 600s);
  sender.join();
  ASSERT_EQ(received.size(), total);
  EXPECT_TRUE(received == payload);
  const auto stats = testsupport::ReadProcessStats(fProgram->Pid());
  ASSERT_TRUE(stats);
  // Idle the program takes a few MiB (a sanitizer's shadow memory adds
  // tens); the viewer's queue holds at most 256 chunks. Far below what
  // keeping the transfer would take.
  const std::size_t boundKiB = static_cast<std::size_t>(testsupport::LoadRounds(64, 512)) * 1024;
  EXPECT_LT(stats->rssKiB, boundKiB) << stats->Describe();
  // The view counts what its viewer missed, however long the viewer
  // stalled.
  const webtest::THttpReply status = webtest::Http(fWebPort, "GET", "/api/status");
  ASSERT_EQ(status.status, 200) << status.error;
  std::uint64_t counted = 0;
  const auto answer = nlohmann::json::parse(status.body);
  for (const auto& port : answer["ports"]) {
    if (port["com"] == 5) counted = port["bridge"]["monitor_missed"].get<std::uint64_t>();
  }
  EXPECT_GT(counted, 0u) << status.body;
  // What reaches the viewer once it reads again is whole frames: a viewer
  // told of its loss if it came back within the send limit, or cut off
  // (a stall longer than that, as under a sanitizer), never a frame with
  // another one inside it.
  monitor.Release();
  std::uint64_t told = 0;
  while (auto frame = monitor.Next(3s)) {
    const auto message = nlohmann::json::parse(frame->data, nullptr, false);
    ASSERT_FALSE(message.is_discarded()) << "a frame that is not JSON: " << frame->data.substr(0, 200);
    if (message["type"] == "missed") told += message["count"].get<std::uint64_t>();
  }
  EXPECT_LE(told, counted);
}

}  // namespace
