#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "web/Security.h"

// What a request asks for, once its method and path are known.
enum class TRouteKind {
  kAsset,     // GET / or /assets/...
  kStatus,    // GET /api/status
  kMetrics,   // GET /metrics
  kOpen,      // POST /api/ports/N/open
  kClose,     // POST /api/ports/N/close
  kLogin,     // POST /api/login
  kMonitor,   // WebSocket /api/ports/N/monitor
  kTerminal,  // WebSocket /api/ports/N/terminal
};

struct TRoute {
  TRouteKind kind;
  int com = 0;  // the N of /api/ports/N/...; 0 elsewhere
};

// The route of a request, or why it has none: 404 for a path or COM number
// that does not exist, 405 for a method the path does not take, 400 for a
// WebSocket path asked without the upgrade (or an upgrade elsewhere).
std::variant<TRoute, TRefusal> RouteOf(std::string_view method, std::string_view path, bool webSocket);
