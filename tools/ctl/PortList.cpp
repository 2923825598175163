#include "tools/ctl/PortList.h"

namespace ctl {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<int>> ParsePortListReply(std::string_view reply) {
  if (reply.size() % 2 != 0) return std::nullopt;
  std::vector<int> ports;
  for (std::size_t i = 0; i < reply.size(); i += 2) {
    const int high = HexDigit(reply[i]);
    const int low = HexDigit(reply[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    const int com = high * 16 + low;
    if (com == 0 || (!ports.empty() && com <= ports.back())) return std::nullopt;
    ports.push_back(com);
  }
  return ports;
}

std::string FormatPortList(const std::vector<int>& ports, bool json) {
  std::string text;
  if (json) {
    text = "{\"ports\":[";
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (i > 0) text += ',';
      text += std::to_string(ports[i]);
    }
    return text + "]}\n";
  }
  for (int com : ports) text += "COM" + std::to_string(com) + "\n";
  return text;
}

}  // namespace ctl
