#include "tools/ctl/WebAnswers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace ctl {

namespace {

using nlohmann::json;

// Why an answer cannot be read; thrown by the readers below and caught once
// per answer.
struct Unreadable {
  std::string reason;
};

[[noreturn]] void Refuse(const std::string& where, const std::string& expected) {
  throw Unreadable{where + ": " + expected + " expected"};
}

const json& Member(const json& object, const std::string& where, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) throw Unreadable{where + "." + name + " is missing"};
  return *found;
}

const json* NullableMember(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::string String(const json& value, const std::string& where) {
  if (!value.is_string()) Refuse(where, "a string");
  return Printable(value.get<std::string>());
}

std::int64_t Integer(const json& value, const std::string& where) {
  if (!value.is_number_integer()) Refuse(where, "a whole number");
  return value.get<std::int64_t>();
}

std::uint64_t Count(const json& value, const std::string& where) {
  if (!value.is_number_unsigned()) Refuse(where, "a count (a whole number of at least 0)");
  return value.get<std::uint64_t>();
}

double Number(const json& value, const std::string& where) {
  if (!value.is_number()) Refuse(where, "a number");
  return value.get<double>();
}

std::optional<std::int64_t> OptionalInteger(const json& object, const char* name) {
  const json* value = NullableMember(object, name);
  if (!value) return std::nullopt;
  return Integer(*value, name);
}

char ParityLetter(const std::string& parity, const std::string& where) {
  if (parity == "none") return 'N';
  if (parity == "odd") return 'O';
  if (parity == "even") return 'E';
  if (parity == "mark") return 'M';
  if (parity == "space") return 'S';
  Refuse(where, "none, odd, even, mark or space");
}

std::string LineText(const json& line, const std::string& where) {
  if (!line.is_object()) Refuse(where, "an object");
  const std::int64_t baud = Integer(Member(line, where, "baud"), where + ".baud");
  const std::int64_t dataBits = Integer(Member(line, where, "data_bits"), where + ".data_bits");
  const char parity = ParityLetter(String(Member(line, where, "parity"), where + ".parity"), where + ".parity");
  const json& stop = Member(line, where, "stop_bits");
  std::string stopBits;
  if (stop.is_string()) {
    stopBits = String(stop, where + ".stop_bits");
  } else if (stop.is_number()) {
    char text[16];
    std::snprintf(text, sizeof text, "%g", stop.get<double>());
    stopBits = text;
  } else {
    Refuse(where + ".stop_bits", "\"1\", \"1.5\" or \"2\"");
  }
  const std::string flow = String(Member(line, where, "flow"), where + ".flow");
  std::string text = std::to_string(baud) + " " + std::to_string(dataBits) + parity + stopBits;
  if (flow != "none") text += " " + flow;
  return text;
}

PortStatus ReadPort(const json& port, const std::string& where) {
  if (!port.is_object()) Refuse(where, "an object");
  PortStatus status;
  const std::int64_t com = Integer(Member(port, where, "com"), where + ".com");
  if (com < 1 || com > 65535) Refuse(where + ".com", "a COM number");
  status.com = static_cast<int>(com);  // checked just above
  const std::string at = "COM" + std::to_string(com);
  const json& bridge = Member(port, where, "bridge");
  if (bridge.is_null()) return status;
  if (!bridge.is_object()) Refuse(at + ".bridge", "an object or null");
  status.hasBridge = true;
  status.state = String(Member(bridge, at, "state"), at + ".state");
  if (const json* reason = NullableMember(bridge, "end_reason"))
    status.endReason = String(*reason, at + ".end_reason");
  if (const json* client = NullableMember(bridge, "client")) {
    if (!client->is_object()) Refuse(at + ".client", "an object or null");
    status.client = String(Member(*client, at + ".client", "address"), at + ".client.address");
  }
  if (const json* line = NullableMember(bridge, "line")) status.line = LineText(*line, at + ".line");
  status.bytesToDevice = Count(Member(bridge, at, "bytes_to_device"), at + ".bytes_to_device");
  status.bytesToClient = Count(Member(bridge, at, "bytes_to_client"), at + ".bytes_to_client");
  if (const json* last = NullableMember(bridge, "last_serial_s")) {
    status.lastSerialSeconds = Number(*last, at + ".last_serial_s");
  }
  return status;
}

std::optional<json> ParsedObject(std::string_view text, std::string& error) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    error = "not JSON";
    return std::nullopt;
  }
  if (!value.is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  return value;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 10 ? "%.1f s ago" : "%.0f s ago", seconds);
  return text;
}

std::string StateText(const PortStatus& port) {
  if (!port.hasBridge) return "no bridge";
  if (port.endReason) return port.state + " (" + *port.endReason + ")";
  return port.state;
}

