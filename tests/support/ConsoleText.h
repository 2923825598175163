#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// The console without the bridges' per-pass check lines, whose two halves
// may fall anywhere between the parts of another thread's dump or listing.
inline std::string WithoutCheckLines(std::string text) {
  for (std::string_view piece : {"***CHECK SUSPENDED:", " false ***\r\n"}) {
    for (std::size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
  }
  return text;
}

}  // namespace testsupport
