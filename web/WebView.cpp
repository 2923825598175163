// The web view on CivetWeb: the server's start and stop, the request
// callback that checks and routes every request, and the WebSocket
// callbacks that hold the monitor and terminal sessions.
#include "web/WebView.h"

#include <civetweb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "platform/ListenAddress.h"
#include "serial/ConsoleLog.h"
#include "web/MetricsText.h"
#include "web/MonitorSocket.h"
#include "web/Responses.h"
#include "web/Routes.h"
#include "web/Security.h"
#include "web/StatusJson.h"
#include "web/TerminalSocket.h"
#include "web/ViewerLink.h"
#include "web/page/PageAssets.h"

namespace {

// The login's body is the token, which is at most this long; more is not a
// login.
constexpr std::size_t kLongestLoginBody = 8192;
// The longest an open's answer waits for the bridge's device: an open that
// takes longer is answered all the same, and the status tells the rest.
constexpr std::chrono::seconds kOpenAnswerLimit{5};

// Stops the server: mg_stop ends every connection and waits for every worker
// thread, and with them for the close callback of every WebSocket.
struct TContextStop {
  void operator()(mg_context* context) const { mg_stop(context); }
};
using TContext = std::unique_ptr<mg_context, TContextStop>;

// The WebSocket of one connection, written by the session threads.
// mg_websocket_write takes the connection's own lock, so a frame leaves
// whole beside the library's own (pongs, closes). A viewer that reads
// nothing for the send time limit gets a frame cut short; nothing more is
// written to it then, since any later frame would land inside the cut one
// and the viewer would read it as garbage.
class TCivetLink final : public TViewerLink {
 public:
  explicit TCivetLink(mg_connection* connection) : fConnection(connection) {}
  bool SendText(std::string_view text) override { return Send(MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size()); }
  bool SendBinary(const std::uint8_t* data, std::size_t size) override {
    return Send(MG_WEBSOCKET_OPCODE_BINARY, reinterpret_cast<const char*>(data), size);
  }
  void Close() override {
    static constexpr char kNormalClosure[] = {0x03, static_cast<char>(0xE8)};  // status 1000
    Send(MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, kNormalClosure, sizeof kNormalClosure);
  }

 private:
  // The library answers how many bytes it wrote: fewer than the frame's
  // payload when the send gave up part way.
  bool Send(int opcode, const char* data, std::size_t size) {
    if (fCut.load()) return false;
    const int written = mg_websocket_write(fConnection, opcode, data, size);
    if (written >= 0 && static_cast<std::size_t>(written) >= size && (written > 0 || size == 0)) return true;
    fCut.store(true);
    return false;
  }

