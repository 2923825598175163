#pragma once

#include <cstdint>

// Milliseconds since 1970 (UTC): the clock the account keeps its moments by,
// so that a watcher on another machine can read them.
std::int64_t AccountNowMs();
