#pragma once

#include <string>

namespace vdev {

enum class StopBits { One, OneAndHalf, Two };

// The line of one device as its slave's termios shows it.
struct LineSettings {
  unsigned long rate = 0;  // bits per second; 0 is a hang-up
  int dataBits = 8;        // 5 to 8
  char parity = 'N';       // N, O, E, M or S
  StopBits stopBits = StopBits::One;
  bool rtscts = false;  // hardware flow control
  bool ixon = false;    // output stops on XOFF
  bool ixoff = false;   // input sends XOFF when full

  bool operator==(const LineSettings&) const = default;
};

// "# COM5: 115200 8N1", then " rtscts" and " xonxoff" for the flow control
// in force (" ixon" or " ixoff" when only one direction of XON/XOFF is on).
std::string SettingsLine(int com, const LineSettings& settings);

}  // namespace vdev
