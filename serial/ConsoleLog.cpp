#include "serial/ConsoleLog.h"

#include <utility>

#include "platform/Process.h"

namespace {

std::string IoErrorMessage(int code) {
  switch (platform::ClassifyConsoleError(code)) {
    case platform::ConsoleErrorKind::AccessDenied:
      return "File access denied";
    case platform::ConsoleErrorKind::DiskFull:
      return "Disk full";
    case platform::ConsoleErrorKind::Other:
      break;
  }
  return "I/O error " + std::to_string(code);
}

// Where the calling thread stands in its current line. Constant-initialised
// and trivially destroyed, so that no guard runs per call.
thread_local TConsoleLine tLine;

}  // namespace

EInOutError::EInOutError(int code) : std::runtime_error(IoErrorMessage(code)), ErrorCode(code) {}

std::mutex ConsoleLock;

TConsoleChannel::~TConsoleChannel() {
  std::unique_lock<std::mutex> lock(ConsoleLock);
  if (!fWriter) return;
  fStop = true;
  WakeWriter();
  // The writer ends under the lock and touches nothing of the channel after
  // that: once it no longer runs, the channel may go.
  fWriter->finished.wait(lock, [this] { return !fWriterRunning; });
}

void TConsoleChannel::Write(std::string_view text, bool newLine) {
  int error = 0;
  {
    std::lock_guard<std::mutex> guard(ConsoleLock);
    if (!fOpen) Open(error);
    if (fOpen) {
      Queue(text, newLine);
      error = std::exchange(fError, 0);
    }
  }
  // Raised only after the lock is released, so that the handler may log.
  if (error != 0) throw EInOutError(error);
}

void TConsoleChannel::Open(int& error) {
  bool isCharacterDevice = false;
  error = platform::OpenConsole(fHandle, fOpenHandle, isCharacterDevice);
  if (error != 0) return;
  fFlush = isCharacterDevice;
  fWindow = platform::IsConsoleWindow(fOpenHandle);
  // A reader that has gone away must cost an error, not the process.
  platform::IgnoreBrokenPipe();
  fWriter = std::make_unique<TWriter>();
  fOpen = true;
  if (fOnFirstOpen != nullptr) fOnFirstOpen();
}

// The system's texts are ASCII, which every code page spells alike; only
// other text is converted, and not for a console window, which takes the
// text as it is.
void TConsoleChannel::Queue(std::string_view text, bool newLine) {
  bool converted = false;
  if (!fWindow) {
    for (const char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        converted = true;
        break;
      }
    }
  }
  if (converted) {
    fQueue.Add(tLine, platform::ToConsoleCodePage(text), newLine);
  } else {
    fQueue.Add(tLine, text, newLine);
  }
  WakeWriter();
}

// An idle writer is woken by the first call that gives it work, and only
// once. A dozing one (in a busy spell) is left to its tick, unless the queue
// is half full, a drain waits or the channel ends: so the calls of a busy
// spell wake nobody.
void TConsoleChannel::WakeWriter() {
  if (!fWriterRunning) {
    if (WriterHasWork()) StartWriter();
  } else if (fWriterWaiting && WriterHasWork()) {
    fWriterWaiting = false;
    fWriter->wake.notify_one();
  } else if (fWriterDozing &&
             (fStop || DrainWanted() || fQueue.Queued() + fQueue.InFlight() >= fQueue.Bound() / 2)) {
    fWriterDozing = false;
    fWriter->wake.notify_one();
  }
}

bool TConsoleChannel::DrainWanted() const { return fQueue.FinishedTotal() + fQueue.InFlight() < fDrainTarget; }

bool TConsoleChannel::WriterHasWork() const {
  if (fStop || fFlush || DrainWanted()) return fStop || fQueue.Queued() > 0;
  return fQueue.Queued() >= TConsoleQueue::kBlockSize;
}

// Under ConsoleLock. The thread before, if any, has detached itself and
// gave up the lock with its last step.
void TConsoleChannel::StartWriter() {
  TWriter& writer = *fWriter;
  fWriterRunning = true;
  writer.thread = std::thread([this, &writer] { WriterLoop(writer); });
}