  std::atomic<bool> fCut{false};  // a frame left in part: any thread of the session
  // Valid until the connection's close callback returns, which destroys
  // the sessions that use it first.
  mg_connection* const fConnection;
};

// What one WebSocket holds: its link, and the session using it (destroyed
// first, as declared last).
struct TSocketSession {
  std::unique_ptr<TCivetLink> link;
  std::unique_ptr<TMonitorSession> monitor;
  std::unique_ptr<TTerminalSession> terminal;
};

std::optional<std::string_view> Header(const mg_connection* connection, const char* name) {
  const char* value = mg_get_header(connection, name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

bool AsksForWebSocket(const mg_connection* connection) {
  const char* upgrade = mg_get_header(connection, "Upgrade");
  return upgrade != nullptr && mg_strcasecmp(upgrade, "websocket") == 0;
}

std::string JoinedListen(const std::vector<std::string>& listen) {
  std::string joined;
  for (const std::string& item : listen) {
    if (!joined.empty()) joined += ',';
    joined += item;
  }
  return joined;
}

// The library is set up once per process, before the first server.
void InitLibraryOnce() {
  static const unsigned features = mg_init_library(MG_FEATURES_WEBSOCKET | MG_FEATURES_IPV6);
  static_cast<void>(features);
}

class TWebServer final : public TWebView {
 public:
  TWebServer(const TWebSettings& settings, std::shared_ptr<TProcessAccount> account, TWebActions actions,
             std::optional<TWebToken> token, platform::ListenAddress bridgeAddress)
      : fSettings(settings),
        fAccount(std::move(account)),
        fActions(std::move(actions)),
        fGate(settings.listen, settings.hosts, std::move(token)),
        fBridgeAddress(bridgeAddress) {}

  ~TWebServer() override {
    // First the server, which closes every WebSocket through its close
    // callback; then whatever session a connection left.
    fContext.reset();
    std::lock_guard<std::mutex> guard(fSessionsLock);
    fSessions.clear();
  }

  bool Listen(std::string& error);

 private:
  static int OnBeginRequest(mg_connection* connection);
  static int OnLogMessage(const mg_connection* connection, const char* message);
  static int OnSocketConnect(const mg_connection* connection, void* self);
  static void OnSocketReady(mg_connection* connection, void* self);
  static int OnSocketData(mg_connection* connection, int bits, char* data, std::size_t size, void* self);
  static void OnSocketClose(const mg_connection* connection, void* self);

  int Handle(mg_connection* connection);
  int Serve(mg_connection* connection, const TRoute& route, std::string_view path, std::string_view host);
  int ServeOpen(mg_connection* connection, int com);
  int ServeAsset(mg_connection* connection, std::string_view path, std::string_view host);
  int ServeLogin(mg_connection* connection);
  void StartSession(mg_connection* connection);

  const TWebSettings fSettings;
  const std::shared_ptr<TProcessAccount> fAccount;  // thread safe on its own
  const TWebActions fActions;                       // the control server's, thread safe
  const TRequestGate fGate;                         // read only after the start
  const platform::ListenAddress fBridgeAddress;

  std::mutex fStartLock;      // taken alone
  bool fListening = false;    // guarded by fStartLock
  std::string fStartMessage;  // guarded by fStartLock: the first message of the start
  std::mutex fSessionsLock;   // taken alone: nothing is locked under it
  std::map<const mg_connection*, TSocketSession> fSessions;  // guarded by fSessionsLock
  // Monitors whose handshake is being answered: attached already.
  std::map<const mg_connection*, TEarlyViewer> fEarly;  // guarded by fSessionsLock

  TContext fContext;  // set by Listen before any request can come; reset first by the destructor
};

bool TWebServer::Listen(std::string& error) {
  InitLibraryOnce();
  const std::string ports = JoinedListen(fSettings.listen);
  // No document root: the library serves no file of its own; every answer
  // comes from the request callback. A send to a viewer that reads nothing
  // fails after the request time-out instead of holding its thread.
  const char* options[] = {"listening_ports",
                           ports.c_str(),
                           "num_threads",
                           "32",
                           "request_timeout_ms",
                           "10000",
                           "enable_websocket_ping_pong",
                           "no",
                           nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = OnBeginRequest;
  callbacks.log_message = OnLogMessage;
  mg_init_data init{};
  init.callbacks = &callbacks;
  init.user_data = this;
  init.configuration_options = options;
  std::array<char, 256> text{};
  unsigned code = 0;
  mg_error_data failure{&code, text.data(), text.size()};
  fContext.reset(mg_start2(&init, &failure));
  std::lock_guard<std::mutex> guard(fStartLock);
  if (!fContext) {
    const std::string why = !fStartMessage.empty() ? fStartMessage
                            : text[0] != '\0'      ? text.data()
                                                   : "unknown failure";
    error = "web view: cannot listen on " + ports + ": " + why;
    // Debian's CivetWeb is built without IPv6: say so plainly rather than
    // leave the library's own complaint about the port list to explain it.
    if (ports.find('[') != std::string::npos && mg_check_feature(MG_FEATURES_IPV6) == 0) {
      error = "web view: cannot listen on " + ports + ": this CivetWeb has no IPv6; use IPv4 addresses";
    }
    return false;
  }
  fListening = true;
  mg_set_websocket_handler(fContext.get(), "/api/ports", OnSocketConnect, OnSocketReady, OnSocketData,
                           OnSocketClose, this);
  return true;
}

TWebServer& ServerOf(const mg_connection* connection) {
  return *static_cast<TWebServer*>(mg_get_user_data(mg_get_context(connection)));
}

int TWebServer::OnBeginRequest(mg_connection* connection) {
  TWebServer& self = ServerOf(connection);
  try {
    return self.Handle(connection);
  } catch (const std::exception& failure) {
    // Nothing of the request is in the line: it may carry the token.
    LogLine(std::string("web view: a request failed: ") + failure.what());
    return AnswerRefusal(connection, {500, "the server failed to answer"});
  }
}

int TWebServer::OnLogMessage(const mg_connection* connection, const char* message) {
  TWebServer& self = ServerOf(connection);
  {
    // Until the server listens its messages are about the start, whose
    // failure Start reports on standard error, with the first of them.
    std::lock_guard<std::mutex> guard(self.fStartLock);
    if (!self.fListening) {
      if (self.fStartMessage.empty()) self.fStartMessage = message;
      return 1;
    }
  }
  LogLine(std::string("web view: ") + message);
  return 1;
}

int TWebServer::Handle(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  std::array<char, kLongestLoginBody> cookie{};
  TRequestFacts facts;
  facts.method = info->request_method != nullptr ? info->request_method : "";
  facts.path = info->local_uri != nullptr ? info->local_uri : "";
  facts.host = Header(connection, "Host");
  facts.origin = Header(connection, "Origin");
  facts.authorization = Header(connection, "Authorization");
  if (const char* cookies = mg_get_header(connection, "Cookie")) {
    const int length = mg_get_cookie(cookies, kTokenCookie, cookie.data(), cookie.size());
    if (length >= 0) facts.tokenCookie = std::string_view(cookie.data(), static_cast<std::size_t>(length));
  }
  facts.webSocket = AsksForWebSocket(connection);
  if (const auto refusal = fGate.Check(facts)) return AnswerRefusal(connection, *refusal);
  const auto routed = RouteOf(facts.method, facts.path, facts.webSocket);
  if (const auto* refusal = std::get_if<TRefusal>(&routed)) return AnswerRefusal(connection, *refusal);
  return Serve(connection, std::get<TRoute>(routed), facts.path, *facts.host);
}

int TWebServer::Serve(mg_connection* connection, const TRoute& route, std::string_view path,
                      std::string_view host) {
  switch (route.kind) {
    case TRouteKind::kAsset:
      return ServeAsset(connection, path, host);
    case TRouteKind::kStatus:
      return AnswerJson(connection, 200, StatusJson(fAccount->Snapshot()));
    case TRouteKind::kMetrics:
      return Answer(connection, 200, kMetricsContentType, MetricsText(fAccount->Snapshot()));
    case TRouteKind::kOpen:
      return ServeOpen(connection, route.com);
    case TRouteKind::kClose:
      if (fActions.close) fActions.close(route.com);
      return AnswerJson(connection, 200, {{"ok", true}});
    case TRouteKind::kLogin:
      return ServeLogin(connection);
    case TRouteKind::kMonitor:
    case TRouteKind::kTerminal:
      // The library goes on with the handshake and the WebSocket callbacks.
      return 0;
  }
  return AnswerRefusal(connection, {404, "no such path"});
}

int TWebServer::ServeOpen(mg_connection* connection, int com) {
  const std::shared_ptr<TBridgeAccount> before = fAccount->Bridge(com);
  if (!fActions.open || !fActions.open(com)) {
    return AnswerRefusal(connection, {409, "COM" + std::to_string(com) +
                                               "'s slot is held by a bridge; close it first (an open now would end "
                                               "the server)"});
  }
  // The answer waits until the new bridge has its device open and takes
  // clients (or has ended trying), so that a terminal or client that
  // follows the answer finds it listening. The account tells no one of the
  // change, so it is looked at; the wait is bounded.
  const auto deadline = std::chrono::steady_clock::now() + kOpenAnswerLimit;
  for (;;) {
    const std::shared_ptr<TBridgeAccount> now = fAccount->Bridge(com);
    if (now && now != before && now->Snapshot().state != TBridgeState::kOpening) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return AnswerJson(connection, 200, {{"ok", true}});
}

int TWebServer::ServeAsset(mg_connection* connection, std::string_view path, std::string_view host) {
  const TPageAsset* asset = FindPageAsset(path);
  if (asset == nullptr) return AnswerRefusal(connection, {404, "no such file"});
  const std::string_view body(reinterpret_cast<const char*>(asset->data), asset->size);
  return Answer(connection, 200, asset->contentType, body, {{"Content-Security-Policy", PagePolicy(host)}});
}

int TWebServer::ServeLogin(mg_connection* connection) {
  std::string body;
  std::array<char, 1024> piece{};
  for (;;) {
    const int n = mg_read(connection, piece.data(), piece.size());
    if (n <= 0) break;
    body.append(piece.data(), static_cast<std::size_t>(n));
    if (body.size() > kLongestLoginBody) return AnswerRefusal(connection, {400, "the body is not a token"});
  }
  if (!fGate.TokenRequired()) return AnswerJson(connection, 200, {{"ok", true}});
  std::string why;
  const auto shown = TWebToken::FromText(body, why);
  if (!shown || !fGate.TokenMatches(shown->Text())) {
    return AnswerRefusal(connection, {401, "the token is not the right one"});
  }
  const std::string cookie =
      std::string(kTokenCookie) + "=" + fGate.Token()->Text() + "; Path=/; HttpOnly; SameSite=Strict";
  return AnswerJson(connection, 200, {{"ok", true}}, {{"Set-Cookie", cookie}});
}

// The request callback has checked and routed the request already. A
// monitor attaches here, before the handshake is answered: a viewer that
// has its answer misses nothing the bridge moves after it.
int TWebServer::OnSocketConnect(const mg_connection* connection, void* self) {
  auto& server = *static_cast<TWebServer*>(self);
  try {
    const mg_request_info* info = mg_get_request_info(connection);
    const auto routed = RouteOf("GET", info->local_uri != nullptr ? info->local_uri : "", true);
    const TRoute* route = std::get_if<TRoute>(&routed);
    if (route == nullptr || route->kind != TRouteKind::kMonitor) return 0;
    TEarlyViewer early = AttachEarly(*server.fAccount, route->com);
    std::lock_guard<std::mutex> guard(server.fSessionsLock);
    server.fEarly[connection] = std::move(early);
  } catch (const std::exception& failure) {
    LogLine(std::string("web view: a monitor could not attach: ") + failure.what());
  }
  return 0;
}

void TWebServer::OnSocketReady(mg_connection* connection, void* self) {
  try {
    static_cast<TWebServer*>(self)->StartSession(connection);
  } catch (const std::exception& failure) {
    LogLine(std::string("web view: a WebSocket could not start: ") + failure.what());
  }
}

void TWebServer::StartSession(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  const auto routed = RouteOf("GET", info->local_uri != nullptr ? info->local_uri : "", true);
  const TRoute* route = std::get_if<TRoute>(&routed);
  if (route == nullptr) return;
  TSocketSession session;
  session.link = std::make_unique<TCivetLink>(connection);
  if (route->kind == TRouteKind::kMonitor) {
    TEarlyViewer early;
    {
      std::lock_guard<std::mutex> guard(fSessionsLock);
      const auto found = fEarly.find(connection);
      if (found != fEarly.end()) {
        early = std::move(found->second);
        fEarly.erase(found);
      }
    }
    session.monitor = std::make_unique<TMonitorSession>(fAccount, route->com, *session.link, std::move(early));
  } else {
    session.terminal = TTerminalSession::Open(*fAccount, route->com, fBridgeAddress, *session.link);
  }
  std::lock_guard<std::mutex> guard(fSessionsLock);
  fSessions[connection] = std::move(session);
}

int TWebServer::OnSocketData(mg_connection* connection, int bits, char* data, std::size_t size, void* self) {
  const int opcode = bits & 0x0F;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (opcode != MG_WEBSOCKET_OPCODE_TEXT && opcode != MG_WEBSOCKET_OPCODE_BINARY &&
      opcode != MG_WEBSOCKET_OPCODE_CONTINUATION) {
    return 1;
  }
  auto& server = *static_cast<TWebServer*>(self);
  TTerminalSession* terminal = nullptr;
  {
    // The session stays: only this connection's close callback, on this
    // same thread, removes it.
    std::lock_guard<std::mutex> guard(server.fSessionsLock);
    const auto found = server.fSessions.find(connection);
    if (found != server.fSessions.end()) terminal = found->second.terminal.get();
  }
  // A monitor's viewer has nothing to say: its frames are ignored.
  if (terminal != nullptr) terminal->FromViewer(reinterpret_cast<const std::uint8_t*>(data), size);
  return 1;
}

void TWebServer::OnSocketClose(const mg_connection* connection, void* self) {
  auto& server = *static_cast<TWebServer*>(self);
  TSocketSession ending;
  {
    std::lock_guard<std::mutex> guard(server.fSessionsLock);
    server.fEarly.erase(connection);
    const auto found = server.fSessions.find(connection);
    if (found == server.fSessions.end()) return;
    ending = std::move(found->second);
    server.fSessions.erase(found);
  }
  // Joins the session's thread outside the lock; the link is still valid.
  ending.terminal.reset();
  ending.monitor.reset();
}

}  // namespace

std::unique_ptr<TWebView> TWebView::Start(const TWebSettings& settings, std::shared_ptr<TProcessAccount> account,
                                          TWebActions actions, std::string& error) {
  std::optional<TWebToken> token;
  if (!settings.tokenFile.empty()) {
    token = TWebToken::FromFile(settings.tokenFile, error);
    if (!token) return nullptr;
  }
  const auto bridgeAddress = platform::ParseListenAddress(settings.bridgeHost);
  if (!bridgeAddress) {
    error = "web view: '" + settings.bridgeHost + "' is not a numeric address to reach the bridges on";
    return nullptr;
  }
  auto server = std::make_unique<TWebServer>(settings, std::move(account), std::move(actions), std::move(token),
                                             *bridgeAddress);
  if (!server->Listen(error)) return nullptr;
  return server;
}
