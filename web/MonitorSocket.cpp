#include "web/MonitorSocket.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace

std::string ChunkMessage(const TTrafficChunk& chunk) {
  const char* direction = chunk.direction == TTrafficDirection::kToDevice ? "to_device" : "to_client";
  return nlohmann::json{{"type", "chunk"}, {"t", chunk.timeMs}, {"dir", direction}, {"hex", Hex(chunk.bytes)}}
      .dump();
}

std::string MissedMessage(std::uint64_t count) {
  return nlohmann::json{{"type", "missed"}, {"count", count}}.dump();
}

TEarlyViewer AttachEarly(const TProcessAccount& account, int com) {
  TEarlyViewer early;
  early.bridge = account.Bridge(com);
  if (early.bridge) early.viewer = early.bridge->Traffic().Attach();
  return early;
}

TMonitorSession::TMonitorSession(std::shared_ptr<TProcessAccount> account, int com, TViewerLink& link,
                                 TEarlyViewer early)
    : fAccount(std::move(account)),
      fCom(com),
      fLink(link),
      fWatched(std::move(early.bridge)),
      fViewer(std::move(early.viewer)) {
  Follow();
  fThread = std::thread([this] { Run(); });
}

TMonitorSession::~TMonitorSession() {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fStopping = true;
    if (fViewer) fViewer->Close();
  }
  fWake.notify_all();
  fThread.join();
}

bool TMonitorSession::Stopping() {
  std::lock_guard<std::mutex> guard(fLock);
  return fStopping;
}

std::shared_ptr<TTrafficViewer> TMonitorSession::Follow() {
  // The account's lock is taken before this session's, never under it.
  std::shared_ptr<TBridgeAccount> latest = fAccount->Bridge(fCom);
  std::lock_guard<std::mutex> guard(fLock);
  if (fStopping) return nullptr;
  if (latest && latest != fWatched) {
    // The old viewer goes with its last reference: the old bridge stops
    // offering to it.
    fViewer = latest->Traffic().Attach();
    fWatched = std::move(latest);
  }
  return fViewer;
}

void TMonitorSession::Run() {
  for (;;) {
    const std::shared_ptr<TTrafficViewer> viewer = Follow();
    if (!viewer) {
      std::unique_lock<std::mutex> lock(fLock);
      if (fStopping) return;
      // No bridge yet: look again soon, or end at once on a stop.
      fWake.wait_for(lock, kLookAgain, [this] { return fStopping; });
      continue;
    }
    std::uint64_t missed = 0;
    const std::optional<TTrafficChunk> chunk = viewer->Next(kLookAgain, missed);
    if (Stopping()) return;
    // The loss is told before the next chunk, so the viewer sees where the
    // gap is.
    if (missed > 0 && !fLink.SendText(MissedMessage(missed))) return;
    if (chunk && !fLink.SendText(ChunkMessage(*chunk))) return;
  }
}
