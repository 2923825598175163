#include "serial/PortDiscovery.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/LastError.h"
#include "platform/PortCandidates.h"
#include "serial/ConsoleLog.h"
#include "serial/SComm.h"

namespace {

constexpr std::int32_t kLastProbedPort = 128;

// The numbers whose probe was given up on and still runs, shared with the
// probes' threads, which may outlive every list (and the statics of the
// process). Taken alone, or under a probe's answer lock.
struct TOutstanding {
  std::mutex lock;
  std::set<std::int32_t> numbers;  // guarded by lock
};

std::shared_ptr<TOutstanding> Outstanding() {
  static const std::shared_ptr<TOutstanding> outstanding = std::make_shared<TOutstanding>();
  return outstanding;
}

bool IsOutstanding(TOutstanding& outstanding, std::int32_t n) {
  std::lock_guard<std::mutex> guard(outstanding.lock);
  return outstanding.numbers.count(n) != 0;
}

// One probe's answer, handed from its thread to the list that waits for it.
struct TProbeAnswer {
  std::mutex lock;
  std::condition_variable given;
  std::optional<TProbeResult> result;  // guarded by lock
  bool givenUp = false;                // guarded by lock
};

// Runs the probe of `n` on a thread of its own and waits for it up to
// `limit`; nothing when it has not answered by then, and the number then
// stays outstanding until it does. Probes of two lists at once run side by
// side, as they always did (the second finds the port in use).
std::optional<TProbeResult> ProbeWithin(std::int32_t n, const TPortProbe& probe, std::chrono::milliseconds limit) {
  const std::shared_ptr<TOutstanding> outstanding = Outstanding();
  if (IsOutstanding(*outstanding, n)) return std::nullopt;  // a probe given up on still runs
  auto answer = std::make_shared<TProbeAnswer>();
  std::thread prober;
  try {
    prober = std::thread([n, probe, answer, outstanding] {
      const TProbeResult result = probe(n);
      bool givenUp = false;
      {
        std::lock_guard<std::mutex> guard(answer->lock);
        answer->result = result;
        givenUp = answer->givenUp;
      }
      answer->given.notify_all();
      if (!givenUp) return;
      std::lock_guard<std::mutex> guard(outstanding->lock);
      outstanding->numbers.erase(n);
    });
  } catch (...) {
    return probe(n);  // no thread to be had: the probe runs here, unbounded, as it always did
  }
  std::unique_lock<std::mutex> lock(answer->lock);
  if (answer->given.wait_for(lock, limit, [&] { return answer->result.has_value(); })) {
    const std::optional<TProbeResult> result = answer->result;
    lock.unlock();
    prober.join();
    return result;
  }
  // Given up: the number is outstanding before the probe can see that it
  // was given up on, so its thread takes it out again after it is in.
  answer->givenUp = true;
  {
    std::lock_guard<std::mutex> guard(outstanding->lock);
    outstanding->numbers.insert(n);
  }
  lock.unlock();
  prober.detach();  // it holds all it uses
  return std::nullopt;
}

// The real probe: open at 115200 8N1, then close.
TProbeResult OpenProbe(std::int32_t n) {
  TComm probe;
  CommSetup(probe, n, br115200);
  TProbeResult result = prAbsent;
  if (CommOpen(&probe)) {
    result = prOpenable;
  } else if (platform::GetLastError() == platform::kErrorAccessDenied) {
    result = prInUse;
  }
  CommClose(&probe);
  return result;
}

}  // namespace

std::vector<std::int32_t> ListComPorts(const std::vector<std::int32_t>& candidates, const TPortProbe& probe,
                                       const TProbeLimits& limits) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + limits.whole;
  std::vector<std::int32_t> ports;
  for (const std::int32_t n : candidates) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    const std::optional<TProbeResult> result =
        ProbeWithin(n, probe, std::max(std::min(limits.each, left), limits.least));
    if (!result) {
      // Left out of this list, and said so: the operator sees why a port
      // that exists is missing.
      LogLine("Serial port " + std::to_string(n) + " did not answer");
    } else if (result == prOpenable) {
      ports.push_back(n);
    } else if (result == prInUse) {
      LogLine("Serial port " + std::to_string(n) + " in use");
    }
  }
  return ports;
}

std::vector<std::int32_t> ListComPorts() {
  const std::vector<int> numbers = platform::ComNumbersToProbe(kLastProbedPort);
  return ListComPorts(std::vector<std::int32_t>(numbers.begin(), numbers.end()), OpenProbe, TProbeLimits{});
}
