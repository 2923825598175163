#include "tools/vdev/LineSettings.h"

namespace vdev {

namespace {

const char* StopText(StopBits stop) {
  switch (stop) {
    case StopBits::One:
      return "1";
    case StopBits::OneAndHalf:
      return "1.5";
    case StopBits::Two:
      return "2";
  }
  return "?";
}

std::string FlowText(const LineSettings& settings) {
  std::string flow;
  if (settings.rtscts) flow += " rtscts";
  if (settings.ixon && settings.ixoff) {
    flow += " xonxoff";
  } else if (settings.ixon) {
    flow += " ixon";
  } else if (settings.ixoff) {
    flow += " ixoff";
  }
  return flow;
}

}  // namespace

std::string SettingsLine(int com, const LineSettings& settings) {
  return "# COM" + std::to_string(com) + ": " + std::to_string(settings.rate) + " " +
         std::to_string(settings.dataBits) + settings.parity + StopText(settings.stopBits) + FlowText(settings);
}

}  // namespace vdev
