#include "bridge/DeviceWriter.h"

#include <algorithm>
#include <chrono>
#include <vector>

TDeviceWriter::TDeviceWriter(platform::SerialHandle handle) : fHandle(handle), fThread([this] { Run(); }) {}

TDeviceWriter::~TDeviceWriter() { End(0); }

void TDeviceWriter::Put(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  std::unique_lock<std::mutex> lock(fLock);
  fChanged.wait(lock, [this] { return fEnding || fQueue.size() < kQueueLimit; });
  if (fEnding) return;
  fQueue.insert(fQueue.end(), data, data + size);
  fChanged.notify_all();
}

bool TDeviceWriter::Drain(unsigned limitMs) {
  const auto start = std::chrono::steady_clock::now();
  {
    std::unique_lock<std::mutex> lock(fLock);
    const bool written = fChanged.wait_until(lock, start + std::chrono::milliseconds(limitMs),
                                             [this] { return fQueue.empty() && !fWriting; });
    if (!written) return false;
  }
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const auto left = static_cast<unsigned>(std::max<std::int64_t>(0, limitMs - spent.count()));
  return platform::SerialDrain(fHandle, left);
}

void TDeviceWriter::Discard() {
  std::unique_lock<std::mutex> lock(fLock);
  fQueue.clear();
  fDrop = fWriting;
  fChanged.notify_all();
  // The writer looks again within one try.
  fChanged.wait(lock, [this] { return !fWriting; });
}

void TDeviceWriter::End(unsigned limitMs) {
  if (!fThread.joinable()) return;
  if (limitMs > 0) static_cast<void>(Drain(limitMs));
  {
    std::lock_guard<std::mutex> lock(fLock);
    fEnding = true;
    fQueue.clear();
    fDrop = fWriting;
  }
  fChanged.notify_all();
  fThread.join();
}

void TDeviceWriter::Run() {
  std::unique_lock<std::mutex> lock(fLock);
  for (;;) {
    fChanged.wait(lock, [this] { return fEnding || !fQueue.empty(); });
    if (fEnding) return;
    fWriting = true;
    fDrop = false;
    static_cast<void>(WritePiece(lock));
    fWriting = false;
    fDrop = false;
    fChanged.notify_all();
  }
}

// Takes one piece off the queue and writes it, a try at a time, until it is
// gone, to be dropped, or the device fails it (gone, or its writes
// stopped: the piece is lost either way). Holds the lock only between
// tries.
bool TDeviceWriter::WritePiece(std::unique_lock<std::mutex>& lock) {
  const std::size_t size = std::min(kPieceSize, fQueue.size());
  std::vector<std::uint8_t> piece(fQueue.begin(), fQueue.begin() + static_cast<std::ptrdiff_t>(size));
  fQueue.erase(fQueue.begin(), fQueue.begin() + static_cast<std::ptrdiff_t>(size));
  fChanged.notify_all();  // room for Put
  std::size_t offset = 0;
  while (offset < piece.size()) {
    lock.unlock();
    std::uint32_t written = 0;
    // A piece is at most kPieceSize bytes: the count fits.
    const bool ok = platform::SerialWriteWithin(fHandle, piece.data() + offset,
                                                static_cast<std::uint32_t>(piece.size() - offset), written, kTryMs);
    lock.lock();
    offset += written;
    if (!ok || fDrop || fEnding) return false;
  }
  return true;
}
