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
    std::ofstream(config) << "[web]\nlisten = [\"127.0.0.1:" << fWebPort << "\"]\n";
    Start(testsupport::ProgramOutput::Terminal, {},
          {{"COMBRIDGE_CONFIG", config}, {"COMBRIDGE_WEB", std::nullopt}, {"COMBRIDGE_LISTEN", std::nullopt}});
    // The view listens before the control port is taken.
    ASSERT_TRUE(testsupport::ConnectTo("127.0.0.1", fControlPort, 5s).valid());
  }

  // The program with its view, a device on COM n and its bridge open;
  // answers the controller that opened it.
  testsupport::UniqueFd StartWithBridge(int com) {
    AddDevice(com);
    StartWithView();
    auto controller = Controller();
    OpenBridge(controller.get(), com);
    return controller;
  }

  testsupport::TempDir fConfigDir;
  std::uint16_t fWebPort = 0;
};

}  // namespace webtest
