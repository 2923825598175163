#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/ConsoleStream.h"
#include "serial/ConsoleQueue.h"

// Raised by the console routines when standard output cannot be written.
class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(int code);
  int ErrorCode;
};

// The process-wide console lock: guards every console channel's queue and
// state. Held only for moments (a call queues its text, the writer takes or
// hands back a batch), never while bytes are written. Lock order:
// docs/DEVELOPING.md, "Threads and locks".
extern std::mutex ConsoleLock;

// The console channel: a bounded queue in front of one output handle, and a
// writer thread of its own that writes what is queued. A call queues its
// text and returns, so that a console that stalls (a pipe nobody reads, a
// paused terminal) holds back no caller; only the queue's bound
// (TConsoleQueue: 4 MiB of text) is waited out, by dropping whole lines and
// saying later how many.
//
// Towards a character device (a terminal, /dev/null) the writer writes
// everything it finds in one call, part-lines of a dump included: the first
// call after a quiet spell at once, later ones of a busy spell within the
// writer's tick (20 ms), which no one at a terminal can tell apart. Towards a
// file or a pipe it writes whole 128-byte blocks only (as many as are
// queued, in one call) and the rest when the process ends or on Drain.
//
// A write error is recorded by the writer and raised by the next call. The
// open check happens in the call itself: a standard output that cannot be
// used makes every call raise at once and queues nothing.
class TConsoleChannel {
 public:
  // How long the end of the process waits for a console that does not take
  // what is queued.
  static constexpr std::chrono::milliseconds kEndDrainTime{2000};
  // After a write the writer looks again only after this tick: the calls of
  // a busy spell then queue without waking it, and leave in one write. The
  // first call after a quiet spell wakes it at once.
  static constexpr std::chrono::milliseconds kWriterTick{20};
  // A writer with nothing to do for this long ends; the next call that
  // gives it work starts another. A quiet process keeps no thread for its
  // console.
  static constexpr std::chrono::milliseconds kWriterIdleEnd{1000};

  // onFirstOpen, when given, runs once under ConsoleLock as the channel
  // opens: the standard channel registers the drain at the end of the
  // process there. bound: of the queue, in bytes (at least 128).
  constexpr explicit TConsoleChannel(platform::ConsoleHandle handle, void (*onFirstOpen)() = nullptr,
                                     std::size_t bound = TConsoleQueue::kDefaultBound)
      : fHandle(handle), fOnFirstOpen(onFirstOpen), fQueue(bound) {}
  TConsoleChannel(const TConsoleChannel&) = delete;
  TConsoleChannel& operator=(const TConsoleChannel&) = delete;
  // Writes out what is queued and ends the writer; waits for it, so the
  // handle must not stay stalled.
  ~TConsoleChannel();

  // Queues text (and CR LF when newLine), or drops it beyond the bound.
  // Raises EInOutError when the handle cannot be used, or after a write of
  // the writer failed since the last call (the error is raised once; the
  // channel stays usable).
  void Write(std::string_view text, bool newLine);

  // Writes out everything queued so far, the part of a block included, and
  // waits for it up to `limit`; answers whether it was all written (or lost
  // to a failed write) in time. Errors are not raised.
  bool Drain(std::chrono::milliseconds limit = kEndDrainTime);

  // Every line dropped since the start. Takes ConsoleLock.
  std::uint64_t LinesDropped();

 private:
  // Made by the open; its thread runs WriterLoop while there is work.
  struct TWriter {
    std::condition_variable wake;      // the writer waits here for work
    std::condition_variable finished;  // Drain waits here for a batch done
    std::thread thread;
  };

  void Open(int& error);
  void Queue(std::string_view text, bool newLine);
  void WakeWriter();
  void StartWriter();
  bool WriterHasWork() const;
  bool DrainWanted() const;
  void WriterLoop(TWriter& writer);

  // Set at construction; read-only after.
  platform::ConsoleHandle fHandle;  // as asked for
  void (*fOnFirstOpen)();
  // Set once under ConsoleLock, by the open that starts the writer; read
  // without the lock by the writer, which starts after.
  platform::ConsoleHandle fOpenHandle = 0;  // what the open channel writes to
  bool fFlush = false;                      // a character device: write all
  bool fWindow = false;                     // a console window: text as it is
  // Guarded by ConsoleLock.
  bool fOpen = false;
  TConsoleQueue fQueue;
  std::unique_ptr<TWriter> fWriter;  // set once by the open
  bool fWriterRunning = false;       // a writer thread is there
  bool fWriterWaiting = false;       // the writer sleeps until woken
  bool fWriterDozing = false;        // the writer waits for its tick
  bool fStop = false;                // the writer ends once all is written
  std::uint64_t fDrainTarget = 0;    // write all up to this total at once
  int fError = 0;                    // the writer's first error not yet raised
};

// The channel on standard output that the whole system writes through.
TConsoleChannel& StandardConsole();

void LogLine(std::string_view text);
void LogPart(std::string_view text);
void LogText(std::string_view text, bool newLine);

// "0x" + two upper-case hexadecimal digits + " ", the dump form of one byte.
std::string HexDumpItem(std::uint8_t value);

// The dump of a chunk: one LogPart per byte, then LogLine of the empty text.
void LogHexDump(const std::uint8_t* data, std::size_t size);
