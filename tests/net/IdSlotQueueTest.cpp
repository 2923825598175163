#include "net/IdSlotQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Admission = TIdSlotQueue::Admission;
using Clock = TIdSlotQueue::Clock;

// Take with a deadline already passed only looks: it answers whether the
// key could take a slot right now, without waiting.
bool TakeNow(TIdSlotQueue& slots, const int& key) { return slots.Take(&key, Clock::now()); }

// Admits the keys in this order, as the server admits newcomers with room.
void AdmitInOrder(TIdSlotQueue& slots, std::initializer_list<const int*> keys) {
  for (const int* key : keys) ASSERT_EQ(slots.Admit(key, 0, 0), Admission::kAdmitted);
}

// A Take for ever on a thread of its own; Stop ends it, whatever the test saw.
class Waiter {
 public:
  Waiter(TIdSlotQueue& slots, const int& key)
      : fTaken(std::async(std::launch::async, [&slots, &key] { return slots.Take(&key); })) {}
  // The Take's answer, or nullopt when it still waits after a bound far
  // beyond any wake.
  std::optional<bool> Answer() {
    if (fTaken.wait_for(5s) != std::future_status::ready) return std::nullopt;
    return fTaken.get();
  }

 private:
  std::future<bool> fTaken;
};

struct AdmissionCase {
  const char* name;
  std::size_t limit;
  std::size_t live;
  std::size_t unknown;
  Admission expected;
};

class SlotAdmission : public testing::TestWithParam<AdmissionCase> {};