void TConsoleChannel::WriterLoop(TWriter& writer) {
  std::string batch;
  std::unique_lock<std::mutex> lock(ConsoleLock);
  for (;;) {
    fWriterWaiting = true;
    const bool work = writer.wake.wait_for(lock, kWriterIdleEnd, [this] { return WriterHasWork(); });
    fWriterWaiting = false;
    if (!work) break;  // a quiet console
    fQueue.Take(batch, fStop || fFlush || DrainWanted());
    if (batch.empty()) break;  // stopped, with nothing left
    lock.unlock();
    const int result = fWindow ? platform::WriteToConsoleWindow(fOpenHandle, batch.data(), batch.size())
                               : platform::WriteToConsole(fOpenHandle, batch.data(), batch.size());
    lock.lock();
    // A failed write loses its batch; the first error is the one raised.
    if (result != 0 && fError == 0) fError = result;
    fQueue.Finished(batch.size());
    batch.clear();
    writer.finished.notify_all();
    // A busy spell: the next look comes after a tick, and one write then
    // takes all that the calls queued meanwhile.
    if (!fStop && !DrainWanted()) {
      fWriterDozing = true;
      writer.wake.wait_for(lock, kWriterTick, [this] { return !fWriterDozing; });
      fWriterDozing = false;
    }
  }
  fWriterRunning = false;
  writer.finished.notify_all();
  // Nobody joins a writer that ends: the standard channel lives until
  // the process ends, and a finished thread left joinable is a leak then.
  // The lock is held until the return, so the next StartWriter finds this
  // thread object free.
  writer.thread.detach();
}

std::uint64_t TConsoleChannel::LinesDropped() {
  std::lock_guard<std::mutex> guard(ConsoleLock);
  return fQueue.DroppedTotal();
}

bool TConsoleChannel::Drain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(ConsoleLock);
  if (!fWriter) return true;
  const std::uint64_t target = fQueue.AddedTotal();
  if (target > fDrainTarget) fDrainTarget = target;
  WakeWriter();
  return fWriter->finished.wait_for(lock, limit, [&] { return fQueue.FinishedTotal() >= target; });
}

namespace {

// However the process ends, what is queued is written out, for as long as
// the console takes it within kEndDrainTime.
void DrainStandardConsole() {
  StandardConsole().Drain();
  platform::RestoreConsoleWindow();
}

void OpenStandardConsole() {
  platform::PrepareConsoleWindow();
  platform::AtProcessEnd(DrainStandardConsole);
}

// The standard channel: ready before any code runs, with no guard to pass
// on every call, and never destroyed, since other threads may still log
// while the process ends.
union TStandardConsole {
  constexpr TStandardConsole() : channel(platform::kStandardOutput, OpenStandardConsole) {}
  ~TStandardConsole() {}
  TConsoleChannel channel;
};
constinit TStandardConsole gStandardConsole;

}  // namespace

TConsoleChannel& StandardConsole() { return gStandardConsole.channel; }

void LogText(std::string_view text, bool newLine) { StandardConsole().Write(text, newLine); }

void LogLine(std::string_view text) { LogText(text, true); }

void LogPart(std::string_view text) { LogText(text, false); }

namespace {

// The dump form of one byte, written in place: a dump passes millions of
// bytes, and each must cost no more than its own console call.
constexpr std::size_t kHexDumpItemSize = 5;
void FormatHexDumpItem(std::uint8_t value, char* item) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  item[0] = '0';
  item[1] = 'x';
  item[2] = kDigits[value >> 4];
  item[3] = kDigits[value & 0x0F];
  item[4] = ' ';
}

}  // namespace

std::string HexDumpItem(std::uint8_t value) {
  char item[kHexDumpItemSize];
  FormatHexDumpItem(value, item);
  return {item, kHexDumpItemSize};
}

void LogHexDump(const std::uint8_t* data, std::size_t size) {
  char item[kHexDumpItemSize];
  for (std::size_t i = 0; i < size; ++i) {
    FormatHexDumpItem(data[i], item);
    LogPart(std::string_view(item, kHexDumpItemSize));
  }
  LogLine("");
}
