// combridge: the serial ports of this machine, reachable over TCP.
//
// The main thread starts the control server and then only runs the watchdog.
// Every way the process ends goes through EndProcess: the console buffer is
// written out and the exit code is 0.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "activity/Activity.h"
#include "control/MainThread.h"
#include "platform/ConsoleStream.h"
#include "platform/InstanceGuard.h"
#include "platform/Process.h"
#include "platform/StandardHandles.h"
#include "serial/ConsoleLog.h"
#include "shell/ControlPortArgument.h"
#include "shell/ErrorName.h"
#include "shell/Watchdog.h"

namespace {

constexpr const char* kInstanceName = "VelmarHalvorin";

void Run(int argc, char** argv) {
  if (platform::AcquireInstanceGuard(kInstanceName) == platform::InstanceGuardResult::AlreadyRunning) {
    platform::EndProcess();
  }
  const std::uint16_t controlPort = ControlPortFromArgument(argc > 1 ? argv[1] : nullptr);
  SetLastActivity(Now());
  // Lives until the process ends; never released.
  static std::optional<TMainServer> server;
  server.emplace(controlPort);
  RunWatchdog();
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard output would otherwise
  // be taken by the lock file or a socket, and the console would write there.
  platform::ReserveStandardHandles();
  platform::IgnoreBrokenPipe();
  try {
    Run(argc, argv);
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
