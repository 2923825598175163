#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The WebSocket towards one viewer, as the sessions see it. Every call may
// come from a thread of the session while the HTTP library reads the same
// connection on its own; each frame leaves whole.
class TViewerLink {
 public:
  virtual ~TViewerLink() = default;
  // False when the frame could not be sent (the viewer is gone or stopped
  // reading for longer than the send time limit).
  virtual bool SendText(std::string_view text) = 0;
  virtual bool SendBinary(const std::uint8_t* data, std::size_t size) = 0;
  // Asks the viewer to close: a close frame; the connection ends when the
  // viewer answers it.
  virtual void Close() = 0;
};
