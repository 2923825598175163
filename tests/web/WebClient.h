#pragma once

// Clients of the web view for the tests, made with CivetWeb's own client
// API: HTTP requests written out whole (so that a test can send any Host,
// Origin or token), and WebSocket clients that keep what they receive.
#include <civetweb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace webtest {

using namespace std::chrono_literals;

struct THttpReply {
  int status = 0;  // 0: no answer (error says why)
  std::map<std::string, std::string> headers;
  std::string body;
  std::string error;
};

// A request to 127.0.0.1:port, every header line as given (each ending in
// \r\n); `host` none leaves the Host header out.
inline THttpReply Http(std::uint16_t port, const std::string& method, const std::string& path,
                       const std::string& headers = {}, const std::string& body = {},
                       std::optional<std::string> host = {}) {
  if (!host) host = "127.0.0.1:" + std::to_string(port);
  std::string request = method + " " + path + " HTTP/1.1\r\n";
  if (!host->empty()) request += "Host: " + *host + "\r\n";
  request += headers + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  THttpReply reply;
  char error[256] = "";
  mg_connection* connection = mg_download("127.0.0.1", port, 0, error, sizeof error, "%s", request.c_str());
  if (connection == nullptr) {
    reply.error = error;
    return reply;
  }
  const mg_response_info* info = mg_get_response_info(connection);
  reply.status = info->status_code;
  for (int i = 0; i < info->num_headers; ++i)
    reply.headers[info->http_headers[i].name] = info->http_headers[i].value;
  char piece[4096];
  for (int n; reply.status != 101 && (n = mg_read(connection, piece, sizeof piece)) > 0;) {
    reply.body.append(piece, static_cast<std::size_t>(n));
  }
  mg_close_connection(connection);
  return reply;
}

// The handshake of a WebSocket, as a request like any other: its answer's
// status (101 when the upgrade was taken) and body.
inline THttpReply Upgrade(std::uint16_t port, const std::string& path, const std::string& headers = {},
                          std::optional<std::string> host = {}) {
  return Http(port, "GET", path,
              "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n" +
                  headers,
              {}, std::move(host));
}

struct TFrame {
  int opcode = 0;
  std::string data;
};

// A WebSocket client of the view. Its frames are kept until Next takes
// them; Stall makes it stop reading (the library's reader thread waits in
// the callback) until Release, like a viewer whose browser tab hangs.
class TWsClient {
 public:
  TWsClient(std::uint16_t port, const std::string& path, const char* origin = nullptr) {
    char error[256] = "";
    fConnection = mg_connect_websocket_client("127.0.0.1", port, 0, error, sizeof error, path.c_str(), origin,
                                              &TWsClient::OnData, &TWsClient::OnClose, this);
    if (fConnection == nullptr) fError = error;
  }
  ~TWsClient() {
    Release();
    if (fConnection != nullptr) mg_close_connection(fConnection);
  }
  TWsClient(const TWsClient&) = delete;
  TWsClient& operator=(const TWsClient&) = delete;

  bool Connected() const { return fConnection != nullptr; }
  const std::string& Error() const { return fError; }

  bool SendBinary(const std::string& bytes) {
    return mg_websocket_client_write(fConnection, MG_WEBSOCKET_OPCODE_BINARY, bytes.data(), bytes.size()) > 0;
  }
  bool SendText(const std::string& text) {
    return mg_websocket_client_write(fConnection, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size()) > 0;
  }

  // The next text or binary frame, waiting at most `limit`.
  std::optional<TFrame> Next(std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(fLock);
    if (!fChanged.wait_for(lock, limit, [this] { return !fFrames.empty(); })) return std::nullopt;
    TFrame frame = std::move(fFrames.front());
    fFrames.pop_front();
    return frame;
  }
  // Whether the connection ended within `limit`.
  bool WaitClosed(std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(fLock);
    return fChanged.wait_for(lock, limit, [this] { return fClosed; });
  }
  void Stall() {
    std::lock_guard<std::mutex> guard(fLock);
    fStalled = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> guard(fLock);
      fStalled = false;
    }
    fChanged.notify_all();
  }
  // How many frames the client has taken in since it was made.
  std::size_t FramesTaken() {
    std::lock_guard<std::mutex> guard(fLock);
    return fTaken;
  }

 private:
  static int OnData(mg_connection*, int bits, char* data, std::size_t size, void* self) {
    auto& client = *static_cast<TWsClient*>(self);
    const int opcode = bits & 0x0F;
    std::unique_lock<std::mutex> lock(client.fLock);
    // A stalled viewer reads nothing more: its reader waits here.
    client.fChanged.wait(lock, [&client] { return !client.fStalled; });
    if (opcode == MG_WEBSOCKET_OPCODE_TEXT || opcode == MG_WEBSOCKET_OPCODE_BINARY) {
      client.fFrames.push_back({opcode, std::string(data, size)});
      ++client.fTaken;
    }
    client.fChanged.notify_all();
    return opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE ? 0 : 1;
  }
  static void OnClose(const mg_connection*, void* self) {
    auto& client = *static_cast<TWsClient*>(self);
    std::lock_guard<std::mutex> guard(client.fLock);
    client.fClosed = true;
    client.fChanged.notify_all();
  }

  mg_connection* fConnection = nullptr;
  std::string fError;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::deque<TFrame> fFrames;  // guarded by fLock
  std::size_t fTaken = 0;      // guarded by fLock
  bool fStalled = false;       // guarded by fLock
  bool fClosed = false;        // guarded by fLock
};

}  // namespace webtest
