#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "account/ProcessAccount.h"
#include "account/TrafficTap.h"
#include "web/ViewerLink.h"

// A viewer attached to COM n's bridge while the WebSocket's handshake is
// still being answered, so that everything the bridge moves once the
// viewer has its answer reaches it. Both null when COM n has no bridge.
struct TEarlyViewer {
  std::shared_ptr<TBridgeAccount> bridge;
  std::shared_ptr<TTrafficViewer> viewer;
};
TEarlyViewer AttachEarly(const TProcessAccount& account, int com);

// The monitor's messages (docs/web-view.md): a chunk of traffic, and the
// count of chunks a viewer lost.
std::string ChunkMessage(const TTrafficChunk& chunk);
std::string MissedMessage(std::uint64_t count);

// One viewer of COM n's traffic. A thread of its own takes chunks from a
// bounded queue (TTrafficViewer) and sends them: a viewer that reads slowly
// blocks only this thread, and the bridge drops what does not fit in the
// queue and counts it. The session follows the COM number: a bridge opened
// later (the first, or one after a close) is watched as soon as it is in
// the account.
//
// Threads: made and destroyed on a worker thread of the HTTP library; its
// own thread does the rest.
class TMonitorSession {
 public:
  // Goes on from `early`, or attaches to the bridge COM n has now, if any,
  // before it returns: what the bridge moves from then on reaches the
  // viewer.
  TMonitorSession(std::shared_ptr<TProcessAccount> account, int com, TViewerLink& link, TEarlyViewer early = {});
  // Ends the thread: its wait for chunks at once, a send in progress when
  // the send fails or the server stops.
  ~TMonitorSession();
  TMonitorSession(const TMonitorSession&) = delete;
  TMonitorSession& operator=(const TMonitorSession&) = delete;

  // How long a wait for a chunk lasts before the session looks again for
  // a newer bridge of its COM number.
  static constexpr std::chrono::milliseconds kLookAgain{50};

 private:
  void Run();
  // The viewer of COM n's latest bridge, attached anew when the bridge
  // changed; null when there is none or the session is stopping.
  std::shared_ptr<TTrafficViewer> Follow();
  bool Stopping();

  const std::shared_ptr<TProcessAccount> fAccount;
  const int fCom;
  TViewerLink& fLink;  // used by fThread only, until it is joined

  std::mutex fLock;
  std::condition_variable fWake;
  std::shared_ptr<TBridgeAccount> fWatched;  // guarded by fLock
  std::shared_ptr<TTrafficViewer> fViewer;   // guarded by fLock
  bool fStopping = false;                    // guarded by fLock
  std::thread fThread;                       // started last, joined by the destructor
};
