#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where one thread stands in the line it is writing to one queue. A line is
// the calls of one thread up to and including its call with a line end; the
// calls of other threads may come in between.
struct TConsoleLine {
  const void* queue = nullptr;  // the queue the state belongs to
  bool started = false;         // part of the line is queued
  bool dropping = false;        // the line is being dropped: its parts go too
};

// The console text waiting for the console's writer: bytes in the order of
// the calls, bounded in memory. No lock of its own and no thread: the
// channel calls it under ConsoleLock.
//
// The bound counts the bytes queued and those the writer has taken and not
// yet finished. A line that would begin beyond the bound is dropped whole
// (with every later part of it) and counted; a line already begun is
// finished up to kLineSlack beyond the bound, so that what is queued is made
// of whole lines. A line that outgrows even that loses the rest of its text
// but keeps its line end.
class TConsoleQueue {
 public:
  // 4 MiB: a pipe or a paused terminal may hold the console back for about
  // a second of full-rate dumps of one bridge without losing a line, and an
  // idle process keeps nothing of it.
  static constexpr std::size_t kDefaultBound = std::size_t{4} << 20;
  static constexpr std::size_t kLineSlack = std::size_t{1} << 20;
  static constexpr std::size_t kBlockSize = 128;

  constexpr explicit TConsoleQueue(std::size_t bound = kDefaultBound) : fBound(bound) {}

  // Queues text (and CR LF when newLine) for the thread whose line state is
  // `line`, or drops it; answers whether it was queued.
  bool Add(TConsoleLine& line, std::string_view text, bool newLine);

  // Hands the writer what it may write: everything (`whole`), or the whole
  // 128-byte blocks only, the rest staying queued. `batch` must be empty; it
  // keeps its memory between batches. The bytes count against the bound
  // until Finished.
  void Take(std::string& batch, bool whole);

  // The writer is done with the batch it took (written or lost): the console
  // has moved. When lines were dropped, the line that says how many is due:
  // queued now when no thread is inside a line (or nothing else is queued),
  // else by the call that ends the last open line. Answers whether it was
  // queued now.
  bool Finished(std::size_t size);

  std::size_t Bound() const { return fBound; }
  std::size_t Queued() const { return PendingSize(); }
  std::size_t InFlight() const { return fInFlight; }
  // Lines dropped and not yet told by a notice.
  std::uint64_t Dropped() const { return fDropped; }
  // Every line dropped since the start.
  std::uint64_t DroppedTotal() const { return fDroppedTotal; }
  // Every byte queued since the start, and every byte the writer finished.
  std::uint64_t AddedTotal() const { return fAddedTotal; }
  std::uint64_t FinishedTotal() const { return fFinishedTotal; }

  // The text of the line that reports dropped lines (without its line end).
  static std::string DropNotice(std::uint64_t count);

 private:
  std::string& Pending() {
    if (!fPending) fPending.emplace();
    return *fPending;
  }
  std::size_t PendingSize() const { return fPending ? fPending->size() : 0; }
  void Append(std::string_view bytes);
  void AppendNotice();

  std::size_t fBound;
  // Made on first use: the standard channel is initialised at compile time,
  // and not every compiler can make a string there.
  std::optional<std::string> fPending;
  std::size_t fInFlight = 0;
  std::uint64_t fDropped = 0;
  std::uint64_t fDroppedTotal = 0;
  bool fNoticeDue = false;
  std::size_t fOpenLines = 0;  // threads whose queued text ends inside a line
  std::uint64_t fAddedTotal = 0;
  std::uint64_t fFinishedTotal = 0;
};
