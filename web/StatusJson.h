#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "account/ProcessAccount.h"

// The answer of GET /api/status (docs/web-view.md): the process, its
// control messages, and every port that has had a bridge or that the
// configuration names, by COM number.
nlohmann::json StatusJson(const TProcessSnapshot& snapshot);

// A moment of the account as ISO 8601 in UTC with milliseconds
// ("2027-01-05T03:13:56.123Z").
std::string IsoTimeUtc(std::int64_t msSince1970);
