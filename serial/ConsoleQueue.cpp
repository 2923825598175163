#include "serial/ConsoleQueue.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

bool TConsoleQueue::Add(TConsoleLine& line, std::string_view text, bool newLine) {
  if (line.queue != this) line = TConsoleLine{this};
  const std::size_t need = text.size() + (newLine ? kLineEnd.size() : 0);
  const std::size_t used = PendingSize() + fInFlight;
  bool keep = false;
  if (!line.dropping) keep = used + need <= fBound + (line.started ? kLineSlack : 0);
  if (!keep && !line.dropping) {
    ++fDropped;  // once per line, at its first lost part
    ++fDroppedTotal;
    line.dropping = true;
  }
  if (keep) {
    Append(text);
    if (newLine) Append(kLineEnd);
  } else if (newLine && line.started) {
    // A line cut short still ends, so that the lines after it stay whole.
    Append(kLineEnd);
  }
  if (newLine) {
    if (line.started && fOpenLines > 0) --fOpenLines;
    line = TConsoleLine{this};
    if (fNoticeDue && fOpenLines == 0) AppendNotice();
  } else if (keep && !text.empty() && !line.started) {
    line.started = true;
    ++fOpenLines;
  }
  return keep;
}

void TConsoleQueue::Take(std::string& batch, bool whole) {
  std::string& pending = Pending();
  const std::size_t size = whole ? pending.size() : pending.size() / kBlockSize * kBlockSize;
  if (size == 0) return;
  // The two buffers change places, so that neither is allocated again; only
  // the part of a block that stays behind is copied.
  batch.swap(pending);
  if (size < batch.size()) {
    pending.assign(batch, size);
    batch.resize(size);
  }
  fInFlight += size;
}

// The notice goes where no line is open, so that it splits none. Only when
// the writer has nothing else left does it go at once: a thread that ended
// in the middle of a line would otherwise hold it back for ever.
bool TConsoleQueue::Finished(std::size_t size) {
  fInFlight -= size;
  fFinishedTotal += size;
  if (fDropped > 0) fNoticeDue = true;
  if (!fNoticeDue || (fOpenLines > 0 && PendingSize() != 0)) return false;
  AppendNotice();
  return true;
}

void TConsoleQueue::AppendNotice() {
  Append(DropNotice(fDropped));
  Append(kLineEnd);
  fDropped = 0;
  fNoticeDue = false;
}

std::string TConsoleQueue::DropNotice(std::uint64_t count) {
  return "*** console lines dropped: " + std::to_string(count) + " ***";
}

void TConsoleQueue::Append(std::string_view bytes) {
  Pending().append(bytes);
  fAddedTotal += bytes.size();
}
