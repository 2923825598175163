#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// The slots of a server with a connection limit (TIdTCPServer::MaxConnections):
// at most `limit` connections are served at once, and a connection admitted
// while every slot is taken waits for one, in the order of admission, so a
// client's new connection is served only after its old one has passed on
// all it sent. It knows nothing of sockets: a connection is a key, and the
// server counts its connections' peers itself (Admit).
//
// Threads: any; every call is thread-safe, and every member below but fLimit
// (set once) is guarded by fLock. Lock order: docs/DEVELOPING.md, "Threads
// and locks".
class TIdSlotQueue {
 public:
  using Key = const void*;
  using Clock = std::chrono::steady_clock;

  enum class Admission {
    kAdmitted,   // queued for a slot
    kRefused,    // every slot is held by a connection whose peer is there
    kLookAgain,  // full only if the connections of unknown peers are live
  };
  enum class Wake { kLeft, kTimedOut, kStopped };

  // limit 0: no limit; every connection is admitted and served at once.
  explicit TIdSlotQueue(std::size_t limit) : fLimit(limit) {}
  TIdSlotQueue(const TIdSlotQueue&) = delete;
  TIdSlotQueue& operator=(const TIdSlotQueue&) = delete;

  bool Limited() const { return fLimit > 0; }

  // Decides on a newcomer beside the server's other connections: `live`
  // have a peer that is there, `unknown` one whose end may hide behind bytes
  // not yet read or a receive that waits (platform::Socket::PeerState); a
  // connection whose peer is gone counts in neither. Room for the newcomer
  // among them: it joins the queue for a slot. Without a limit: admitted,
  // and never queued.
  Admission Admit(Key key, std::size_t live, std::size_t unknown);
  // Waits until `key` is first in the queue and a slot is free, then takes
  // the slot: true. False once Stop has been called, or when `until` passes
  // first (the key then keeps its place). Without a limit: true at once
  // unless stopped.
  bool Take(Key key, Clock::time_point until = Clock::time_point::max());
  // Gives back the slot that `key` holds, or its place in the queue, and
  // wakes the waiters. A key that has neither (it left already) changes
  // nothing.
  void Leave(Key key);
  // Waits for the next Leave, but not beyond `until`; for a newcomer that
  // hopes a connection of an unknown peer turns out to be gone.
  Wake AwaitLeave(Clock::time_point until);
  // Ends every wait, present and later: Take answers false and AwaitLeave
  // kStopped from now on.
  void Stop();

 private:
  const std::size_t fLimit;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<Key> fHolders;  // the keys that hold a slot
  std::deque<Key> fWaiting;   // admitted, waiting for a slot; oldest first
  std::uint64_t fLeaves = 0;  // Leave calls so far, for AwaitLeave
  bool fStopped = false;
};
