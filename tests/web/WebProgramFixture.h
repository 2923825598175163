#pragma once

// The real program with its web view on a port of its own, for the tests
// that watch real bridges through it.
#include <fstream>
#include <string>

#include "tests/e2e/E2eFixture.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"

namespace webtest {

class WebProgramTest : public e2e::ProgramTest {
 protected:
  void StartWithView() {
    fWebPort = testsupport::FindFreePortBlock(1);
    const std::string config = fConfigDir.path() + "/combridge.toml";
    // CivetWeb's WebSocket client names the host without the port.
    std::ofstream(config) << "[web]\nlisten = [\"127.0.0.1:" << fWebPort << "\"]\nhosts = [\"127.0.0.1\"]\n";
    Start(testsupport::ProgramOutput::Terminal, {},
          {{"COMBRIDGE_CONFIG", config}, {"COMBRIDGE_WEB", std::nullopt}, {"COMBRIDGE_LISTEN", std::nullopt}});
    // The view listens before the control port is taken.
    ASSERT_TRUE(testsupport::ConnectTo("127.0.0.1", fControlPort, 5s).valid());
  }

  testsupport::TempDir fConfigDir;
  std::uint16_t fWebPort = 0;
};

}  // namespace webtest
