#include "account/TrafficTap.h"

#include <algorithm>

#include "account/AccountClock.h"

bool TTrafficViewer::Offer(const TTrafficChunk& chunk) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    if (fClosed) return true;
    if (fChunks.size() >= fCapacity) {
      ++fMissedSinceTold;
      ++fMissedTotal;
      return false;
    }
    fChunks.push_back(chunk);
  }
  fArrived.notify_one();
  return true;
}

std::optional<TTrafficChunk> TTrafficViewer::Next(std::chrono::milliseconds limit, std::uint64_t& missed) {
  std::unique_lock<std::mutex> lock(fLock);
  fArrived.wait_for(lock, limit, [this] { return fClosed || !fChunks.empty() || fMissedSinceTold > 0; });
  missed = fMissedSinceTold;
  fMissedSinceTold = 0;
  if (fClosed || fChunks.empty()) return std::nullopt;
  TTrafficChunk chunk = std::move(fChunks.front());
  fChunks.pop_front();
  return chunk;
}

void TTrafficViewer::Close() {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fClosed = true;
    fChunks.clear();
  }
  fArrived.notify_all();
}

std::uint64_t TTrafficViewer::MissedTotal() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fMissedTotal;
}

void TTrafficTap::Publish(TTrafficDirection direction, const std::uint8_t* bytes, std::size_t count) {
  if (count == 0 || !Watched()) return;
  TTrafficChunk chunk{AccountNowMs(), direction, std::vector<std::uint8_t>(bytes, bytes + count)};
  std::lock_guard<std::mutex> guard(fLock);
  const auto gone = std::remove_if(fAttached.begin(), fAttached.end(), [this, &chunk](const auto& weak) {
    const std::shared_ptr<TTrafficViewer> viewer = weak.lock();
    if (!viewer) return true;
    if (!viewer->Offer(chunk)) fMissed.fetch_add(1, std::memory_order_relaxed);
    return false;
  });
  fAttached.erase(gone, fAttached.end());
  fViewers.store(fAttached.size(), std::memory_order_relaxed);
}

std::shared_ptr<TTrafficViewer> TTrafficTap::Attach(std::size_t capacity) {
  auto viewer = std::make_shared<TTrafficViewer>(capacity);
  std::lock_guard<std::mutex> guard(fLock);
  fAttached.push_back(viewer);
  fViewers.store(fAttached.size(), std::memory_order_relaxed);
  return viewer;
}
