#pragma once

#include <string>

#include "account/ProcessAccount.h"

// The answer of GET /metrics: Prometheus text format 0.0.4, each family
// with its HELP and TYPE lines (docs/web-view.md).
std::string MetricsText(const TProcessSnapshot& snapshot);

// The Content-Type of that answer.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
