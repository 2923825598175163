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

void ResolveWeb(Configuration& configuration, const WebListenSetting& fromEnvironment, bool environmentSet,
                const ConfigFile& file) {
  WebConfiguration& web = configuration.web;
  const int listenLine = file.web ? file.web->listenLine : 0;
  if (environmentSet) {
    web.listen = fromEnvironment.items;
    web.listenOrigin = FromEnvironment(kWebVariable, listenLine);
  } else if (file.web && file.web->listen) {
    web.listen = *file.web->listen;
    web.listenOrigin = FromFile(listenLine);
  }
  if (file.web && file.web->tokenFile) {
    web.tokenFile = *file.web->tokenFile;
    web.tokenFileOrigin = FromFile(file.web->tokenFileLine);
  }
  if (file.web && file.web->hosts) {
    web.hosts = *file.web->hosts;
    web.hostsOrigin = FromFile(file.web->hostsLine);
  }
}

// Where the view's listen came from, for an error line.
std::string ListenSource(const WebConfiguration& web, const std::string& file) {
  if (web.listenOrigin.source == ValueOrigin::Source::kEnvironment) return kWebVariable;
  return file + ":" + std::to_string(web.listenOrigin.line) + ": web.listen";
}

// Anyone who reaches a view beyond this machine could open ports and type
// into them: such a view needs a token.
std::string UnguardedListen(const WebConfiguration& web, const std::string& file) {
  if (!web.tokenFile.empty()) return {};
  for (const WebListenItem& item : web.listen) {
    if (!item.Loopback()) {
      return ListenSource(web, file) + ": '" + item.text +
             "' is not a loopback address, and [web] has no token_file; give one, or listen on 127.0.0.1 or [::1]";
    }
  }
  return {};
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
  const WebListenSetting web = ParseWebSetting(environment.web);
  if (!web.error.empty()) {
    configuration.error = web.error;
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
  ResolveWeb(configuration, web, environment.web != nullptr, file);
  configuration.error = UnguardedListen(configuration.web, configuration.file);
  return configuration;
}
