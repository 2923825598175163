#include "bridge/VelmarTCPBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/ConsoleCapture.h"
#include "tests/support/EnvVar.h"
#include "tests/support/Loopback.h"
#include "tests/support/PtyDevice.h"
#include "tests/support/RealTime.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

// A device that speaks once and then stays silent, while its client keeps
// sending: the bridge ends 61 whole seconds after the last serial byte.
TEST(BridgeTimeoutTest, EndsAfterSixtySecondsOfSerialSilence) {
  SKIP_WHEN_SANITIZED_REAL_TIME();
  testsupport::ConsoleCapture console;
  testsupport::TempDir devices;
  testsupport::ScopedEnvVar devicesVar("COMBRIDGE_DEVICES", devices.path());
  testsupport::PtyDevice device(devices.path(), 4);
  const std::uint16_t port = testsupport::FindFreePortBlock(0);
  auto bridge = TVelmarTCPBridge::Create(false, {port, 4});
  auto client = testsupport::ConnectLoopback(port, 5s, testsupport::IpFamily::kV4, 1ms);
  ASSERT_TRUE(client.valid());
  // A device byte sent before the server has taken the client in goes
  // nowhere: a byte through to the device shows the client is served. The
  // bridge accepts only once its device is open, so that byte, sent the
  // moment the port accepts, must arrive.
  ASSERT_TRUE(testsupport::SendAll(client.get(), Bytes{0xEE}));
  ASSERT_EQ(device.ReadExactly(1, 5s), Bytes{0xEE});
  // The bridge takes the device's last byte somewhere between these two
  // moments: its silence is counted from there, so the shortest silence
  // is measured from the first moment and the longest from the second.
  const auto beforeSerial = std::chrono::steady_clock::now();
  ASSERT_TRUE(device.Write(Bytes{0x55}));
  ASSERT_EQ(testsupport::ReadExactly(client.get(), 1, 5s), (Bytes{0x55}));
  const auto afterSerial = std::chrono::steady_clock::now();

  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) {
      testsupport::SendAll(client.get(), Bytes{0x01});
      std::this_thread::sleep_for(500ms);
    }
  });
  while (!bridge->Finished() && std::chrono::steady_clock::now() - afterSerial < 70s) {
    std::this_thread::sleep_for(20ms);
  }
  const auto end = std::chrono::steady_clock::now();
  stop = true;
  sender.join();
  ASSERT_TRUE(bridge->Finished());

  using std::chrono::milliseconds;
  EXPECT_GE(end - beforeSerial, 61s) << std::chrono::duration_cast<milliseconds>(end - beforeSerial).count()
                                     << " ms";
  EXPECT_LE(end - afterSerial, 64s) << std::chrono::duration_cast<milliseconds>(end - afterSerial).count() << " ms";
  const std::string text = console.Text();
  const auto timeout = text.find("THREAD TERMINATING DUE TO TIMEOUT\r\n");
  ASSERT_NE(timeout, std::string::npos);
  EXPECT_NE(text.find("Chiusura COM\r\nRilascio COM\r\n", timeout), std::string::npos);
  EXPECT_EQ(text.find("TERMINATE\r\n"), std::string::npos);
}

}  // namespace
