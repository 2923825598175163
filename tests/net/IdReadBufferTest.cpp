// The read rule of a connection, receive by receive: what each read of n
// bytes or of "all that is there" gives, and when it has to receive.
#include "net/IdReadBuffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct PeerClosed : std::runtime_error {
  PeerClosed() : std::runtime_error("closed") {}
};

// A connection whose receives bring the given pieces, then the peer's close.
class Connection {
 public:
  explicit Connection(std::vector<TBytes> pieces) : fPending(pieces.begin(), pieces.end()) {}
  TBytes Read(int count, bool append = false, TBytes into = {}) {
    fBuffer.ReadBytes(into, count, append, [this] { ReceiveMore(); });
    return into;
  }
  int receives = 0;
  TIdReadBuffer fBuffer;

 private:
  void ReceiveMore() {
    if (fPending.empty()) throw PeerClosed();
    const TBytes next = fPending.front();
    fPending.pop_front();
    // The socket is offered more room than the receive fills.
    std::uint8_t* room = fBuffer.BeginReceive(next.size() + 16);
    std::copy(next.begin(), next.end(), room);
    fBuffer.EndReceive(next.size());
    ++receives;
  }
  std::deque<TBytes> fPending;
};

// Four-byte reads across receives of 1, 2, 6 and 3 bytes: every read waits
// for the rest of its message, keeps the surplus, and receives no more than
// it needs.
TEST(IdReadBufferTest, CountedReadsTakeExactlyTheirBytesAcrossReceives) {
  Connection c({{1}, {2, 3}, {4, 5, 6, 7, 8, 9}, {10, 11, 12}});
  EXPECT_EQ(c.Read(4), (TBytes{1, 2, 3, 4}));
  EXPECT_EQ(c.receives, 3);
  EXPECT_EQ(c.Read(4), (TBytes{5, 6, 7, 8}));
  EXPECT_EQ(c.receives, 3);
  EXPECT_EQ(c.Read(4), (TBytes{9, 10, 11, 12}));
  EXPECT_EQ(c.fBuffer.Size(), 0u);
}

// A partial message when the peer closes: the read raises and the bytes stay
// held, never delivered as a message.
TEST(IdReadBufferTest, PartialMessageAtCloseIsNotDelivered) {
  Connection c({{1, 2, 3, 4, 5}, {6}});
  EXPECT_EQ(c.Read(4), (TBytes{1, 2, 3, 4}));
  EXPECT_THROW(c.Read(4), PeerClosed);
  EXPECT_EQ(c.fBuffer.Size(), 2u);
}

// Count -1 hands over all that is held without receiving, and receives once
// only when nothing is held.
TEST(IdReadBufferTest, ReadAllGivesWhatIsHeldOrOneReceive) {
  Connection c({{1, 2, 3, 4, 5, 6}, {7}, {8, 9}});
  EXPECT_EQ(c.Read(4), (TBytes{1, 2, 3, 4}));
  EXPECT_EQ(c.Read(-1), (TBytes{5, 6}));
  EXPECT_EQ(c.receives, 1);
  EXPECT_EQ(c.Read(-1), (TBytes{7}));
  EXPECT_EQ(c.Read(-1, true, {0}), (TBytes{0, 8, 9}));
  EXPECT_THROW(c.Read(-1), PeerClosed);
}

TEST(IdReadBufferTest, AppendKeepsOrReplacesTheCallersBytes) {
  Connection c({{1, 2, 3, 4, 5, 6, 7, 8}});
  EXPECT_EQ(c.Read(2, true, {9}), (TBytes{9, 1, 2}));
  EXPECT_EQ(c.Read(2, false, {9}), (TBytes{3, 4}));
  EXPECT_EQ(c.Read(0, false, {9}), TBytes{});
  EXPECT_EQ(c.fBuffer.Size(), 4u);
}

}  // namespace
