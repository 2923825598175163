#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Which way bytes went through a bridge.
enum class TTrafficDirection : std::uint8_t { kToDevice, kToClient };

// One piece of a bridge's traffic as it passed.
struct TTrafficChunk {
  std::int64_t timeMs = 0;  // milliseconds since 1970 (UTC)
  TTrafficDirection direction = TTrafficDirection::kToDevice;
  std::vector<std::uint8_t> bytes;
};

// One viewer's queue of chunks: bounded, so a viewer that reads too slowly
// loses chunks (and is told how many) rather than holding the bridge or
// growing without end.
class TTrafficViewer {
 public:
  explicit TTrafficViewer(std::size_t capacity) : fCapacity(capacity) {}
  TTrafficViewer(const TTrafficViewer&) = delete;
  TTrafficViewer& operator=(const TTrafficViewer&) = delete;

  // The bridge's side: never waits. False when the chunk did not fit and
  // was counted as missed.
  bool Offer(const TTrafficChunk& chunk);
  // The viewer's side: the next chunk, waiting at most `limit` for one; none
  // when none came or the viewer was closed. `missed` gets the chunks lost
  // since the last call that reported any.
  std::optional<TTrafficChunk> Next(std::chrono::milliseconds limit, std::uint64_t& missed);
  // Ends every wait in Next, now and later.
  void Close();
  std::uint64_t MissedTotal() const;

 private:
  const std::size_t fCapacity;
  mutable std::mutex fLock;
  std::condition_variable fArrived;
  std::deque<TTrafficChunk> fChunks;   // guarded by fLock
  std::uint64_t fMissedSinceTold = 0;  // guarded by fLock
  std::uint64_t fMissedTotal = 0;      // guarded by fLock
  bool fClosed = false;                // guarded by fLock
};

// A bridge's traffic for whoever watches it. With no viewer, Publish costs
// one atomic load; with viewers, a copy of the bytes and a short lock per
// viewer, never a wait.
class TTrafficTap {
 public:
  static constexpr std::size_t kDefaultCapacity = 256;

  TTrafficTap() = default;
  TTrafficTap(const TTrafficTap&) = delete;
  TTrafficTap& operator=(const TTrafficTap&) = delete;

  // Any thread of the bridge.
  void Publish(TTrafficDirection direction, const std::uint8_t* bytes, std::size_t count);
  // A new viewer; it stops getting chunks once its last reference is gone.
  std::shared_ptr<TTrafficViewer> Attach(std::size_t capacity = kDefaultCapacity);
  bool Watched() const { return fViewers.load(std::memory_order_relaxed) > 0; }
  // Chunks that viewers of this tap missed, all viewers together.
  std::uint64_t Missed() const { return fMissed.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> fViewers{0};  // viewers attached, maybe some gone
  std::atomic<std::uint64_t> fMissed{0};
  std::mutex fLock;
  std::vector<std::weak_ptr<TTrafficViewer>> fAttached;  // guarded by fLock
};
