#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

// What a connection has received and not yet handed to a reader, and the
// rule by which reads are served from it. It knows nothing of sockets: the
// connection fills it one receive at a time, so the same code can be driven
// receive by receive with any boundaries (tests, the fuzzer).
class TIdReadBuffer {
 public:
  // Serves one read, calling receiveMore() until the buffer holds enough.
  // count -1: every byte held, and only when none is held does it receive
  // (once, since a receive brings at least one byte). count > 0: exactly
  // count bytes, receiving as often as needed; the surplus stays for the
  // next read. receiveMore must add at least one byte (BeginReceive and
  // EndReceive) or raise; what it raises leaves this call and the buffer
  // keeps what it held. The bytes are appended to `buffer`, which is
  // cleared first unless `append`.
  template <typename ReceiveMore>
  void ReadBytes(TBytes& buffer, int count, bool append, ReceiveMore&& receiveMore) {
    if (!append) buffer.clear();
    while (!Holds(count)) receiveMore();
    Take(buffer, count);
  }

  // Room for one receive of up to `capacity` bytes at the end; EndReceive
  // keeps the first `received` of them and drops the rest. The pointer is
  // valid until EndReceive.
  std::uint8_t* BeginReceive(std::size_t capacity);
  void EndReceive(std::size_t received);

  std::size_t Size() const { return fHeld.size() - fReceiving; }

 private:
  bool Holds(int count) const;
  void Take(TBytes& buffer, int count);

  TBytes fHeld;
  std::size_t fReceiving = 0;  // room at the end for a receive in progress
};
