#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Looks at `done` every millisecond until it holds (true) or `timeout` has
// passed (false): for a state that another thread reaches, where nothing
// signals the moment it does.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
