#include "serial/LineCheck.h"

#include <iterator>
#include <utility>
#include <vector>

namespace {

using platform::DeviceControlBlock;

TRefusedSetting Refusal(const char* key, std::string asked, std::string inForce) {
  return TRefusedSetting{key, std::move(asked), std::move(inForce)};
}

}  // namespace

TLineComparison CompareLine(const DeviceControlBlock& asked, const DeviceControlBlock& inForce) {
  TLineComparison result;
  if (asked.BaudRate != inForce.BaudRate) {
    if (inForce.BaudRate == 0) {
      result.Refused = Refusal("baud", std::to_string(asked.BaudRate), std::to_string(inForce.BaudRate));
      return result;
    }
    result.RateRounded = true;
  }
  if (asked.ByteSize != inForce.ByteSize) {
    result.Refused = Refusal("data_bits", std::to_string(asked.ByteSize), std::to_string(inForce.ByteSize));
  } else if (asked.Parity != inForce.Parity) {
    result.Refused = Refusal("parity", ParityName(asked.Parity), ParityName(inForce.Parity));
  } else if (asked.StopBits != inForce.StopBits) {
    result.Refused = Refusal("stop_bits", StopBitsName(asked.StopBits), StopBitsName(inForce.StopBits));
  } else if (FlowName(asked.Flags) != FlowName(inForce.Flags)) {
    result.Refused = Refusal("flow", FlowName(asked.Flags), FlowName(inForce.Flags));
  }
  return result;
}

TRefusedSetting NameRefusedSetting(const DeviceControlBlock& asked, const DeviceControlBlock& inForce) {
  DeviceControlBlock sameRate = inForce;
  sameRate.BaudRate = asked.BaudRate;
  TRefusedSetting frame = CompareLine(asked, sameRate).Refused;
  if (!frame.Key.empty()) return frame;
  if (asked.BaudRate == inForce.BaudRate) return {};
  return Refusal("baud", std::to_string(asked.BaudRate), std::to_string(inForce.BaudRate));
}

std::string ParityName(std::uint8_t parity) {
  static const char* const kNames[] = {"none", "odd", "even", "mark", "space"};
  if (parity < std::size(kNames)) return kNames[parity];
  return std::to_string(parity);
}

std::string StopBitsName(std::uint8_t stopBits) {
  static const char* const kNames[] = {"1", "1.5", "2"};
  if (stopBits < std::size(kNames)) return kNames[stopBits];
  return "code " + std::to_string(stopBits);
}

std::string FlowName(std::uint32_t flags) {
  const bool hardware =
      (flags & platform::kDcbOutxCtsFlow) != 0 ||
      platform::DcbControlMode(flags, platform::kDcbRtsControlShift) == platform::kDcbControlHandshake;
  const bool xonOut = (flags & platform::kDcbOutX) != 0;
  const bool xonIn = (flags & platform::kDcbInX) != 0;
  std::vector<const char*> parts;
  if (hardware) parts.push_back("rtscts");
  if (xonOut && xonIn) {
    parts.push_back("xonxoff");
  } else if (xonOut) {
    parts.push_back("xon-out");
  } else if (xonIn) {
    parts.push_back("xon-in");
  }
  if (parts.empty()) return "none";
  std::string name;
  for (const char* part : parts) {
    if (!name.empty()) name += '+';
    name += part;
  }
  return name;
}
