#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "telnet/SerialControl.h"

namespace telnet_test {

// A device behind SerialControl that records what it was asked. Like a
// driver, it keeps its rate when asked for none it can do (above kMaxRate).
// As a pseudo-terminal it also takes only 8 data bits and no parity, and
// keeps whatever else it is given.
class FakeSerialControl : public telnet::SerialControl {
 public:
  static constexpr std::uint32_t kMaxRate = 4000000;

  explicit FakeSerialControl(bool pseudoTerminal = false) : fPseudoTerminal(pseudoTerminal) {}

  telnet::LineState ReadLine() override { return line; }
  telnet::LineState WriteLine(const telnet::LineState& wanted) override {
    ++lineWrites;
    if (!LineInRange(wanted)) outOfRange = true;
    telnet::LineState taken = wanted;
    if (taken.baudRate > kMaxRate) taken.baudRate = line.baudRate;
    if (fPseudoTerminal) {
      taken.dataSize = 8;
      taken.parity = 1;
    }
    // A UART has 1.5 stop bits only with 5 data bits, and 2 only with more.
    if (uartFrames && (taken.stopSize == 2) == (taken.dataSize == 5) && taken.stopSize != 1) return line;
    line = taken;
    return line;
  }
  telnet::ControlState ReadControl() override { return control; }
  telnet::ControlState WriteControl(const telnet::ControlState& wanted) override {
    ++controlWrites;
    if (!ControlInRange(wanted)) outOfRange = true;
    control = wanted;
    return control;
  }
  void Purge(bool fromDevice, bool toDevice) override { purges.emplace_back(fromDevice, toDevice); }
  void WriteData(const std::vector<std::uint8_t>& data) override {
    handedOn.insert(handedOn.end(), data.begin(), data.end());
    lineWhenHandedOn = line;
  }
  std::optional<std::uint8_t> ModemLines() override { return modemLines; }
  std::uint8_t ModemChanges() override { return std::exchange(modemChanges, 0); }
  std::uint8_t LineEvents() override { return std::exchange(lineEvents, 0); }

  // The rate is left to the device; every other field must be one the
  // option defines.
  static bool LineInRange(const telnet::LineState& s) {
    return s.dataSize >= 5 && s.dataSize <= 8 && s.parity >= 1 && s.parity <= 5 && s.stopSize >= 1 &&
           s.stopSize <= 3;
  }
  static bool ControlInRange(const telnet::ControlState& s) {
    return s.outboundFlow >= 1 && s.outboundFlow <= 3 && s.inboundFlow >= 14 && s.inboundFlow <= 16;
  }

  telnet::LineState line{256000, 8, 1, 1};
  telnet::ControlState control{};
  std::optional<std::uint8_t> modemLines;
  std::uint8_t lineEvents = 0;    // handed out once, then cleared
  std::uint8_t modemChanges = 0;  // handed out once, then cleared
  bool uartFrames = false;        // refuses the frames a UART cannot send

  int lineWrites = 0;
  int controlWrites = 0;
  bool outOfRange = false;  // a write carried a value the option does not define
  std::vector<std::pair<bool, bool>> purges;
  std::vector<std::uint8_t> handedOn;  // data handed on before a request
  telnet::LineState lineWhenHandedOn{};

 private:
  bool fPseudoTerminal;
};

}  // namespace telnet_test