TEST_P(SlotAdmission, CountsOnlyPeersThatMayStillBeThere) {
  const AdmissionCase& row = GetParam();
  TIdSlotQueue slots(row.limit);
  const int key = 0;
  EXPECT_EQ(slots.Admit(&key, row.live, row.unknown), row.expected);
  // Only an admitted key is in the queue, and alone there it may take a
  // slot at once.
  EXPECT_EQ(TakeNow(slots, key), row.expected == Admission::kAdmitted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotAdmission,
    testing::Values(AdmissionCase{"NoLimitTakesEveryone", 0, 9, 9, Admission::kAdmitted},
                    AdmissionCase{"FreeSlot", 1, 0, 0, Admission::kAdmitted},
                    AdmissionCase{"RoomBesideALivePeer", 2, 1, 0, Admission::kAdmitted},
                    AdmissionCase{"LivePeersFillTheLimit", 1, 1, 0, Admission::kRefused},
                    AdmissionCase{"LivePeersFillItWhateverIsUnknown", 2, 2, 1, Admission::kRefused},
                    AdmissionCase{"AnUnknownPeerMayBeGone", 1, 0, 1, Admission::kLookAgain},
                    AdmissionCase{"FullOnlyWithTheUnknownOne", 2, 1, 1, Admission::kLookAgain}),
    [](const testing::TestParamInfo<AdmissionCase>& row) { return std::string(row.param.name); });

TEST(IdSlotQueueTest, ServesTheQueueInTheOrderOfAdmission) {
  TIdSlotQueue slots(1);
  const int a = 0, b = 0, c = 0;
  AdmitInOrder(slots, {&a, &b, &c});
  // The slot is free, but the newer ones wait for those admitted before.
  EXPECT_FALSE(TakeNow(slots, c));
  EXPECT_FALSE(TakeNow(slots, b));
  ASSERT_TRUE(TakeNow(slots, a));
  slots.Leave(&a);
  EXPECT_FALSE(TakeNow(slots, c));
  ASSERT_TRUE(TakeNow(slots, b));
  slots.Leave(&b);
  EXPECT_TRUE(TakeNow(slots, c));
}

TEST(IdSlotQueueTest, NoMoreThanTheLimitHoldASlot) {
  TIdSlotQueue slots(2);
  const int a = 0, b = 0, c = 0;
  AdmitInOrder(slots, {&a, &b, &c});
  ASSERT_TRUE(TakeNow(slots, a));
  ASSERT_TRUE(TakeNow(slots, b));
  EXPECT_FALSE(TakeNow(slots, c));
  slots.Leave(&a);
  EXPECT_TRUE(TakeNow(slots, c));
}

TEST(IdSlotQueueTest, TimedTakeEndsWithoutASlotAndKeepsItsPlace) {
  TIdSlotQueue slots(1);
  const int a = 0, b = 0;
  AdmitInOrder(slots, {&a, &b});
  ASSERT_TRUE(TakeNow(slots, a));
  const auto start = Clock::now();
  EXPECT_FALSE(slots.Take(&b, start + 50ms));
  EXPECT_GE(Clock::now() - start, 50ms);
  slots.Leave(&a);
  EXPECT_TRUE(TakeNow(slots, b));
}

TEST(IdSlotQueueTest, AWaiterTakesTheSlotThatIsGivenBack) {
  TIdSlotQueue slots(1);
  const int a = 0, b = 0;
  AdmitInOrder(slots, {&a, &b});
  ASSERT_TRUE(TakeNow(slots, a));
  Waiter waiter(slots, b);
  slots.Leave(&a);
  const std::optional<bool> taken = waiter.Answer();
  slots.Stop();  // frees a waiter that was never woken
  EXPECT_EQ(taken, std::optional<bool>(true));
}

TEST(IdSlotQueueTest, StopEndsEveryWaitNowAndLater) {
  TIdSlotQueue slots(1);
  const int a = 0, b = 0, c = 0, late = 0;
  AdmitInOrder(slots, {&a, &b, &c});
  ASSERT_TRUE(TakeNow(slots, a));
  Waiter second(slots, b);
  Waiter third(slots, c);
  slots.Stop();
  EXPECT_EQ(second.Answer(), std::optional<bool>(false));
  EXPECT_EQ(third.Answer(), std::optional<bool>(false));

  slots.Leave(&a);
  AdmitInOrder(slots, {&late});
  EXPECT_FALSE(slots.Take(&late));
  EXPECT_EQ(slots.AwaitLeave(Clock::now() + 1h), TIdSlotQueue::Wake::kStopped);

  TIdSlotQueue unlimited(0);
  unlimited.Stop();
  EXPECT_FALSE(unlimited.Take(&late));
}

TEST(IdSlotQueueTest, LeavingTwiceGivesBackOneSlot) {
  TIdSlotQueue slots(2);
  const int a = 0, b = 0, c = 0, d = 0;
  AdmitInOrder(slots, {&a, &b});
  ASSERT_TRUE(TakeNow(slots, a));
  ASSERT_TRUE(TakeNow(slots, b));
  slots.Leave(&a);
  slots.Leave(&a);
  AdmitInOrder(slots, {&c, &d});
  EXPECT_TRUE(TakeNow(slots, c));
  EXPECT_FALSE(TakeNow(slots, d)) << "the second Leave freed a slot that b holds";
}

// A connection that ends while it waits (its client gone, no thread for it)
// must not hold up those admitted after it.
TEST(IdSlotQueueTest, AWaiterThatLeavesGivesUpItsPlace) {
  TIdSlotQueue slots(1);
  const int a = 0, b = 0, c = 0;
  AdmitInOrder(slots, {&a, &b, &c});
  ASSERT_TRUE(TakeNow(slots, a));
  slots.Leave(&b);
  slots.Leave(&a);
  EXPECT_TRUE(TakeNow(slots, c));
  EXPECT_FALSE(TakeNow(slots, b));
}

TEST(IdSlotQueueTest, AwaitLeaveEndsAtALeaveOrAtItsDeadline) {
  TIdSlotQueue slots(1);
  const auto start = Clock::now();
  EXPECT_EQ(slots.AwaitLeave(start + 20ms), TIdSlotQueue::Wake::kTimedOut);
  EXPECT_GE(Clock::now() - start, 20ms);

  // A connection leaves over and over until the wait has seen one: a wait
  // that no Leave wakes runs into its deadline instead.
  const int gone = 0;
  std::atomic<bool> seen{false};
  std::thread leaver([&] {
    while (!seen) slots.Leave(&gone);
  });
  const TIdSlotQueue::Wake wake = slots.AwaitLeave(Clock::now() + 5s);
  seen = true;
  leaver.join();
  EXPECT_EQ(wake, TIdSlotQueue::Wake::kLeft);
}

}  // namespace
