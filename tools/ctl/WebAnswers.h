#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What the web view answers, read from its JSON and laid out for a
// terminal: GET /api/status as a table, the monitor's messages as hex and
// text side by side. Nothing here touches the network.
namespace ctl {

struct PortStatus {
  int com = 0;
  bool hasBridge = false;  // the rest is meaningful only with a bridge
  std::string state;       // opening, serving, waiting, device_gone, ended
  std::optional<std::string> endReason;
  std::optional<std::string> client;  // its address
  std::optional<std::string> line;    // "9600 8N1", "115200 8N1 rtscts"; nullopt before the device is open
  std::uint64_t bytesToDevice = 0;
  std::uint64_t bytesToClient = 0;
  std::optional<double> lastSerialSeconds;  // nullopt before any serial data
};

struct ViewStatus {
  std::optional<std::int64_t> uptimeSeconds;
  std::optional<std::int64_t> watchdogSecondsLeft;
  std::optional<std::int64_t> controlPort;
  std::vector<PortStatus> ports;
};

// nullopt with `error` set (one line) when `body` is not JSON, or not an
// object with a list of ports whose fields have the types of the view's
// answer. Fields this version does not know are passed over.
std::optional<ViewStatus> ParseViewStatus(std::string_view body, std::string& error);

// A line about the process, then a table with a row per port: COM, state,
// client, line, bytes each way, last serial data.
std::string FormatViewStatus(const ViewStatus& status);

bool IsJsonObject(std::string_view text);

// The text of an error answer ({"error": "..."}), made safe for a terminal;
// empty when the body is no such object.
std::string ErrorText(std::string_view body);

struct MonitorChunk {
  std::int64_t millis = 0;  // since 1970, UTC
  bool toDevice = false;    // else to the client
  std::string bytes;
};
struct MonitorMissed {
  std::uint64_t count = 0;
};
struct MonitorOther {};  // a message of a type this version does not know
using MonitorMessage = std::variant<MonitorChunk, MonitorMissed, MonitorOther>;

// One text frame of the monitor. nullopt with `error` set when it is not a
// JSON object with a "type", or a chunk or missed message with a field
// missing, of the wrong type, or a "hex" that is not pairs of hex digits.
std::optional<MonitorMessage> ParseMonitorMessage(std::string_view text, std::string& error);

// A chunk as lines of up to 16 bytes, each "STAMP to device  hex  |text|",
// where text shows printable ASCII and a dot for every other byte.
std::string FormatChunk(const std::string& stamp, const MonitorChunk& chunk);
std::string FormatMissed(const std::string& stamp, std::uint64_t count);

// Text from the view made safe for a terminal: control characters and
// bytes beyond ASCII become '?', and it is cut after `longest` characters.
std::string Printable(std::string_view text, std::size_t longest = 200);

}  // namespace ctl
