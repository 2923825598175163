// The control stream under arbitrary bytes and arbitrary receive boundaries:
// the connection's read buffer (the framing behind IOHandler->ReadBytes) and
// the message decoder, exactly as the control server calls them, must carry
// out every complete 4-byte message in order and nothing else, whatever the
// receives look like. The same receives read with count -1 (the bridge's
// read) must come back one receive per read, unchanged.
//
// Input: the bytes of the stream are taken from the front of the input, the
// length of each receive (1 to 32768) from its back, so that mutations of
// either part keep the other meaningful.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "control/BridgeProtocol.h"
#include "net/IdReadBuffer.h"
#include "net/IdTCPServer.h"

namespace {

// What one receive on a connection can bring.
constexpr std::size_t kReceiveCapacity = 32768;

void Fail(const char* what) {
  std::fprintf(stderr, "control stream fuzz: %s\n", what);
  std::abort();
}

// Plays the receives one after the other into a buffer; after the last one
// the peer has closed, as the socket reports it.
class Receives {
 public:
  Receives(const std::vector<TBytes>& receives, TIdReadBuffer& buffer) : fReceives(receives), fBuffer(buffer) {}
  void operator()() {
    if (fNext == fReceives.size()) throw EIdConnClosedGracefully();
    const TBytes& receive = fReceives[fNext++];
    std::uint8_t* room = fBuffer.BeginReceive(kReceiveCapacity);
    std::copy(receive.begin(), receive.end(), room);
    fBuffer.EndReceive(receive.size());
  }
  std::size_t Done() const { return fNext; }

 private:
  const std::vector<TBytes>& fReceives;
  TIdReadBuffer& fBuffer;
  std::size_t fNext = 0;
};

// The reference reading: every complete group of four bytes, little-endian
// command then port; a trailing partial group is not a message.
std::vector<TControlMessage> ReferenceMessages(const TBytes& stream) {
  std::vector<TControlMessage> messages;
  for (std::size_t at = 0; at + 4 <= stream.size(); at += 4) {
    messages.push_back({static_cast<std::uint16_t>(stream[at] | stream[at + 1] << 8),
                        static_cast<std::uint16_t>(stream[at + 2] | stream[at + 3] << 8)});
  }
  return messages;
}

void CheckControlServerReading(const std::vector<TBytes>& receives, const TBytes& stream) {
  TIdReadBuffer buffer;
  Receives receiveMore(receives, buffer);
  std::vector<TControlMessage> carried;
  try {
    for (;;) {
      // One turn of the control server: one message out of the stream.
      TBytes block;
      buffer.ReadBytes(block, kControlMessageSize, false, receiveMore);
      if (block.size() != kControlMessageSize) Fail("a turn got other than four bytes");
      carried.push_back(DecodeControlMessage(block));
    }
  } catch (const EIdConnClosedGracefully&) {
  }
  const std::vector<TControlMessage> expected = ReferenceMessages(stream);
  if (carried.size() != expected.size()) Fail("number of messages differs from the reference");
  for (std::size_t i = 0; i < carried.size(); ++i) {
    if (carried[i].Command != expected[i].Command || carried[i].Port != expected[i].Port) {
      Fail("a message differs from the reference");
    }
  }
  if (receiveMore.Done() != receives.size()) Fail("receives left over at the end");
  if (buffer.Size() != stream.size() % kControlMessageSize)
    Fail("the trailing partial message is not what is left");
}

void CheckBridgeReading(const std::vector<TBytes>& receives) {
  TIdReadBuffer buffer;
  Receives receiveMore(receives, buffer);
  std::size_t reads = 0;
  try {
    for (;;) {
      TBytes chunk;
      buffer.ReadBytes(chunk, -1, true, receiveMore);
      if (reads >= receives.size() || chunk != receives[reads]) Fail("a read of all held bytes is not one receive");
      ++reads;
    }
  } catch (const EIdConnClosedGracefully&) {
  }
  if (reads != receives.size() || buffer.Size() != 0) Fail("bytes left behind by reads of all held bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<TBytes> receives;
  TBytes stream;
  while (input.remaining_bytes() > 0) {
    const auto length = input.ConsumeIntegralInRange<std::size_t>(1, kReceiveCapacity);
    TBytes receive = input.ConsumeBytes<std::uint8_t>(length);
    if (receive.empty()) break;
    stream.insert(stream.end(), receive.begin(), receive.end());
    receives.push_back(std::move(receive));
  }
  CheckControlServerReading(receives, stream);
  CheckBridgeReading(receives);
  return 0;
}
