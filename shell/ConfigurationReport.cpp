#include "shell/ConfigurationReport.h"

#include "serial/LineCheck.h"
#include "shell/TomlText.h"

namespace {

std::string OriginText(const ValueOrigin& origin) {
  switch (origin.source) {
    case ValueOrigin::Source::kFile:
      return "file, line " + std::to_string(origin.line);
    case ValueOrigin::Source::kEnvironment: {
      std::string text = "environment ";
      text += origin.variable;
      if (origin.line != 0) text += ", over the file's line " + std::to_string(origin.line);
      return text;
    }
    case ValueOrigin::Source::kDefault:
      break;
  }
  return "default";
}

// One line "key = value  # origin".
std::string Entry(std::string_view key, const std::string& value, const std::string& origin) {
  std::string line(key);
  line += " = ";
  line += value;
  line += "  # ";
  line += origin;
  line += '\n';
  return line;
}

std::string FlowName(TFlowControl flow) {
  static constexpr const char* kNames[] = {"none", "rtscts", "xonxoff"};
  return kNames[flow <= fcXONXOFF ? flow : fcNone];
}

int DataBitsNumber(TDataBits dataBits) { return 4 + static_cast<int>(dataBits); }

std::string ListenText(const Configuration& configuration) {
  if (configuration.listenItems.empty()) return "# listen: not set, every address of this machine\n";
  std::string list = "[";
  for (const std::string& item : configuration.listenItems) {
    if (list.size() > 1) list += ", ";
    list += TomlQuoted(item);
  }
  list += "]";
  return Entry("listen", list, OriginText(configuration.listenOrigin));
}

std::string DevicesText(const Configuration& configuration) {
  if (!configuration.devicesDir) return "# devices: not set, each COM number has its fixed device name\n";
  return Entry("devices", TomlQuoted(*configuration.devicesDir), OriginText(configuration.devicesOrigin));
}

std::string DeviceEntry(int com, const ResolvedPort& port) {
  if (port.device.empty()) return "# device: none; COM" + std::to_string(com) + " has no fixed device name\n";
  std::string origin = OriginText(port.deviceOrigin);
  if (port.deviceInDirectory) {
    origin = "in the devices directory (" + origin + ")";
  } else if (port.deviceOrigin.source == ValueOrigin::Source::kDefault) {
    origin = "default, the fixed name of COM" + std::to_string(com);
  }
  return Entry("device", TomlQuoted(port.device), origin);
}

std::string PortTable(int com, const ResolvedPort& port) {
  const TPortSettings& s = port.settings;
  const std::string values[kPortKeyCount] = {
      {},
      std::to_string(s.BaudRate),
      std::to_string(DataBitsNumber(s.DataBits)),
      TomlQuoted(ParityName(s.ParityBits)),
      StopBitsName(s.StopBits),
      TomlQuoted(FlowName(s.FlowControl)),
      s.Dtr ? "true" : "false",
      s.Rts ? "true" : "false",
      TomlQuoted(s.Protocol == bpRfc2217 ? "rfc2217" : "raw"),
      s.TakeOver ? "true" : "false",
  };
  std::string text = "\n[COM" + std::to_string(com) + "]  # " + LineInShort(s) + ", flow " +
                     FlowName(s.FlowControl) + ", " + (s.Protocol == bpRfc2217 ? "rfc2217" : "raw") +
                     (s.TakeOver ? ", takeover" : "") + "\n";
  text += DeviceEntry(com, port);
  for (std::size_t key = 1; key < kPortKeyCount; ++key) {
    text += Entry(kPortKeyNames[key], values[key], OriginText(port.origins[key]));
  }
  return text;
}

std::string QuotedList(const std::vector<std::string>& items) {
  std::string list = "[";
  for (const std::string& item : items) {
    if (list.size() > 1) list += ", ";
    list += TomlQuoted(item);
  }
  list += "]";
  return list;
}

// The [web] table; the token file by its path only, never what it holds.
std::string WebText(const WebConfiguration& web) {
  if (!web.Enabled() && web.tokenFile.empty() && web.hosts.empty()) {
    return "\n# [web]: not set, no web view (" + std::string(kWebVariable) + " is not set either)\n";
  }
  std::string text =
      web.Enabled() ? "\n[web]  # the web view is on\n" : "\n[web]  # no listen: the web view is off\n";
  if (web.Enabled()) {
    std::vector<std::string> items;
    for (const WebListenItem& item : web.listen) items.push_back(item.text);
    text += Entry("listen", QuotedList(items), OriginText(web.listenOrigin));
  }
  if (web.tokenFile.empty()) {
    text += "# token_file: not set, no token is asked for\n";
  } else {
    text += Entry("token_file", TomlQuoted(web.tokenFile), OriginText(web.tokenFileOrigin));
  }
  if (web.hosts.empty()) {
    text += "# hosts: not set, the Host header may name the listen addresses and localhost\n";
  } else {
    text += Entry("hosts", QuotedList(web.hosts), OriginText(web.hostsOrigin));
  }
  return text;
}

}  // namespace

std::string LineInShort(const TPortSettings& settings) {
  static constexpr char kParityLetters[] = "NOEMS";
  return std::to_string(settings.BaudRate) + " " + std::to_string(DataBitsNumber(settings.DataBits)) +
         kParityLetters[settings.ParityBits <= pbSpace ? settings.ParityBits : pbNone] +
         StopBitsName(settings.StopBits);
}

std::string ConfigurationReport(const Configuration& configuration) {
  std::string text = "# combridge configuration\n";
  if (configuration.file.empty()) {
    text += "# no file: ";
    text += kConfigVariable;
    text += " is not set\n";
  } else {
    text += "# file: " + OneLine(configuration.file) + " (" + kConfigVariable + ")\n";
  }
  text += ListenText(configuration);
  text += DevicesText(configuration);
  if (configuration.ports.empty()) {
    text += "# no [COMn] table: every COM number has the default line, " + LineInShort(TPortSettings{}) + "\n";
  }
  for (const auto& [com, port] : configuration.ports) text += PortTable(com, port);
  text += WebText(configuration.web);
  return text;
}
