#include "tests/support/ProcessStats.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The number after "key:" in /proc/<pid>/status.
std::optional<std::size_t> StatusField(const std::string& status, const std::string& key) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + ":", 0) != 0) continue;
    std::istringstream value(line.substr(key.size() + 1));
    std::size_t number = 0;
    if (value >> number) return number;
  }
  return std::nullopt;
}

bool SameCounts(const ProcessStats& a, const ProcessStats& b) {
  return a.descriptors == b.descriptors && a.threads == b.threads;
}

}  // namespace

std::string ProcessStats::Describe() const {
  return std::to_string(descriptors) + " descriptors, " + std::to_string(threads) + " threads, " +
         std::to_string(rssKiB) + " KiB resident";
}

std::optional<ProcessStats> ReadProcessStats(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  ProcessStats stats;
  std::error_code error;
  for (std::filesystem::directory_iterator it(proc + "/fd", error), end; !error && it != end; it.increment(error)) {
    ++stats.descriptors;
  }
  if (error) return std::nullopt;
  std::ifstream file(proc + "/status");
  std::stringstream status;
  status << file.rdbuf();
  const auto threads = StatusField(status.str(), "Threads");
  const auto rss = StatusField(status.str(), "VmRSS");
  if (!threads || !rss) return std::nullopt;
  stats.threads = *threads;
  stats.rssKiB = *rss;
  return stats;
}

std::optional<ProcessStats> SettledStats(pid_t pid, std::chrono::milliseconds stableFor,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto last = ReadProcessStats(pid);
  auto since = Clock::now();
  while (last) {
    if (Clock::now() - since >= stableFor) return last;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
    const auto now = ReadProcessStats(pid);
    if (!now) return std::nullopt;
    if (!SameCounts(*now, *last)) since = Clock::now();
    last = now;
  }
  return std::nullopt;
}

std::optional<ProcessStats> WaitForCountsBackTo(pid_t pid, const ProcessStats& base,
                                                std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto now = ReadProcessStats(pid);
    if (!now) return std::nullopt;
    if ((now->descriptors <= base.descriptors && now->threads <= base.threads) || Clock::now() >= deadline) {
      return now;
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace testsupport
