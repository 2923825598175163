#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Loopback.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"

namespace toolstest {

using namespace std::chrono_literals;

struct ToolRun {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs a tool to its end; exit code -1 when it did not end within the time.
// `environment` is laid over the test's own (nullopt removes a variable).
inline ToolRun RunTool(const std::string& binary, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds timeout = 30s,
                       const std::map<std::string, std::optional<std::string>>& environment = {}) {
  testsupport::ProgramOptions options;
  options.binary = binary;
  options.arguments = arguments;
  options.environment = environment;
  options.output = testsupport::ProgramOutput::Pipe;
  testsupport::ProgramUnderTest tool(options);
  const auto exit = tool.WaitForExit(timeout);
  return ToolRun{exit ? exit->exitCode : -1, tool.Output()};
}

// The real server, combridge-vdev playing its devices in a directory of
// the test's own, and combridge-ctl pointed at the server's control port.
class ToolsTest : public testing::Test {
 protected:
  ToolsTest() : fControlPort(testsupport::FindFreePortBlock(kPortSpan)) {}

  static constexpr int kPortSpan = 12;

  void StartDevices(const std::vector<std::string>& devices) {
    testsupport::ProgramOptions options;
    options.inputPipe = true;  // for unplug and plug
    options.binary = COMBRIDGE_VDEV_BINARY;
    options.arguments = {"--dir", fDevicesDir.path()};
    options.arguments.insert(options.arguments.end(), devices.begin(), devices.end());
    options.output = testsupport::ProgramOutput::Pipe;
    fDevices = std::make_unique<testsupport::ProgramUnderTest>(options);
    ASSERT_TRUE(fDevices->WaitForOutput("# running until interrupted", 10s)) << fDevices->Output();
  }

  // `environment` is laid over the test's own, for a configuration file.
  void StartServer(const std::map<std::string, std::optional<std::string>>& environment = {}) {
    testsupport::ProgramOptions options;
    options.arguments = {std::to_string(fControlPort)};
    options.environment = environment;
    options.environment["COMBRIDGE_DEVICES"] = fDevicesDir.path();
    fServer = std::make_unique<testsupport::ProgramUnderTest>(options);
    // The control port accepts once the server is up.
    ASSERT_TRUE(testsupport::ConnectLoopback(fControlPort, 5s).valid());
  }

  ToolRun Ctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--host", "127.0.0.1", "--port", std::to_string(fControlPort)});
    return RunTool(COMBRIDGE_CTL_BINARY, arguments);
  }

  std::uint16_t BridgePort(int com) const { return static_cast<std::uint16_t>(fControlPort + com); }

  testsupport::TempDir fDevicesDir;
  std::uint16_t fControlPort;
  std::unique_ptr<testsupport::ProgramUnderTest> fDevices;
  std::unique_ptr<testsupport::ProgramUnderTest> fServer;
};

}  // namespace toolstest
