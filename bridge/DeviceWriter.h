#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/SerialDevice.h"

// The device writes of one telnet client, made by a thread of their own, so
// that the client's connection thread goes on reading and answering its
// requests while the device holds the line (flow control, XOFF): a purge,
// a change of flow control or of RTS that would free the line must not wait
// behind the write it would free.
//
// Threads: Put, Drain, Discard and End come from the client's connection
// thread; the writer runs on its own. Every wait ends when the port's writes
// are stopped (CommStopWrites): the writer's tries then fail at once and it
// drops what is queued.
class TDeviceWriter {
 public:
  // At most this much waits to be written; Put waits for room beyond it.
  static constexpr std::size_t kQueueLimit = 64 * 1024;
  // The writer hands the device at most this much per write.
  static constexpr std::size_t kPieceSize = 256;
  // How long one write may wait for room before the writer looks at its
  // queue again (a purge, its end).
  static constexpr unsigned kTryMs = 20;

  explicit TDeviceWriter(platform::SerialHandle handle);
  ~TDeviceWriter();
  TDeviceWriter(const TDeviceWriter&) = delete;
  TDeviceWriter& operator=(const TDeviceWriter&) = delete;

  // Queues data for the device, in order. Waits while the queue is full
  // (the device does not take data), until the writer made room or ends.
  void Put(const std::uint8_t* data, std::size_t size);
  // Waits until everything queued has been written and the device has sent
  // it, at most limitMs; answers whether it all went.
  bool Drain(unsigned limitMs);
  // Drops what is queued and the rest of the piece being written, and
  // returns once the writer holds nothing: a flush of the driver's output
  // queue afterwards then drops everything that came before.
  void Discard();
  // What is queued gets up to limitMs to go out (Drain); the rest is
  // dropped and the thread ends. Called once, before the client's line is
  // put back.
  void End(unsigned limitMs);

 private:
  void Run();
  bool WritePiece(std::unique_lock<std::mutex>& lock);

  const platform::SerialHandle fHandle;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::deque<std::uint8_t> fQueue;  // guarded by fLock
  bool fWriting = false;            // the writer holds a piece; guarded by fLock
  bool fDrop = false;               // the piece held is to be dropped; guarded by fLock
  bool fEnding = false;             // guarded by fLock
  std::thread fThread;              // started by the constructor, joined by End
};
