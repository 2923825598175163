#include "shell/ConfigFile.h"

#include <toml++/toml.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/ComNumber.h"
#include "platform/PortCandidates.h"
#include "shell/ListenSetting.h"
#include "shell/TomlText.h"

namespace {

// Why the file cannot be used, and where: thrown by the checks below and
// caught once, at the end of ParseConfigText.
struct Unusable {
  int line;
  std::string key;
  std::string reason;
};

int LineOf(const toml::source_region& where) { return static_cast<int>(where.begin.line); }

std::string TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    default:
      return "nothing";
  }
}

[[noreturn]] void WrongType(const toml::node& node, const std::string& key, std::string_view expected) {
  std::string reason = TypeName(node);
  reason += ", where ";
  reason += expected;
  reason += " is expected";
  throw Unusable{LineOf(node.source()), key, std::move(reason)};
}

// A non-empty string without NUL: a device or a directory, which the system
// would cut short at a NUL.
std::string PathText(const toml::node& node, const std::string& key) {
  const auto* text = node.as_string();
  if (text == nullptr) WrongType(node, key, "a string (a path)");
  const std::string& value = text->get();
  if (value.empty()) throw Unusable{LineOf(node.source()), key, "an empty path"};
  if (value.find('\0') != std::string::npos) {
    throw Unusable{LineOf(node.source()), key, TomlQuoted(value) + " holds a NUL character, which no path can"};
  }
  return value;
}

// An integer from lowest to highest; `what` says what is expected, `unit`
// follows the range in the out-of-range reason.
std::int64_t IntegerIn(const toml::node& node, const std::string& key, std::int64_t lowest, std::int64_t highest,
                       std::string_view what, std::string_view unit = {}) {
  const auto* number = node.as_integer();
  if (number == nullptr) WrongType(node, key, what);
  const std::int64_t value = number->get();
  if (value < lowest || value > highest) {
    std::string reason = std::to_string(value) + " is out of range; give " + std::to_string(lowest) + " to " +
                         std::to_string(highest);
    reason += unit;
    throw Unusable{LineOf(node.source()), key, std::move(reason)};
  }
  return value;
}

bool Boolean(const toml::node& node, const std::string& key) {
  const auto* flag = node.as_boolean();
  if (flag == nullptr) WrongType(node, key, "true or false");
  return flag->get();
}

template <class T>
struct Choice {
  std::string_view name;
  T value;
};

constexpr Choice<TParityBits> kParities[] = {
    {"none", pbNone}, {"odd", pbOdd}, {"even", pbEven}, {"mark", pbMark}, {"space", pbSpace}};
constexpr Choice<TFlowControl> kFlows[] = {{"none", fcNone}, {"rtscts", fcRTSCTS}, {"xonxoff", fcXONXOFF}};
constexpr Choice<TBridgeProtocol> kProtocols[] = {{"raw", bpRaw}, {"rfc2217", bpRfc2217}};

template <class T, std::size_t N>
std::string Names(const Choice<T> (&choices)[N]) {
  std::string names;
  for (const auto& choice : choices) {
    if (!names.empty()) names += ", ";
    names += choice.name;
  }
  return names;
}

template <class T, std::size_t N>
T Chosen(const toml::node& node, const std::string& key, const Choice<T> (&choices)[N]) {
  const auto* text = node.as_string();
  if (text == nullptr) WrongType(node, key, "a string (" + Names(choices) + ")");
  for (const auto& choice : choices) {
    if (choice.name == text->get()) return choice.value;
  }
  throw Unusable{LineOf(node.source()), key, TomlQuoted(text->get()) + " is not one of " + Names(choices)};
}

// 1, 1.5 or 2, as an integer or a floating-point number.
TStopBits StopBits(const toml::node& node, const std::string& key) {
  double value = 0;
  if (const auto* number = node.as_integer()) {
    value = static_cast<double>(number->get());
  } else if (const auto* real = node.as_floating_point()) {
    value = real->get();
  } else {
    WrongType(node, key, "1, 1.5 or 2");
  }
  if (value == 1.0) return sbOne;
  if (value == 1.5) return sbOnePointFive;
  if (value == 2.0) return sbTwo;
  std::ostringstream shown;
  shown << value;
  throw Unusable{LineOf(node.source()), key, shown.str() + " is not 1, 1.5 or 2"};
}

