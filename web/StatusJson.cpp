#include "web/StatusJson.h"

#include <chrono>
#include <cstdio>
#include <map>

namespace {

using nlohmann::json;

json LineJson(const std::optional<TLineInForce>& line) {
  if (!line) return nullptr;
  return json{{"baud", line->baud},
              {"data_bits", line->dataBits},
              {"parity", line->parity},
              {"stop_bits", line->stopBits},
              {"flow", line->flow}};
}

json ClientJson(const TBridgeSnapshot& bridge) {
  if (!bridge.hasClient) return nullptr;
  return json{{"address", bridge.clientAddress}, {"since", IsoTimeUtc(bridge.clientSinceMs)}};
}

json BridgeJson(const TBridgeSnapshot& bridge, std::int64_t nowMs) {
  json lastSerial = nullptr;
  // The clock the moments come from may step back; an age is never negative.
  if (bridge.lastSerialMs)
    lastSerial = static_cast<double>(std::max<std::int64_t>(0, nowMs - *bridge.lastSerialMs)) / 1000.0;
  return json{{"state", BridgeStateName(bridge.state)},
              {"end_reason", bridge.state == TBridgeState::kEnded ? json(bridge.endReason) : json(nullptr)},
              {"tcp_port", bridge.tcpPort},
              {"protocol", bridge.protocol},
              {"line", LineJson(bridge.line)},
              {"client", ClientJson(bridge)},
              {"bytes_to_device", bridge.bytesToDevice},
              {"bytes_to_client", bridge.bytesToClient},
              {"clients_served", bridge.clientsServed},
              {"reopens", bridge.reopens},
              {"monitor_missed", bridge.monitorMissed},
              {"last_serial_s", lastSerial}};
}

// One entry per COM number: the configured ones and those with a bridge.
json PortsJson(const TProcessSnapshot& snapshot) {
  struct Port {
    std::string device;
    bool configured = false;
    const TBridgeSnapshot* bridge = nullptr;
  };
  std::map<int, Port> ports;
  for (const TConfiguredPort& configured : snapshot.configured) {
    Port& port = ports[configured.com];
    port.device = configured.device;
    port.configured = true;
  }
  for (const TBridgeSnapshot& bridge : snapshot.bridges) {
    Port& port = ports[bridge.com];
    port.bridge = &bridge;
    if (port.device.empty()) port.device = bridge.device;
  }
  json list = json::array();
  for (const auto& [com, port] : ports) {
    // An open of a slot still held would end the process: only a slot the
    // table let go of, or never had, is safe to open.
    const bool canOpen = port.bridge == nullptr || !port.bridge->inTable;
    list.push_back(json{{"com", com},
                        {"device", port.device},
                        {"configured", port.configured},
                        {"can_open", canOpen},
                        {"bridge", port.bridge ? BridgeJson(*port.bridge, snapshot.nowMs) : json(nullptr)}});
  }
  return list;
}

}  // namespace

std::string IsoTimeUtc(std::int64_t msSince1970) {
  using namespace std::chrono;
  const sys_time<milliseconds> moment{milliseconds(msSince1970)};
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{moment - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

json StatusJson(const TProcessSnapshot& snapshot) {
  json messages = json::object();
  for (std::size_t kind = 0; kind < kControlCountKinds; ++kind) {
    messages[ControlCountName(static_cast<TControlCount>(kind))] = snapshot.controlMessages[kind];
  }
  return json{{"uptime_s", std::max<std::int64_t>(0, snapshot.nowMs - snapshot.startMs) / 1000},
              {"watchdog_s_left", snapshot.watchdogSecondsLeft},
              {"control_port", snapshot.controlPort},
              {"console", {{"lines_dropped", snapshot.consoleLinesDropped}}},
              {"control_messages", messages},
              {"ports", PortsJson(snapshot)}};
}
