// combridge: the serial ports of this machine, reachable over TCP.
//
// The main thread starts the control server and then only runs the watchdog.
// Every way the process ends goes through EndProcess: the console buffer is
// written out and the exit code is 0. The one exception is a COMBRIDGE_LISTEN
// that cannot be used: one line on standard error, exit code 2, before any
// lock or port is taken.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity/Activity.h"
#include "control/MainThread.h"
#include "platform/ConsoleStream.h"
#include "platform/InstanceGuard.h"
#include "platform/Process.h"
#include "platform/StandardHandles.h"
#include "serial/ConsoleLog.h"
#include "shell/ControlPortArgument.h"
#include "shell/ErrorName.h"
#include "shell/ListenSetting.h"
#include "shell/Watchdog.h"

namespace {

constexpr const char* kInstanceName = "VelmarHalvorin";
constexpr int kBadConfiguration = 2;

void Run(int argc, char** argv, const std::vector<platform::ListenAddress>& addresses) {
  if (platform::AcquireInstanceGuard(kInstanceName) == platform::InstanceGuardResult::AlreadyRunning) {
    platform::EndProcess();
  }
  const std::uint16_t controlPort = ControlPortFromArgument(argc > 1 ? argv[1] : nullptr);
  SetLastActivity(Now());
  // Lives until the process ends; never released.
  static std::optional<TMainServer> server;
  server.emplace(controlPort, addresses);
  RunWatchdog();
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard output would otherwise
  // be taken by the lock file or a socket, and the console would write there.
  platform::ReserveStandardHandles();
  // Before the instance guard and the control port: a configuration error is
  // reported even while another instance runs, and takes no port.
  const ListenSetting listen = ParseListenSetting(std::getenv(kListenVariable));
  if (!listen.error.empty()) {
    std::cerr << "combridge: " << listen.error << std::endl;
    return kBadConfiguration;
  }
  platform::IgnoreBrokenPipe();
  try {
    Run(argc, argv, listen.addresses);
  } catch (const std::exception& error) {
    try {
      LogLine(ErrorTypeName(error) + ": " + error.what());
    } catch (...) {
      // Standard output is unusable: there is nowhere to report to.
    }
  } catch (...) {
  }
  platform::EndProcess();
}