void SetPortValue(FilePort& port, PortKey which, const toml::node& node, const std::string& key) {
  TPortSettings& settings = port.settings;
  switch (which) {
    case PortKey::kDevice:
      port.device = PathText(node, key);
      break;
    case PortKey::kBaud:
      settings.BaudRate = static_cast<std::uint32_t>(
          IntegerIn(node, key, 1, kHighestBaudRate, "a positive integer (bits per second)", " bits per second"));
      break;
    case PortKey::kDataBits:
      settings.DataBits = static_cast<TDataBits>(dbFive + (IntegerIn(node, key, 5, 8, "an integer, 5 to 8") - 5));
      break;
    case PortKey::kParity:
      settings.ParityBits = Chosen(node, key, kParities);
      break;
    case PortKey::kStopBits:
      settings.StopBits = StopBits(node, key);
      break;
    case PortKey::kFlow:
      settings.FlowControl = Chosen(node, key, kFlows);
      break;
    case PortKey::kDtr:
      settings.Dtr = Boolean(node, key);
      break;
    case PortKey::kRts:
      settings.Rts = Boolean(node, key);
      break;
    case PortKey::kProtocol:
      settings.Protocol = Chosen(node, key, kProtocols);
      break;
    case PortKey::kTakeOver:
      settings.TakeOver = Boolean(node, key);
      break;
  }
}

std::string PortKeyList() {
  std::string names;
  for (const std::string_view name : kPortKeyNames) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

FilePort ReadPort(const toml::node& node, const std::string& name, int line) {
  const auto* table = node.as_table();
  if (table == nullptr) WrongType(node, name, "a table [" + name + "]");
  FilePort port;
  port.line = line;
  for (auto&& [key, value] : *table) {
    const std::string path = name + "." + TomlKey(key.str());
    std::size_t index = 0;
    while (index < kPortKeyCount && kPortKeyNames[index] != key.str()) ++index;
    if (index == kPortKeyCount) {
      throw Unusable{LineOf(key.source()), path, "unknown key; a [COMn] table takes " + PortKeyList()};
    }
    SetPortValue(port, static_cast<PortKey>(index), value, path);
    port.lines[index] = LineOf(key.source());
  }
  return port;
}

// The tables a file may hold, as the messages name them: "[COM1] to [COM255]".
std::string ComTableRange() { return "[COM1] to [COM" + std::to_string(platform::kHighestComNumber) + "]"; }

// The number of a table named COM1 to the highest COM number (upper case,
// no sign, no leading zero), else 0.
int ComNumberOf(std::string_view name) {
  return name.substr(0, 3) == "COM" ? platform::ComNumberOf(name, platform::kHighestComNumber) : 0;
}

void ReadListen(ConfigFile& file, const toml::node& node, int line) {
  const auto* array = node.as_array();
  if (array == nullptr) WrongType(node, "listen", "an array of addresses ([\"127.0.0.1\", \"::1\"])");
  if (array->empty()) {
    throw Unusable{LineOf(node.source()), "listen",
                   "no address; give one or more ([\"127.0.0.1\", \"::1\"]), or leave the key out"};
  }
  std::vector<std::string_view> items;
  for (const toml::node& item : *array) {
    const auto* text = item.as_string();
    if (text == nullptr) WrongType(item, "listen", "a string (a numeric address)");
    items.push_back(text->get());
  }
  const ListenSetting checked = CheckListenItems(items);
  if (!checked.error.empty()) {
    throw Unusable{LineOf((*array)[checked.badItem].source()), "listen", checked.error};
  }
  file.listen.emplace(items.begin(), items.end());
  file.listenAddresses = checked.addresses;
  file.listenLine = line;
}

// An array of strings, each one checked; `example` shows the form.
std::vector<std::string_view> StringItems(const toml::node& node, const std::string& key,
                                          std::string_view example) {
  const auto* array = node.as_array();
  if (array == nullptr) WrongType(node, key, "an array of strings (" + std::string(example) + ")");
  if (array->empty()) {
    throw Unusable{LineOf(node.source()), key,
                   "an empty array; give one or more (" + std::string(example) + "), or leave the key out"};
  }
  std::vector<std::string_view> items;
  for (const toml::node& item : *array) {
    const auto* text = item.as_string();
    if (text == nullptr) WrongType(item, key, "a string");
    items.push_back(text->get());
  }
  return items;
}

void ReadWebListen(FileWeb& web, const toml::node& node) {
  const std::vector<std::string_view> items = StringItems(node, "web.listen", "[\"127.0.0.1:8080\"]");
  WebListenSetting checked = CheckWebListenItems(items);
  if (!checked.error.empty()) {
    throw Unusable{LineOf((*node.as_array())[checked.badItem].source()), "web.listen", checked.error};
  }
  web.listen = std::move(checked.items);
}

void ReadWebHosts(FileWeb& web, const toml::node& node) {
  const std::vector<std::string_view> items = StringItems(node, "web.hosts", "[\"lab-pc.example\"]");
  std::vector<std::string> hosts;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const std::string why = HostNameProblem(items[i]); !why.empty()) {
      throw Unusable{LineOf((*node.as_array())[i].source()), "web.hosts", why};
    }
    hosts.emplace_back(items[i]);
  }
  web.hosts = std::move(hosts);
}

