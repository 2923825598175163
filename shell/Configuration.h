#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/MainThread.h"
#include "platform/DeviceMap.h"
#include "platform/ListenAddress.h"
#include "serial/PortSettings.h"
#include "shell/ConfigFile.h"

// The environment variables of the configuration.
inline constexpr const char* kConfigVariable = "COMBRIDGE_CONFIG";
inline constexpr const char* kDevicesVariable = "COMBRIDGE_DEVICES";

// The values of the variables the configuration is made of; nullptr for one
// that is unset.
struct ConfigEnvironment {
  const char* config = nullptr;   // COMBRIDGE_CONFIG
  const char* listen = nullptr;   // COMBRIDGE_LISTEN
  const char* devices = nullptr;  // COMBRIDGE_DEVICES
  const char* web = nullptr;      // COMBRIDGE_WEB
};

// Where a value in force came from.
struct ValueOrigin {
  enum class Source { kDefault, kFile, kEnvironment };
  Source source = Source::kDefault;
  int line = 0;                    // kFile: its line; kEnvironment: the file's line it wins over, 0 when none
  const char* variable = nullptr;  // kEnvironment: the variable
};

// One COM number that the file names, resolved.
struct ResolvedPort {
  TPortSettings settings;
  std::string device;  // the device the port opens
  // Where the device came from: kFile, the table's own `device`; otherwise
  // from the devices directory when `deviceInDirectory`, with the
  // directory's origin, or else the fixed name of the number (kDefault).
  ValueOrigin deviceOrigin;
  bool deviceInDirectory = false;
  std::array<ValueOrigin, kPortKeyCount> origins{};  // the device's entry is unused
};

// The web view's part: where it listens (none: no view), the token's file
// and the further Host names.
struct WebConfiguration {
  std::vector<WebListenItem> listen;
  ValueOrigin listenOrigin;
  std::string tokenFile;  // empty: no token
  ValueOrigin tokenFileOrigin;
  std::vector<std::string> hosts;
  ValueOrigin hostsOrigin;
  bool Enabled() const { return !listen.empty(); }
};

// The configuration in force: the file (COMBRIDGE_CONFIG) with the
// environment over it.
struct Configuration {
  std::string file;                             // the file read; empty when COMBRIDGE_CONFIG is unset
  std::vector<platform::ListenAddress> listen;  // empty: every address
  std::vector<std::string> listenItems;         // the same as given
  ValueOrigin listenOrigin;
  std::optional<std::string> devicesDir;  // unset: the fixed device names
  ValueOrigin devicesOrigin;
  std::map<int, ResolvedPort> ports;  // the COM numbers the file names
  WebConfiguration web;
  // When not empty nothing may start: one line, without the program's name.
  std::string error;

  // The settings of every COM number (the defaults where the file names none).
  TPortSettingsTable PortSettings() const;
  // What ComDevicePath needs to find each device.
  platform::DeviceMap Devices() const;
};

// Reads the configuration. COMBRIDGE_LISTEN and COMBRIDGE_WEB are checked first and keeps its
// own error lines; then the file, if one is named. COMBRIDGE_LISTEN wins
// over the file's `listen`, COMBRIDGE_WEB over its [web] `listen`, and a non-empty COMBRIDGE_DEVICES over its
// `devices` (an empty one counts as unset, as it always has).
Configuration ResolveConfiguration(const ConfigEnvironment& environment);
