#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/ProcessAccount.h"

// What the view is told by the configuration.
struct TWebSettings {
  // Where it listens, "ADDR:PORT" each ("127.0.0.1:8080", "[::1]:8080");
  // none: no view.
  std::vector<std::string> listen;
  // The file that holds the token every request must show; empty: none.
  std::string tokenFile;
  // Further names the Host header may carry besides the listen addresses
  // and localhost.
  std::vector<std::string> hosts;
  // The numeric address the terminal reaches the bridges on (a loopback
  // address where the bridges listen on one).
  std::string bridgeHost = "127.0.0.1";
};

// What the view may do to the bridges: the control server's own open and
// close, so that a bridge opened here is the same as one opened by a
// control message.
struct TWebActions {
  // Opens COM n unless its slot is taken; false when it is (or nothing
  // opens yet).
  std::function<bool(int com)> open;
  std::function<void(int com)> close;
};

// The web view: an HTTP and WebSocket server that shows the account and
// offers opens, closes, live traffic and a terminal (docs/web-view.md).
// Its handlers run on the HTTP library's worker threads; everything they
// share is the account (thread safe on its own), the actions (the control
// server's, thread safe), and the view's own table of sessions, which has
// a lock of its own.
class TWebView {
 public:
  // Starts listening. Null, with `error` set to one line, when the view
  // cannot start (a port that cannot be bound, a token file that cannot be
  // read, a build without a view).
  static std::unique_ptr<TWebView> Start(const TWebSettings& settings, std::shared_ptr<TProcessAccount> account,
                                         TWebActions actions, std::string& error);
  // Stops the server: every connection ends, every thread of the view is
  // joined.
  virtual ~TWebView() = default;
  TWebView(const TWebView&) = delete;
  TWebView& operator=(const TWebView&) = delete;

 protected:
  TWebView() = default;
};