// Columns padded to their widest cell; the last two numbers right-aligned.
std::string Table(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& rightAligned) {
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string padding(widths[i] - row[i].size(), ' ');
      if (i > 0) line += "  ";
      line += rightAligned[i] ? padding + row[i] : row[i] + padding;
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Printable(std::string_view text, std::size_t longest) {
  std::string safe;
  for (const char c : text.substr(0, longest)) safe += (c >= ' ' && c <= '~') ? c : '?';
  if (text.size() > longest) safe += "...";
  return safe;
}

std::optional<ViewStatus> ParseViewStatus(std::string_view body, std::string& error) {
  const auto root = ParsedObject(body, error);
  if (!root) return std::nullopt;
  try {
    ViewStatus status;
    status.uptimeSeconds = OptionalInteger(*root, "uptime_s");
    status.watchdogSecondsLeft = OptionalInteger(*root, "watchdog_s_left");
    status.controlPort = OptionalInteger(*root, "control_port");
    const json& ports = Member(*root, "status", "ports");
    if (!ports.is_array()) Refuse("ports", "a list");
    for (std::size_t i = 0; i < ports.size(); ++i)
      status.ports.push_back(ReadPort(ports[i], "ports[" + std::to_string(i) + "]"));
    return status;
  } catch (const Unreadable& unreadable) {
    error = unreadable.reason;
    return std::nullopt;
  }
}

std::string FormatViewStatus(const ViewStatus& status) {
  std::string head = "combridge";
  if (status.controlPort) head += " on control port " + std::to_string(*status.controlPort);
  std::vector<std::string> facts;
  if (status.uptimeSeconds) facts.push_back("up " + std::to_string(*status.uptimeSeconds) + " s");
  if (status.watchdogSecondsLeft) {
    facts.push_back("ends in " + std::to_string(*status.watchdogSecondsLeft) + " s without activity");
  }
  for (std::size_t i = 0; i < facts.size(); ++i) head += (i == 0 ? ": " : ", ") + facts[i];
  head += "\n";
  if (status.ports.empty()) return head + "no ports: none has had a bridge and none is configured\n";

  std::vector<std::vector<std::string>> rows = {
      {"COM", "STATE", "CLIENT", "LINE", "TO DEVICE", "TO CLIENT", "LAST SERIAL DATA"}};
  for (const PortStatus& port : status.ports) {
    if (!port.hasBridge) {
      rows.push_back({std::to_string(port.com), StateText(port), "-", "-", "-", "-", "-"});
      continue;
    }
    rows.push_back({std::to_string(port.com), StateText(port), port.client.value_or("-"), port.line.value_or("-"),
                    std::to_string(port.bytesToDevice), std::to_string(port.bytesToClient),
                    port.lastSerialSeconds ? Seconds(*port.lastSerialSeconds) : "never"});
  }
  return head + Table(rows, {false, false, false, false, true, true, false});
}

bool IsJsonObject(std::string_view text) {
  std::string ignored;
  return ParsedObject(text, ignored).has_value();
}

std::string ErrorText(std::string_view body) {
  std::string ignored;
  const auto root = ParsedObject(body, ignored);
  if (!root) return {};
  const auto found = root->find("error");
  if (found == root->end() || !found->is_string()) return {};
  return Printable(found->get<std::string>());
}

std::optional<MonitorMessage> ParseMonitorMessage(std::string_view text, std::string& error) {
  const auto root = ParsedObject(text, error);
  if (!root) return std::nullopt;
  try {
    const std::string type = String(Member(*root, "message", "type"), "type");
    if (type == "missed") return MonitorMissed{Count(Member(*root, "missed", "count"), "count")};
    if (type != "chunk") return MonitorOther{};
    MonitorChunk chunk;
    chunk.millis = Integer(Member(*root, "chunk", "t"), "t");
    const std::string direction = String(Member(*root, "chunk", "dir"), "dir");
    if (direction != "to_device" && direction != "to_client") Refuse("dir", "to_device or to_client");
    chunk.toDevice = direction == "to_device";
    const json& hex = Member(*root, "chunk", "hex");
    if (!hex.is_string()) Refuse("hex", "a string");
    const std::string& digits = hex.get_ref<const std::string&>();
    if (digits.size() % 2 != 0) Refuse("hex", "pairs of hex digits");
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      const int high = HexValue(digits[i]);
      const int low = HexValue(digits[i + 1]);
      if (high < 0 || low < 0) Refuse("hex", "pairs of hex digits");
      chunk.bytes += static_cast<char>(high * 16 + low);
    }
    return chunk;
  } catch (const Unreadable& unreadable) {
    error = unreadable.reason;
    return std::nullopt;
  }
}

std::string FormatChunk(const std::string& stamp, const MonitorChunk& chunk) {
  constexpr std::size_t kPerLine = 16;
  const char* direction = chunk.toDevice ? "to device" : "to client";
  std::string text;
  for (std::size_t from = 0; from < chunk.bytes.size(); from += kPerLine) {
    const std::string_view piece = std::string_view(chunk.bytes).substr(from, kPerLine);
    std::string hex;
    std::string printable;
    for (const char c : piece) {
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02x ", static_cast<unsigned char>(c));
      hex += digits;
      printable += (c >= ' ' && c <= '~') ? c : '.';
    }
    hex.resize(kPerLine * 3, ' ');
    text += stamp + " " + direction + "  " + hex + " |" + printable + "|\n";
  }
  return text;
}

std::string FormatMissed(const std::string& stamp, std::uint64_t count) {
  return stamp + " missed    " + std::to_string(count) + (count == 1 ? " chunk" : " chunks") +
         ": the view's queue for this monitor was full\n";
}

}  // namespace ctl
