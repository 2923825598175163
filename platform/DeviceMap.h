#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

// Where the configuration puts COM numbers: a device of its own for some of
// them, and the directory of COM<n> links for the rest. ComDevicePath asks
// here first; with nothing installed it keeps to COMBRIDGE_DEVICES and the
// fixed device names.
struct DeviceMap {
  std::map<int, std::string> devices;     // COM n -> its device, n in 1..kHighestComNumber
  std::optional<std::string> devicesDir;  // set: takes COMBRIDGE_DEVICES's place
};

// Installs the map. Called once by main before any other thread starts (and
// by tests between cases); every later read is then of a map that no one
// writes.
void InstallDeviceMap(DeviceMap map);

// The device installed for COM n, or nullptr.
const std::string* ConfiguredDevice(int comNumber);

// The installed directory, or nullptr when none was installed.
const char* ConfiguredDevicesDir();

}  // namespace platform
