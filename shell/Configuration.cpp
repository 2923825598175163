#include "shell/Configuration.h"

#include "platform/SerialDevice.h"
#include "shell/ListenSetting.h"

namespace {

ValueOrigin FromFile(int line) { return {ValueOrigin::Source::kFile, line, nullptr}; }

ValueOrigin FromEnvironment(const char* variable, int lineItWinsOver) {
  return {ValueOrigin::Source::kEnvironment, lineItWinsOver, variable};
}

void ResolveListen(Configuration& configuration, const ListenSetting& fromEnvironment, bool environmentSet,
                   const ConfigFile& file) {
  if (environmentSet) {
    configuration.listen = fromEnvironment.addresses;
    configuration.listenItems = fromEnvironment.items;
    configuration.listenOrigin = FromEnvironment(kListenVariable, file.listenLine);
  } else if (file.listen) {
    configuration.listen = file.listenAddresses;
    configuration.listenItems = *file.listen;
    configuration.listenOrigin = FromFile(file.listenLine);
  }
}

void ResolveDevicesDir(Configuration& configuration, const char* fromEnvironment, const ConfigFile& file) {
  if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
    configuration.devicesDir = fromEnvironment;
    configuration.devicesOrigin = FromEnvironment(kDevicesVariable, file.devicesLine);
  } else if (file.devices) {
    configuration.devicesDir = file.devices;
    configuration.devicesOrigin = FromFile(file.devicesLine);
  }
}

ResolvedPort ResolvePort(int com, const FilePort& given, const Configuration& configuration) {
  ResolvedPort port;
  port.settings = given.settings;
  for (std::size_t key = 0; key < kPortKeyCount; ++key) {
    if (given.lines[key] != 0) port.origins[key] = FromFile(given.lines[key]);
  }
  if (!given.device.empty()) {
    port.device = given.device;
    port.deviceOrigin = FromFile(given.lines[static_cast<std::size_t>(PortKey::kDevice)]);
    return port;
  }
  // The same rules ComDevicePath follows; where a system has no directory
  // of links, the path is the fixed one either way.
  const char* dir = configuration.devicesDir ? configuration.devicesDir->c_str() : nullptr;
  port.device = platform::ComDevicePath(com, dir);
  port.deviceInDirectory = dir != nullptr && port.device != platform::ComDevicePath(com, nullptr);
  if (port.deviceInDirectory) port.deviceOrigin = configuration.devicesOrigin;
  return port;
}

}  // namespace

TPortSettingsTable Configuration::PortSettings() const {
  TPortSettingsTable table{};
  for (const auto& [com, port] : ports) table[static_cast<std::size_t>(com)] = port.settings;
  return table;
}

platform::DeviceMap Configuration::Devices() const {
  platform::DeviceMap map;
  for (const auto& [com, port] : ports) {
    if (port.deviceOrigin.source == ValueOrigin::Source::kFile && !port.deviceInDirectory) {
      map.devices.emplace(com, port.device);
    }
  }
  map.devicesDir = devicesDir;
  return map;
}

Configuration ResolveConfiguration(const ConfigEnvironment& environment) {
  Configuration configuration;
  const ListenSetting listen = ParseListenSetting(environment.listen);
  if (!listen.error.empty()) {
    configuration.error = listen.error;
    return configuration;
  }
  ConfigFile file;
  if (environment.config != nullptr) {
    if (environment.config[0] == '\0') {
      configuration.error =
          std::string(kConfigVariable) + "='': no file named; give the path of a TOML file, or unset it";
      return configuration;
    }
    configuration.file = environment.config;
    file = ReadConfigFile(configuration.file);
    if (!file.error.empty()) {
      configuration.error = file.error;
      return configuration;
    }
  }
  ResolveListen(configuration, listen, environment.listen != nullptr, file);
  ResolveDevicesDir(configuration, environment.devices, file);
  for (const auto& [com, given] : file.ports)
    configuration.ports.emplace(com, ResolvePort(com, given, configuration));
  return configuration;
}
