#include "tests/support/WineMode.h"

#include <cstdlib>

namespace testsupport {

namespace {

constexpr std::string_view kDroppedLine = "Serial port 1 in use\r\n";

// The end of the control sequence that starts at `at` (ESC [ parameters
// final byte), or npos when it is not complete yet.
std::size_t SequenceEnd(const std::string& text, std::size_t at) {
  if (at + 1 >= text.size()) return std::string::npos;
  if (text[at + 1] != '[') return at + 2;  // ESC and one byte
  for (std::size_t i = at + 2; i < text.size(); ++i) {
    if (text[i] >= 0x40 && text[i] <= 0x7E) return i + 1;
  }
  return std::string::npos;
}

// A cursor move forward (ESC [ n C) stands for n blanks; every other
// sequence for nothing.
std::string Rendered(std::string_view sequence) {
  if (sequence.size() < 3 || sequence.back() != 'C') return {};
  const std::string_view digits = sequence.substr(2, sequence.size() - 3);
  std::size_t count = digits.empty() ? 1 : 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {};
    count = count * 10 + static_cast<std::size_t>(c - '0');
  }
  return std::string(count, ' ');
}

}  // namespace

std::string WineProgram() {
  const char* program = std::getenv("COMBRIDGE_WINE_PROGRAM");
  return program != nullptr ? program : "";
}

bool UnderWine() { return !WineProgram().empty(); }

std::string WineDevicesDir() {
  const char* prefix = std::getenv("WINEPREFIX");
  return std::string(prefix != nullptr ? prefix : "") + "/dosdevices";
}

std::string DeviceLinkName(int comNumber) { return (UnderWine() ? "com" : "COM") + std::to_string(comNumber); }

void WineConsoleFilter::Feed(std::string_view piece, std::string& into) {
  fRaw.append(piece);
  std::size_t done = 0;
  for (std::size_t escape = fRaw.find('\x1b'); escape != std::string::npos; escape = fRaw.find('\x1b', done)) {
    const std::size_t end = SequenceEnd(fRaw, escape);
    if (end == std::string::npos) break;
    fTranslated.append(fRaw, done, escape - done);
    fTranslated += Rendered(std::string_view(fRaw).substr(escape, end - escape));
    done = end;
  }
  const std::size_t unfinished = fRaw.find('\x1b', done);
  const std::size_t take = (unfinished == std::string::npos ? fRaw.size() : unfinished) - done;
  fTranslated.append(fRaw, done, take);
  fRaw.erase(0, done + take);

  for (std::size_t at = fTranslated.find(kDroppedLine); at != std::string::npos;
       at = fTranslated.find(kDroppedLine, at)) {
    fTranslated.erase(at, kDroppedLine.size());
  }
  // Held back: an end that may yet become the dropped line.
  std::size_t keep = 0;
  for (std::size_t n = std::min(fTranslated.size(), kDroppedLine.size() - 1); n > 0; --n) {
    if (std::string_view(fTranslated).substr(fTranslated.size() - n) == kDroppedLine.substr(0, n)) {
      keep = n;
      break;
    }
  }
  into.append(fTranslated, 0, fTranslated.size() - keep);
  fTranslated.erase(0, fTranslated.size() - keep);
}

}  // namespace testsupport
