#include "serial/PortDiscovery.h"

#include <string>

#include "platform/LastError.h"
#include "platform/PortCandidates.h"
#include "serial/ConsoleLog.h"
#include "serial/SComm.h"

namespace {
constexpr std::int32_t kLastProbedPort = 128;
}  // namespace

std::vector<std::int32_t> ListComPorts() {
  std::vector<std::int32_t> ports;
  TComm probe;
  for (const std::int32_t n : platform::ComNumbersToProbe(kLastProbedPort)) {
    CommSetup(probe, n, br115200);
    if (CommOpen(&probe)) {
      ports.push_back(n);
    } else if (platform::GetLastError() == platform::kErrorAccessDenied) {
      LogLine("Serial port " + std::to_string(n) + " in use");
    }
    CommClose(&probe);
  }
  return ports;
}
