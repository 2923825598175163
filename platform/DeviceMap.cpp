#include "platform/DeviceMap.h"

#include <utility>

namespace platform {

namespace {

// Written by InstallDeviceMap before the threads that read it exist; read
// only afterwards, so it needs no lock.
DeviceMap& Installed() {
  static DeviceMap map;
  return map;
}

}  // namespace

void InstallDeviceMap(DeviceMap map) { Installed() = std::move(map); }

const std::string* ConfiguredDevice(int comNumber) {
  const auto& devices = Installed().devices;
  const auto found = devices.find(comNumber);
  return found == devices.end() ? nullptr : &found->second;
}

const char* ConfiguredDevicesDir() {
  const auto& dir = Installed().devicesDir;
  return dir ? dir->c_str() : nullptr;
}

}  // namespace platform
