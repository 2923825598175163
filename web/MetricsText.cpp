#include "web/MetricsText.h"

#include <functional>
#include <string_view>

namespace {

void Family(std::string& text, std::string_view name, std::string_view type, std::string_view help) {
  text += "# HELP ";
  text += name;
  text += ' ';
  text += help;
  text += "\n# TYPE ";
  text += name;
  text += ' ';
  text += type;
  text += '\n';
}

void Sample(std::string& text, std::string_view name, std::string_view labels, std::uint64_t value) {
  text += name;
  if (!labels.empty()) {
    text += '{';
    text += labels;
    text += '}';
  }
  text += ' ';
  text += std::to_string(value);
  text += '\n';
}

std::string ComLabel(int com) { return "com=\"" + std::to_string(com) + "\""; }

// One family with a sample per bridge.
void BridgeFamily(std::string& text, const TProcessSnapshot& snapshot, std::string_view name, std::string_view type,
                  std::string_view help, const std::function<std::uint64_t(const TBridgeSnapshot&)>& value) {
  Family(text, name, type, help);
  for (const TBridgeSnapshot& bridge : snapshot.bridges) Sample(text, name, ComLabel(bridge.com), value(bridge));
}

}  // namespace

std::string MetricsText(const TProcessSnapshot& snapshot) {
  std::string text;
  BridgeFamily(text, snapshot, "combridge_bridge_up", "gauge",
               "1 while the bridge of the COM port runs (not ended).",
               [](const TBridgeSnapshot& b) { return b.state == TBridgeState::kEnded ? 0U : 1U; });
  Family(text, "combridge_bridge_bytes_total", "counter", "Bytes moved by the bridge, by direction.");
  for (const TBridgeSnapshot& bridge : snapshot.bridges) {
    Sample(text, "combridge_bridge_bytes_total", ComLabel(bridge.com) + ",direction=\"to_device\"",
           bridge.bytesToDevice);
    Sample(text, "combridge_bridge_bytes_total", ComLabel(bridge.com) + ",direction=\"to_client\"",
           bridge.bytesToClient);
  }
  BridgeFamily(text, snapshot, "combridge_bridge_client_connected", "gauge", "1 while the bridge has a client.",
               [](const TBridgeSnapshot& b) { return b.hasClient ? 1U : 0U; });
  BridgeFamily(text, snapshot, "combridge_bridge_clients_total", "counter", "Clients the bridge has served.",
               [](const TBridgeSnapshot& b) { return b.clientsServed; });
  BridgeFamily(text, snapshot, "combridge_bridge_device_gone", "gauge", "1 while the bridge's device is away.",
               [](const TBridgeSnapshot& b) { return b.state == TBridgeState::kDeviceGone ? 1U : 0U; });
  BridgeFamily(text, snapshot, "combridge_bridge_reopens_total", "counter",
               "Times the bridge's device came back and was opened again.",
               [](const TBridgeSnapshot& b) { return b.reopens; });
  BridgeFamily(text, snapshot, "combridge_bridge_monitor_missed_total", "counter",
               "Chunks of the bridge's traffic that its monitors missed because they read too slowly.",
               [](const TBridgeSnapshot& b) { return b.monitorMissed; });
  Family(text, "combridge_console_lines_dropped_total", "counter",
         "Console lines dropped because the console could not keep up.");
  Sample(text, "combridge_console_lines_dropped_total", {}, snapshot.consoleLinesDropped);
  Family(text, "combridge_control_messages_total", "counter", "Control messages received, by command.");
  for (std::size_t kind = 0; kind < kControlCountKinds; ++kind) {
    Sample(text, "combridge_control_messages_total",
           std::string("command=\"") + ControlCountName(static_cast<TControlCount>(kind)) + "\"",
           snapshot.controlMessages[kind]);
  }
  Family(text, "combridge_watchdog_seconds_left", "gauge", "Seconds until the process ends without activity.");
  text += "combridge_watchdog_seconds_left " + std::to_string(snapshot.watchdogSecondsLeft) + "\n";
  Family(text, "combridge_uptime_seconds", "gauge", "Seconds since the process started.");
  text += "combridge_uptime_seconds " +
          std::to_string(std::max<std::int64_t>(0, snapshot.nowMs - snapshot.startMs) / 1000) + "\n";
  return text;
}
