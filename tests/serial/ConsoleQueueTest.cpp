#include "serial/ConsoleQueue.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// A queue with a small bound, two writers' line states and the writer's
// batch: what reaches the console is what Take hands over.
class ConsoleQueueTest : public testing::Test {
 protected:
  static constexpr std::size_t kBound = 100;

  // Everything queued, as the writer gets it and finishes with it.
  std::string TakeAll() {
    std::string batch;
    queue.Take(batch, true);
    queue.Finished(batch.size());
    return batch;
  }

  TConsoleQueue queue{kBound};
  TConsoleLine a;
  TConsoleLine b;
};

TEST_F(ConsoleQueueTest, KeepsTheCallsInOrderWithTheirLineEnds) {
  EXPECT_TRUE(queue.Add(a, "one", false));
  EXPECT_TRUE(queue.Add(b, "two", true));
  EXPECT_TRUE(queue.Add(a, "", false));
  EXPECT_TRUE(queue.Add(a, " three", true));
  EXPECT_TRUE(queue.Add(b, "", true));
  EXPECT_EQ(TakeAll(), "onetwo\r\n three\r\n\r\n");
  EXPECT_EQ(queue.AddedTotal(), 18u);
  EXPECT_EQ(queue.FinishedTotal(), 18u);
  EXPECT_EQ(queue.Dropped(), 0u);
}

// A line that would begin beyond the bound goes whole, its later parts with
// it even when they would fit; the next line of that thread is kept again.
TEST_F(ConsoleQueueTest, BeyondTheBoundWholeLinesAreDroppedAndCounted) {
  ASSERT_TRUE(queue.Add(a, std::string(60, 'a'), true));  // 62 bytes
  EXPECT_FALSE(queue.Add(b, std::string(40, 'b'), false));
  EXPECT_FALSE(queue.Add(b, "c", false)) << "the rest of a dropped line must go too";
  EXPECT_FALSE(queue.Add(b, "", true));
  EXPECT_FALSE(queue.Add(a, std::string(37, 'x'), true)) << "39 bytes: one more than the room";
  EXPECT_TRUE(queue.Add(b, std::string(36, 'd'), true)) << "38 bytes fill it exactly";
  EXPECT_EQ(queue.Dropped(), 2u);
  EXPECT_EQ(queue.Queued(), kBound);
  EXPECT_EQ(TakeAll(), std::string(60, 'a') + "\r\n" + std::string(36, 'd') + "\r\n");
  // Once the writer is done with that, the console has moved: the notice.
  EXPECT_EQ(queue.Dropped(), 0u) << "the notice resets the count";
  EXPECT_EQ(TakeAll(), TConsoleQueue::DropNotice(2) + "\r\n");
}

// A line already begun is finished beyond the bound, so that no half line
// reaches the console; only a line that outgrows the slack too is cut, and
// even that one keeps its line end.
TEST_F(ConsoleQueueTest, ALineBegunIsFinishedWithinTheSlack) {
  ASSERT_TRUE(queue.Add(a, "begun ", false));
  ASSERT_TRUE(queue.Add(b, std::string(90, 'b'), true));
  EXPECT_TRUE(queue.Add(a, std::string(40, 'a'), false));
  EXPECT_TRUE(queue.Add(a, "", true));
  EXPECT_EQ(queue.Dropped(), 0u);
  EXPECT_EQ(TakeAll(), "begun " + std::string(90, 'b') + "\r\n" + std::string(40, 'a') + "\r\n");

  ASSERT_TRUE(queue.Add(a, "long ", false));
  EXPECT_TRUE(queue.Add(a, std::string(TConsoleQueue::kLineSlack, 'x'), false));
  EXPECT_FALSE(queue.Add(a, std::string(kBound, 'y'), false));
  EXPECT_FALSE(queue.Add(a, "z", true));
  EXPECT_EQ(queue.Dropped(), 1u);
  const std::string cut = TakeAll();
  const std::string expected = "long " + std::string(TConsoleQueue::kLineSlack, 'x') + "\r\n";
  EXPECT_EQ(cut.size(), expected.size());
  EXPECT_TRUE(cut == expected) << "the cut line differs (not printed: it is 1 MiB)";
  EXPECT_EQ(TakeAll(), TConsoleQueue::DropNotice(1) + "\r\n");
}

// The notice never splits a line: while a thread is inside one, it waits for
// that line's end; with nothing else queued it goes at once, since a thread
// that ended inside a line would hold it back for ever.
TEST_F(ConsoleQueueTest, TheNoticeComesBetweenLines) {
  ASSERT_TRUE(queue.Add(a, std::string(60, 'a'), true));
  ASSERT_FALSE(queue.Add(b, std::string(40, 'b'), true));
  std::string batch;
  queue.Take(batch, true);
  ASSERT_TRUE(queue.Add(a, "0x41 ", false));
  ASSERT_TRUE(queue.Add(b, "whole", true));
  EXPECT_FALSE(queue.Finished(batch.size())) << "a is inside a line";
  ASSERT_TRUE(queue.Add(a, "0x42 ", false));
  ASSERT_TRUE(queue.Add(a, "", true));
  EXPECT_EQ(TakeAll(), "0x41 whole\r\n0x42 \r\n" + TConsoleQueue::DropNotice(1) + "\r\n");

  ASSERT_FALSE(queue.Add(b, std::string(kBound, 'b'), true));
  ASSERT_TRUE(queue.Add(a, "left open", false));
  EXPECT_EQ(TakeAll(), "left open");
  EXPECT_EQ(TakeAll(), TConsoleQueue::DropNotice(1) + "\r\n");
}

// Towards a file or a pipe the writer takes whole blocks and leaves the rest;
// what it holds counts against the bound until it has finished with it, and
// finishing is when the notice of what was dropped meanwhile is queued.
TEST_F(ConsoleQueueTest, TakesWholeBlocksAndCountsWhatTheWriterHolds) {
  TConsoleQueue large(300);
  ASSERT_TRUE(large.Add(a, std::string(298, 'p'), true));
  std::string batch;
  large.Take(batch, false);
  EXPECT_EQ(batch, std::string(256, 'p'));
  EXPECT_EQ(large.Queued(), 44u);
  EXPECT_EQ(large.InFlight(), 256u);
  EXPECT_FALSE(large.Add(b, "0123456789", true)) << "44 queued + 256 held + 12 > 300";
  EXPECT_TRUE(large.Finished(batch.size())) << "the notice is queued";
  EXPECT_EQ(large.InFlight(), 0u);
  EXPECT_TRUE(large.Add(b, "0123456789", true)) << "the room is back once the writer is done";

  std::string rest;
  large.Take(rest, false);
  EXPECT_EQ(rest, "") << "no whole block yet";
  large.Take(rest, true);
  EXPECT_EQ(rest, std::string(42, 'p') + "\r\n" + TConsoleQueue::DropNotice(1) + "\r\n0123456789\r\n");
  EXPECT_FALSE(large.Finished(rest.size())) << "nothing dropped since the notice";
  EXPECT_EQ(large.AddedTotal(), large.FinishedTotal());
}

}  // namespace
