#include "net/IdReadBuffer.h"

#include <algorithm>

bool TIdReadBuffer::Holds(int count) const {
  if (count < 0) return Size() > 0;
  return Size() >= static_cast<std::size_t>(count);
}

void TIdReadBuffer::Take(TBytes& buffer, int count) {
  const auto end = count < 0 ? fHeld.end() : fHeld.begin() + count;
  buffer.insert(buffer.end(), fHeld.begin(), end);
  fHeld.erase(fHeld.begin(), end);
}

std::uint8_t* TIdReadBuffer::BeginReceive(std::size_t capacity) {
  const std::size_t had = fHeld.size();
  fHeld.resize(had + capacity);
  fReceiving = capacity;
  return fHeld.data() + had;
}

void TIdReadBuffer::EndReceive(std::size_t received) {
  fHeld.resize(fHeld.size() - fReceiving + std::min(received, fReceiving));
  fReceiving = 0;
}
