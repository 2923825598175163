#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ConsoleText.h"
#include "tests/support/Loopback.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/PtyDevice.h"
#include "tests/support/TempDir.h"
#include "tests/support/WineMode.h"

namespace e2e {

using namespace std::chrono_literals;
using testsupport::Bytes;

// The 4 bytes of a control message.
inline Bytes Message(std::uint16_t command, std::uint16_t port) {
  return Bytes{static_cast<std::uint8_t>(command & 0xFF), static_cast<std::uint8_t>(command >> 8),
               static_cast<std::uint8_t>(port & 0xFF), static_cast<std::uint8_t>(port >> 8)};
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

using testsupport::WithoutCheckLines;

// The whole of a file (empty when it cannot be read).
inline std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::size_t CountOf(const std::string& text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// The real program with pty devices COM<n> in its own devices directory and
// a control port (and the bridge ports above it) free at start.
// What Wine cannot show, and only real Windows can: a test that relies on
// it is skipped there with the reason.
#define SKIP_UNDER_WINE(reason) \
  if (testsupport::UnderWine()) GTEST_SKIP() << "under Wine: " << (reason)

class ProgramTest : public testing::Test {
 protected:
  // Bridge ports up to control port + kPortSpan are checked free.
  static constexpr int kPortSpan = 130;

  ProgramTest() : fControlPort(testsupport::FindFreePortBlock(kPortSpan)) {}

  // A failed test shows what the program printed: its console tells why a
  // port never accepted or a bridge never opened its device.
  void TearDown() override {
    if (HasFailure() && fProgram) std::cerr << "The program's console:\n" << fProgram->Output() << "\n";
  }

  void AddDevice(int com) { fDevices.emplace(com, std::make_unique<testsupport::PtyDevice>(DevicesDir(), com)); }
  // Wine's devices folder when the Windows program runs, else our own.
  std::string DevicesDir() const {
    return testsupport::UnderWine() ? testsupport::WineDevicesDir() : fDeviceDir.path();
  }
  testsupport::PtyDevice& Device(int com) { return *fDevices.at(com); }

  // `environment`: variables set for the program besides its devices.
  void Start(testsupport::ProgramOutput output = testsupport::ProgramOutput::Terminal,
             std::vector<int> closedStandardDescriptors = {},
             std::map<std::string, std::optional<std::string>> environment = {}) {
    testsupport::ProgramOptions options;
    options.arguments = {std::to_string(fControlPort)};
    options.environment = std::move(environment);
    options.environment["COMBRIDGE_DEVICES"] = fDeviceDir.path();
    options.output = output;
    options.closedStandardDescriptors = std::move(closedStandardDescriptors);
    fProgram = std::make_unique<testsupport::ProgramUnderTest>(options);
  }

  testsupport::UniqueFd Controller(const std::string& address = "127.0.0.1") {
    auto controller = testsupport::ConnectTo(address, fControlPort, 5s);
    EXPECT_TRUE(controller.valid()) << "control port " << fControlPort << " does not accept";
    return controller;
  }

  std::uint16_t BridgePort(int com) const { return static_cast<std::uint16_t>(fControlPort + com); }

  // Opens a bridge and waits until it has its device open.
  void OpenBridge(int controller, int com) {
    const std::size_t from = fProgram->Output().size();
    ASSERT_TRUE(testsupport::SendAll(controller, Message(3, static_cast<std::uint16_t>(com))));
    ASSERT_TRUE(fProgram->WaitForOutput("TCP Server launched\r\n", 5s, from));
    ASSERT_TRUE(Device(com).WaitUntilOpened(5s));
  }

  // A client of the bridge of COM n that the bridge serves: a probe byte has
  // reached the device, so the client is the bridge's connection. Device
  // bytes written before that may rightly be dropped.
  testsupport::UniqueFd ConnectServed(int com, const std::string& address = "127.0.0.1") {
    auto client = testsupport::ConnectTo(address, BridgePort(com), 5s);
    EXPECT_TRUE(client.valid()) << "bridge port " << BridgePort(com) << " does not accept";
    EXPECT_TRUE(testsupport::SendAll(client.get(), Bytes{0xEE}));
    EXPECT_EQ(Device(com).ReadExactly(1, 5s), Bytes{0xEE})
        << "the bridge of COM " << com << " does not serve its client";
    return client;
  }

  const std::string& Output() { return fProgram->Output(); }

  testsupport::TempDir fDeviceDir;
  std::map<int, std::unique_ptr<testsupport::PtyDevice>> fDevices;
  std::uint16_t fControlPort;
  std::unique_ptr<testsupport::ProgramUnderTest> fProgram;
};

}  // namespace e2e