FileWeb ReadWeb(const toml::node& node, int line) {
  const auto* table = node.as_table();
  if (table == nullptr) WrongType(node, "web", "a table [web]");
  FileWeb web;
  web.line = line;
  for (auto&& [key, value] : *table) {
    const std::string_view name = key.str();
    const int keyLine = LineOf(key.source());
    if (name == "listen") {
      ReadWebListen(web, value);
      web.listenLine = keyLine;
    } else if (name == "token_file") {
      web.tokenFile = PathText(value, "web.token_file");
      web.tokenFileLine = keyLine;
    } else if (name == "hosts") {
      ReadWebHosts(web, value);
      web.hostsLine = keyLine;
    } else {
      throw Unusable{keyLine, "web." + TomlKey(name), "unknown key; a [web] table takes listen, token_file, hosts"};
    }
  }
  return web;
}

void ReadTopLevel(ConfigFile& file, const toml::table& root) {
  for (auto&& [key, node] : root) {
    const std::string_view name = key.str();
    const int line = LineOf(key.source());
    if (name == "listen") {
      ReadListen(file, node, line);
    } else if (name == "devices") {
      file.devices = PathText(node, "devices");
      file.devicesLine = line;
    } else if (name == "web") {
      file.web = ReadWeb(node, line);
    } else if (const int com = ComNumberOf(name); com != 0) {
      file.ports.emplace(com, ReadPort(node, std::string(name), line));
    } else if (name.substr(0, 3) == "COM") {
      throw Unusable{line, TomlKey(name), "no such COM number; the tables are " + ComTableRange()};
    } else {
      throw Unusable{line, TomlKey(name),
                     std::string(node.is_table() ? "unknown table" : "unknown key") +
                         "; the file takes listen, devices, the table [web] and the tables " + ComTableRange()};
    }
  }
}

ConfigFile Failed(const std::string& path, std::string_view reason) {
  ConfigFile file;
  file.error = OneLine(path + ": " + std::string(reason));
  return file;
}

ConfigFile Failed(const std::string& path, int line, std::string_view key, std::string_view reason) {
  std::string text = path + ":" + std::to_string(line) + ": ";
  if (!key.empty()) {
    text += key;
    text += ": ";
  }
  text += reason;
  ConfigFile file;
  file.error = OneLine(text);
  return file;
}

}  // namespace

ConfigFile ParseConfigText(std::string_view text, const std::string& path) {
  try {
    const toml::table root = toml::parse(text, path);
    ConfigFile file;
    ReadTopLevel(file, root);
    return file;
  } catch (const toml::parse_error& error) {
    const auto& at = error.source().begin;
    return Failed(path, LineOf(error.source()), {},
                  "not valid TOML (column " + std::to_string(at.column) + "): " + std::string(error.description()));
  } catch (const Unusable& unusable) {
    return Failed(path, unusable.line, unusable.key, unusable.reason);
  }
}

ConfigFile ReadConfigFile(const std::string& path) {
  std::error_code failure;
  const auto status = std::filesystem::status(path, failure);
  if (failure) return Failed(path, "cannot be read: " + failure.message());
  if (!std::filesystem::is_regular_file(status)) return Failed(path, "is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failed(path, "cannot be read: " + std::generic_category().message(errno));
  // One byte more than the limit tells a file that is too large.
  std::string text(kLargestConfigFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return Failed(path, "cannot be read: " + std::generic_category().message(errno));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kLargestConfigFile)
    return Failed(path, "is larger than 1 MiB, too large for a configuration file");
  return ParseConfigText(text, path);
}
