#include "net/IdSlotQueue.h"

#include <algorithm>

TIdSlotQueue::Admission TIdSlotQueue::Admit(Key key, std::size_t live, std::size_t unknown) {
  if (!Limited()) return Admission::kAdmitted;
  if (live + unknown < fLimit) {
    {
      std::lock_guard<std::mutex> guard(fLock);
      fWaiting.push_back(key);
    }
    return Admission::kAdmitted;
  }
  return live >= fLimit ? Admission::kRefused : Admission::kLookAgain;
}

bool TIdSlotQueue::Take(Key key, Clock::time_point until) {
  {
    std::unique_lock<std::mutex> lock(fLock);
    if (!Limited()) return !fStopped;
    const auto ready = [&] {
      return fStopped || (fHolders.size() < fLimit && !fWaiting.empty() && fWaiting.front() == key);
    };
    // No wait_until for "for ever": the largest time point overflows inside it.
    if (until == Clock::time_point::max()) {
      fChanged.wait(lock, ready);
    } else if (!fChanged.wait_until(lock, until, ready)) {
      return false;
    }
    if (fStopped) return false;
    fWaiting.pop_front();
    fHolders.push_back(key);
  }
  // The next in the queue may find a slot too.
  fChanged.notify_all();
  return true;
}

void TIdSlotQueue::Leave(Key key) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    const auto held = std::find(fHolders.begin(), fHolders.end(), key);
    if (held != fHolders.end()) {
      fHolders.erase(held);
    } else {
      fWaiting.erase(std::remove(fWaiting.begin(), fWaiting.end(), key), fWaiting.end());
    }
    ++fLeaves;
  }
  fChanged.notify_all();
}

TIdSlotQueue::Wake TIdSlotQueue::AwaitLeave(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(fLock);
  const std::uint64_t leaves = fLeaves;
  fChanged.wait_until(lock, until, [&] { return fStopped || fLeaves != leaves; });
  if (fStopped) return Wake::kStopped;
  return fLeaves != leaves ? Wake::kLeft : Wake::kTimedOut;
}

void TIdSlotQueue::Stop() {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fStopped = true;
  }
  fChanged.notify_all();
}
