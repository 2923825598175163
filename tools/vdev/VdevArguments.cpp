#include "tools/vdev/VdevArguments.h"

#include <set>
#include <string_view>

#include "platform/ComNumber.h"
#include "tools/common/Numbers.h"

namespace vdev {

namespace {

VdevArguments Usage(std::string error) {
  VdevArguments result;
  result.error = std::move(error);
  return result;
}

std::vector<std::string> SplitColons(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const auto colon = text.find(':', start);
    fields.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) return fields;
    start = colon + 1;
  }
}

std::optional<int> ComNumber(const std::string& text) {
  const auto value = tools::ParseDecimal(text, 1, platform::kHighestComNumber);
  return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

// The error text of a field of `word` that is no COM number.
std::string BadComNumber(const std::string& field, const std::string& word) {
  return "bad COM number '" + field + "' in '" + word + "': a number from 1 to " +
         std::to_string(platform::kHighestComNumber);
}

// One DEVICE word; an error text when it is not one.
std::optional<std::string> ParseDevice(const std::string& word, DeviceSpec& device) {
  const std::vector<std::string> fields = SplitColons(word);
  const std::string& kind = fields[0];
  std::size_t expectedMin = 2, expectedMax = 2;
  if (kind == "echo") {
    device.behaviour = Behaviour::Echo;
  } else if (kind == "pair") {
    device.behaviour = Behaviour::Pair;
    expectedMin = expectedMax = 3;
  } else if (kind == "gen") {
    device.behaviour = Behaviour::Gen;
    expectedMax = 3;
  } else {
    return "unknown device '" + word + "': echo:N, pair:N:M or gen:N[:MS]";
  }
  if (fields.size() < expectedMin || fields.size() > expectedMax) {
    return "bad device '" + word + "': echo:N, pair:N:M or gen:N[:MS]";
  }
  const auto com = ComNumber(fields[1]);
  if (!com) return BadComNumber(fields[1], word);
  device.com = *com;
  if (device.behaviour == Behaviour::Pair) {
    const auto peer = ComNumber(fields[2]);
    if (!peer) return BadComNumber(fields[2], word);
    device.peer = *peer;
  }
  if (device.behaviour == Behaviour::Gen && fields.size() == 3) {
    const auto period = tools::ParseDecimal(fields[2], 1, kLongestPeriodMs);
    if (!period) return "bad period '" + fields[2] + "' in '" + word + "': milliseconds, 1 to 3600000";
    device.periodMs = static_cast<int>(*period);
  }
  return std::nullopt;
}

}  // namespace

VdevArguments ParseVdevArguments(const std::vector<std::string>& arguments) {
  VdevArguments result;
  std::set<int> used;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      result.kind = VdevArguments::Kind::Help;
      return result;
    }
    if (argument == "--dir" || argument.rfind("--dir=", 0) == 0) {
      std::string dir;
      if (argument == "--dir") {
        if (i + 1 >= arguments.size()) return Usage("--dir needs a directory");
        dir = arguments[++i];
      } else {
        dir = argument.substr(6);
      }
      if (dir.empty()) return Usage("--dir needs a directory");
      if (result.dir) return Usage("--dir given twice");
      result.dir = dir;
      continue;
    }
    if (argument.rfind("-", 0) == 0) return Usage("unknown option '" + argument + "'");
    DeviceSpec device;
    if (auto error = ParseDevice(argument, device)) return Usage(*error);
    for (int com : {device.com, device.behaviour == Behaviour::Pair ? device.peer : 0}) {
      if (com == 0) continue;
      if (!used.insert(com).second) return Usage("COM" + std::to_string(com) + " is given twice");
    }
    result.devices.push_back(device);
  }
  if (result.devices.empty()) return Usage("no device given (echo:N, pair:N:M or gen:N[:MS])");
  result.kind = VdevArguments::Kind::Run;
  return result;
}

}  // namespace vdev
