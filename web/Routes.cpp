#include "web/Routes.h"

#include <charconv>

#include "platform/ComNumber.h"

namespace {

constexpr std::string_view kPortsPrefix = "/api/ports/";

TRefusal NotFound() { return TRefusal{404, "no such path"}; }

TRefusal WrongMethod(std::string_view method, std::string_view wanted) {
  return TRefusal{405, std::string(method) + " is not taken here; use " + std::string(wanted)};
}

// 1 to the highest COM number, in decimal without sign or leading zero;
// 0 for anything else.
int ComNumber(std::string_view text) {
  if (text.empty() || text.size() > 3 || text.front() == '0') return 0;
  int number = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failure != std::errc() || end != text.data() + text.size()) return 0;
  return number >= 1 && number <= platform::kHighestComNumber ? number : 0;
}

// A path of one method only.
std::variant<TRoute, TRefusal> Only(std::string_view method, std::string_view wanted, TRoute route) {
  if (method != wanted) return WrongMethod(method, wanted);
  return route;
}

std::variant<TRoute, TRefusal> PortRoute(std::string_view method, std::string_view rest, bool webSocket) {
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return NotFound();
  const std::string_view action = rest.substr(slash + 1);
  const bool known = action == "open" || action == "close" || action == "monitor" || action == "terminal";
  if (!known) return NotFound();
  const int com = ComNumber(rest.substr(0, slash));
  if (com == 0) {
    return TRefusal{404, "no such COM number; give 1 to " + std::to_string(platform::kHighestComNumber)};
  }
  if (action == "open" || action == "close") {
    if (webSocket) return TRefusal{400, "no WebSocket here"};
    return Only(method, "POST", {action == "open" ? TRouteKind::kOpen : TRouteKind::kClose, com});
  }
  if (method != "GET") return WrongMethod(method, "GET with a WebSocket upgrade");
  if (!webSocket) return TRefusal{400, "a WebSocket upgrade is expected here"};
  return TRoute{action == "monitor" ? TRouteKind::kMonitor : TRouteKind::kTerminal, com};
}

}  // namespace

std::variant<TRoute, TRefusal> RouteOf(std::string_view method, std::string_view path, bool webSocket) {
  if (path.substr(0, kPortsPrefix.size()) == kPortsPrefix) {
    return PortRoute(method, path.substr(kPortsPrefix.size()), webSocket);
  }
  if (webSocket) {
    const bool known = path == "/" || path.substr(0, 8) == "/assets/" || path == "/api/status" ||
                       path == "/metrics" || path == "/api/login";
    return known ? TRefusal{400, "no WebSocket here"} : NotFound();
  }
  if (path == "/" || path.substr(0, 8) == "/assets/") return Only(method, "GET", {TRouteKind::kAsset});
  if (path == "/api/status") return Only(method, "GET", {TRouteKind::kStatus});
  if (path == "/metrics") return Only(method, "GET", {TRouteKind::kMetrics});
  if (path == "/api/login") return Only(method, "POST", {TRouteKind::kLogin});
  return NotFound();
}
